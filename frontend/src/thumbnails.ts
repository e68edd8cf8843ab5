// One queue of thumbnail requests for the whole page: at most three previews in flight,
// one request per path at a time. Non-empty answers are kept in a cache bounded by its bytes,
// the least recently used going first, and the thumbnails of files that leave the list are
// forgotten: a list of thousands scrolled end to end, or cleared, does not keep them all.
// A caller that no longer needs a preview withdraws; a path whose callers have all gone
// before its request started leaves the queue, so the rows in view are served first.
// While the list moves, no request starts and the cells show no spinner: the rows it passes
// would only withdraw, and pictures arriving or spinners turning meanwhile would be drawn in
// the frames the scrolling needs.

export type PreviewFn = (path: string, maxSize: number) => Promise<string>;

export const THUMBNAIL_SIZE = 128;
export const THUMBNAILS_IN_FLIGHT = 3;
/** What the cached data URLs may take together, in bytes (one byte per character: they are ASCII). */
export const THUMBNAIL_CACHE_BYTES = 8 * 1024 * 1024;

export type Withdraw = () => void;

export interface ThumbnailQueue {
  load(path: string): Promise<string>;
  /** Asks for a path's preview; `answer` gets it ("" when there is none) unless withdrawn first. */
  request(path: string, answer: (url: string) => void): Withdraw;
  cached(path: string): string | undefined;
  /** Drops the paths' cached thumbnails and queued requests; an answer under way for them is not kept. */
  forget(paths: Iterable<string>): void;
  /** The bytes the cache holds now. */
  cachedBytes(): number;
  /** Starts no request for `ms` from now (the list is moving); those under way go on. */
  holdFor(ms: number): void;
  /** Whether requests are held; `subscribeHeld` tells when that changes. */
  isHeld(): boolean;
  subscribeHeld(listener: () => void): () => void;
}

export function createThumbnailQueue(preview: PreviewFn, budget = THUMBNAIL_CACHE_BYTES): ThumbnailQueue {
  // In order of use, the least recently used first (a Map keeps the order of insertion).
  const cache = new Map<string, string>();
  let bytes = 0;
  // Paths in flight that were forgotten meanwhile: their answers go to their callers only.
  const dropped = new Set<string>();
  // Callers of every path that is queued or in flight; a path in flight stays here even when
  // all its callers have gone, so that a new caller joins the running request.
  const waiters = new Map<string, Set<(url: string) => void>>();
  // Paths waiting for a request, in the order they were asked for (a Set keeps that order).
  const queue = new Set<string>();
  let inFlight = 0;
  let hold: ReturnType<typeof setTimeout> | null = null;
  const heldListeners = new Set<() => void>();
  const tellHeld = () => {
    for (const listener of heldListeners) listener();
  };

  function uncache(path: string) {
    const url = cache.get(path);
    if (url === undefined) return;
    cache.delete(path);
    bytes -= url.length;
  }

  function remember(path: string, url: string) {
    uncache(path);
    // A picture larger than the whole budget is shown but not kept.
    if (url.length > budget) return;
    cache.set(path, url);
    bytes += url.length;
    for (const [oldest, old] of cache) {
      if (bytes <= budget) break;
      cache.delete(oldest);
      bytes -= old.length;
    }
  }

  /** A cached thumbnail, now the most recently used. */
  function hit(path: string): string | undefined {
    const url = cache.get(path);
    if (url !== undefined) {
      cache.delete(path);
      cache.set(path, url);
    }
    return url;
  }

  function settle(path: string, url: string) {
    const list = waiters.get(path) ?? new Set();
    waiters.delete(path);
    inFlight -= 1;
    for (const answer of list) answer(url);
    pump();
  }

  function pump() {
    if (hold !== null) return;
    while (inFlight < THUMBNAILS_IN_FLIGHT && queue.size > 0) {
      const path = queue.values().next().value as string;
      queue.delete(path);
      inFlight += 1;
      let reply: Promise<string>;
      try {
        reply = Promise.resolve(preview(path, THUMBNAIL_SIZE));
      } catch (error) {
        reply = Promise.reject(error);
      }
      reply.then(
        (url) => {
          const text = typeof url === 'string' ? url : '';
          if (text && !dropped.has(path)) remember(path, text);
          dropped.delete(path);
          settle(path, text);
        },
        () => {
          dropped.delete(path);
          settle(path, '');
        },
      );
    }
  }

  function request(path: string, answer: (url: string) => void): Withdraw {
    const url = hit(path);
    if (url !== undefined) {
      answer(url);
      return () => {};
    }
    let list = waiters.get(path);
    // Asked for again while its request runs: the answer is wanted after all.
    if (list) dropped.delete(path);
    else {
      list = new Set();
      waiters.set(path, list);
      queue.add(path);
    }
    // Each call is its own entry, even for the same function.
    const entry = (url: string) => answer(url);
    list.add(entry);
    pump();
    return () => {
      const current = waiters.get(path);
      if (!current || !current.delete(entry)) return;
      if (current.size === 0 && queue.delete(path)) waiters.delete(path);
    };
  }

  // Each call renews the hold; subscribers hear only of its start and its end.
  function holdFor(ms: number) {
    const renewing = hold !== null;
    if (hold !== null) clearTimeout(hold);
    hold = setTimeout(() => {
      hold = null;
      tellHeld();
      pump();
    }, ms);
    if (!renewing) tellHeld();
  }

  function forget(paths: Iterable<string>) {
    for (const path of paths) {
      uncache(path);
      if (queue.delete(path)) waiters.delete(path);
      else if (waiters.has(path)) dropped.add(path);
    }
  }

  return {
    cached: hit,
    cachedBytes: () => bytes,
    forget,
    holdFor,
    isHeld: () => hold !== null,
    subscribeHeld: (listener) => {
      heldListeners.add(listener);
      return () => void heldListeners.delete(listener);
    },
    request,
    load: (path) => new Promise<string>((resolve) => void request(path, resolve)),
  };
}

/** The page's queue; it asks the core through window.kestrova at the moment of each request. */
export const thumbnails: ThumbnailQueue = createThumbnailQueue((path, size) => window.kestrova.preview(path, size));

export function loadThumbnail(path: string): Promise<string> {
  return thumbnails.load(path);
}
