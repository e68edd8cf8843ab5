// Collects what arrives between two frames and hands it over as one run at the next frame,
// so that a stream of events costs one state update and one render per frame. A page that
// draws no frames (hidden window) is still served, a little later, by a timer.

export interface FrameBatch<T> {
  push(item: T): void;
  /** Hands over what has been collected now, before something that must come after it. */
  flush(): void;
  /** Drops the scheduled hand-over; what has been collected stays for the next flush. */
  stop(): void;
}

export const LATE_FLUSH_MS = 250;

export function createFrameBatch<T>(apply: (items: T[], atFrame: boolean) => void): FrameBatch<T> {
  let items: T[] = [];
  let frame: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  function stop() {
    if (frame !== null && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
    frame = null;
    timer = null;
  }

  function handOver(atFrame: boolean) {
    stop();
    if (items.length === 0) return;
    const run = items;
    items = [];
    apply(run, atFrame);
  }

  return {
    push(item) {
      items.push(item);
      if (timer !== null) return;
      if (typeof requestAnimationFrame === 'function') frame = requestAnimationFrame(() => handOver(true));
      timer = setTimeout(() => handOver(false), LATE_FLUSH_MS);
    },
    flush: () => handOver(false),
    stop,
  };
}
