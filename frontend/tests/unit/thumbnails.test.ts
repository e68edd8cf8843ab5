import { afterEach, describe, expect, it, vi } from 'vitest';
import { createThumbnailQueue } from '../../src/thumbnails';
import { flush } from './fakeHost';

/** A preview function whose answers the test hands out one by one. */
function controlledPreview() {
  const requests: Array<{ path: string; size: number; answer: (url: string) => void; fail: () => void }> = [];
  const preview = (path: string, size: number) =>
    new Promise<string>((resolve, reject) => requests.push({ path, size, answer: resolve, fail: () => reject(new Error('x')) }));
  return { preview, requests };
}

describe('ThumbnailQueue', () => {
  it('keeps three requests in flight and starts the rest in order as answers come', async () => {
    const { preview, requests } = controlledPreview();
    const queue = createThumbnailQueue(preview);
    const paths = Array.from({ length: 50 }, (_, i) => `/p/${i}.jpg`);
    const answers = paths.map((path) => queue.load(path));
    expect(requests.map((r) => r.path)).toEqual(['/p/0.jpg', '/p/1.jpg', '/p/2.jpg']);
    expect(requests.every((r) => r.size === 128)).toBe(true);

    requests[1].answer('data:1');
    await flush();
    expect(requests.map((r) => r.path)).toEqual(['/p/0.jpg', '/p/1.jpg', '/p/2.jpg', '/p/3.jpg']);
    requests[0].fail();
    requests[2].answer('');
    await flush();
    expect(requests).toHaveLength(6);
    await expect(answers[0]).resolves.toBe('');
    await expect(answers[1]).resolves.toBe('data:1');
    await expect(answers[2]).resolves.toBe('');
  });

  it('asks once per path while a request is under way and caches only real previews', async () => {
    const { preview, requests } = controlledPreview();
    const queue = createThumbnailQueue(preview);
    const first = queue.load('/a.png');
    const second = queue.load('/a.png');
    const empty = queue.load('/b.png');
    expect(requests).toHaveLength(2);
    requests[0].answer('data:a');
    requests[1].answer('');
    await expect(Promise.all([first, second, empty])).resolves.toEqual(['data:a', 'data:a', '']);

    expect(queue.cached('/a.png')).toBe('data:a');
    await expect(queue.load('/a.png')).resolves.toBe('data:a');
    expect(requests).toHaveLength(2);
    // An empty answer is not kept: a later cell asks again.
    void queue.load('/b.png');
    expect(requests).toHaveLength(3);
  });

  it('drops a queued path whose callers all withdrew, and queues it again at the end when asked anew', async () => {
    const { preview, requests } = controlledPreview();
    const queue = createThumbnailQueue(preview);
    const answered: string[] = [];
    const withdraw = ['/0', '/1', '/2', '/3', '/4', '/5'].map((path) => queue.request(path, (url) => answered.push(`${path}:${url}`)));
    // Two callers of /4: it stays queued until both have gone.
    const second = queue.request('/4', () => answered.push('/4 again'));
    withdraw[3]();
    withdraw[4]();
    withdraw[5]();
    void queue.request('/5', (url) => answered.push(`/5 back:${url}`));
    requests[0].answer('data:0');
    requests[1].answer('data:1');
    await flush();
    expect(requests.map((r) => r.path)).toEqual(['/0', '/1', '/2', '/4', '/5']);
    second();
    requests[2].answer('data:2');
    await flush();
    expect(answered).toEqual(['/0:data:0', '/1:data:1', '/2:data:2']);
  });

  it('lets a request that already started finish into the cache after its caller left', async () => {
    const { preview, requests } = controlledPreview();
    const queue = createThumbnailQueue(preview);
    const answered: string[] = [];
    const withdraw = queue.request('/a', (url) => answered.push(url));
    withdraw();
    // A caller coming back while the request runs joins it rather than asking twice.
    void queue.request('/a', (url) => answered.push(`back:${url}`));
    expect(requests).toHaveLength(1);
    requests[0].answer('data:a');
    await flush();
    expect(answered).toEqual(['back:data:a']);
    expect(queue.cached('/a')).toBe('data:a');
  });

  describe('the cache', () => {
    /** A queue whose previews answer at once with the URL the table gives for each path. */
    const answering = (urls: Record<string, string>, budget?: number) => {
      const asked: string[] = [];
      const queue = createThumbnailQueue((path) => {
        asked.push(path);
        return Promise.resolve(urls[path] ?? '');
      }, budget);
      return { queue, asked };
    };

    // The page's own cache, as the list uses it: 8 MiB of pictures, not a byte more or less.
    it('holds 8 MiB by default', async () => {
      const eightMiB = 8 * 1024 * 1024;
      const { queue } = answering({ '/whole': 'x'.repeat(eightMiB), '/over': 'y'.repeat(eightMiB + 1) });
      await queue.load('/whole');
      expect(queue.cachedBytes()).toBe(eightMiB);
      await queue.load('/over');
      expect(queue.cached('/over')?.length).toBeUndefined();
      expect(queue.cachedBytes()).toBe(eightMiB);
    });

    it('keeps at most its budget of bytes, dropping the least recently used first', async () => {
      const urls = { '/a': 'data:aaaa', '/b': 'data:bbbb', '/c': 'data:cccc', '/d': 'data:dddd' };
      const { queue, asked } = answering(urls, 27);
      for (const path of ['/a', '/b', '/c']) await queue.load(path);
      expect(queue.cachedBytes()).toBe(27);
      // Seeing /a again makes /b the least recently used.
      await expect(queue.load('/a')).resolves.toBe('data:aaaa');
      await queue.load('/d');
      expect(['/a', '/b', '/c', '/d'].map((path) => queue.cached(path) !== undefined)).toEqual([true, false, true, true]);
      expect(queue.cachedBytes()).toBe(27);
      // What was dropped is asked for again when a row needs it.
      await queue.load('/b');
      expect(asked).toEqual(['/a', '/b', '/c', '/d', '/b']);
      expect(queue.cachedBytes()).toBeLessThanOrEqual(27);
    });

    it('shows a picture larger than the whole budget without keeping it', async () => {
      const { queue } = answering({ '/small': 'data:s', '/huge': `data:${'x'.repeat(40)}` }, 20);
      await queue.load('/small');
      await expect(queue.load('/huge')).resolves.toBe(`data:${'x'.repeat(40)}`);
      expect(queue.cached('/huge')).toBeUndefined();
      expect(queue.cached('/small')).toBe('data:s');
      expect(queue.cachedBytes()).toBe(6);
    });

    it('forgets the thumbnails of removed files: cached, queued, and answers still under way', async () => {
      const { preview, requests } = controlledPreview();
      const queue = createThumbnailQueue(preview);
      const answered: string[] = [];
      for (const path of ['/kept', '/cached', '/flying', '/back', '/queued', '/later']) {
        void queue.request(path, (url) => answered.push(`${path}:${url}`));
      }
      requests[0].answer('data:k');
      requests[1].answer('data:c');
      await flush();
      // In flight: /flying, /back and /queued; /later waits for a request.
      expect(requests.map((r) => r.path)).toEqual(['/kept', '/cached', '/flying', '/back', '/queued']);
      const bytesBefore = queue.cachedBytes();
      queue.forget(['/cached', '/flying', '/later', '/back', '/never-seen']);
      expect(queue.cached('/cached')).toBeUndefined();
      expect(queue.cached('/kept')).toBe('data:k');
      expect(queue.cachedBytes()).toBe(bytesBefore - 'data:c'.length);
      // /back is added to the list again while its request runs: its answer is wanted after all.
      void queue.request('/back', (url) => answered.push(`/back again:${url}`));
      requests[2].answer('data:f');
      requests[3].answer('data:b');
      requests[4].answer('data:q');
      await flush();
      // The forgotten answer still reaches its callers but is not kept; the queued one never starts.
      expect(queue.cached('/queued')).toBe('data:q');
      expect(answered).toContain('/flying:data:f');
      expect(queue.cached('/flying')).toBeUndefined();
      expect(queue.cached('/back')).toBe('data:b');
      expect(requests.map((r) => r.path)).not.toContain('/later');
      expect(answered.some((line) => line.startsWith('/later'))).toBe(false);
    });
  });

  describe('while the list moves', () => {
    afterEach(() => {
      vi.useRealTimers();
    });

    it('starts no request until the hold ends, then the queue in order without the paths withdrawn meanwhile; tells when it starts and ends', async () => {
      vi.useFakeTimers();
      const { preview, requests } = controlledPreview();
      const queue = createThumbnailQueue(preview);
      const answered: string[] = [];
      void queue.request('/running', (url) => answered.push(`running:${url}`));
      let told = 0;
      queue.subscribeHeld(() => (told += 1));
      queue.holdFor(250);
      expect([queue.isHeld(), told]).toEqual([true, 1]);
      const withdraw = ['/a', '/b', '/c', '/d'].map((path) => queue.request(path, (url) => answered.push(`${path}:${url}`)));
      expect(requests.map((r) => r.path)).toEqual(['/running']);

      // A request under way still answers, and its end starts nothing while held.
      requests[0].answer('data:r');
      await flush();
      expect(answered).toEqual(['running:data:r']);
      expect(requests).toHaveLength(1);

      // Each scroll renews the hold.
      vi.advanceTimersByTime(200);
      queue.holdFor(250);
      vi.advanceTimersByTime(200);
      expect(requests).toHaveLength(1);
      expect([queue.isHeld(), told]).toEqual([true, 1]);
      withdraw[1]();

      vi.advanceTimersByTime(50);
      expect([queue.isHeld(), told]).toEqual([false, 2]);
      expect(requests.map((r) => r.path)).toEqual(['/running', '/a', '/c', '/d']);
    });
  });
});
