// One queue of thumbnail requests for the whole page: at most three previews in flight,
// one request per path at a time, and every non-empty answer kept for the page's life.

export type PreviewFn = (path: string, maxSize: number) => Promise<string>;

export const THUMBNAIL_SIZE = 128;
export const THUMBNAILS_IN_FLIGHT = 3;

export interface ThumbnailQueue {
  load(path: string): Promise<string>;
  cached(path: string): string | undefined;
}

export function createThumbnailQueue(preview: PreviewFn): ThumbnailQueue {
  const cache = new Map<string, string>();
  const waiters = new Map<string, Array<(url: string) => void>>();
  const queue: string[] = [];
  let inFlight = 0;

  function settle(path: string, url: string) {
    const list = waiters.get(path) ?? [];
    waiters.delete(path);
    inFlight -= 1;
    for (const resolve of list) resolve(url);
    pump();
  }

  function pump() {
    while (inFlight < THUMBNAILS_IN_FLIGHT && queue.length > 0) {
      const path = queue.shift() as string;
      inFlight += 1;
      let request: Promise<string>;
      try {
        request = Promise.resolve(preview(path, THUMBNAIL_SIZE));
      } catch (error) {
        request = Promise.reject(error);
      }
      request.then(
        (url) => {
          const text = typeof url === 'string' ? url : '';
          if (text) cache.set(path, text);
          settle(path, text);
        },
        () => settle(path, ''),
      );
    }
  }

  return {
    cached: (path) => cache.get(path),
    load(path) {
      const hit = cache.get(path);
      if (hit !== undefined) return Promise.resolve(hit);
      return new Promise<string>((resolve) => {
        const list = waiters.get(path);
        if (list) {
          list.push(resolve);
          return;
        }
        waiters.set(path, [resolve]);
        queue.push(path);
        pump();
      });
    },
  };
}

/** The page's queue; it asks the core through window.kestrova at the moment of each request. */
export const thumbnails: ThumbnailQueue = createThumbnailQueue((path, size) => window.kestrova.preview(path, size));

export function loadThumbnail(path: string): Promise<string> {
  return thumbnails.load(path);
}
