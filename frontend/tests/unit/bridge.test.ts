import { describe, expect, it, vi } from 'vitest';
import { createBridge, type KestrovaBridge } from '../../src/bridge';
import type { Remover } from '../../src/host';
import { createFakeHost, flush, install } from './fakeHost';

const job = [{ id: 'a-0', path: '/p/a.jpg', rootDir: '/p', size: 10, width: 1, height: 1 }];

describe('command methods', () => {
  it.each<[string, (b: KestrovaBridge) => Promise<unknown>, string, Record<string, unknown> | undefined]>([
    ['info', (b) => b.info(), 'app_info', undefined],
    ['getSettings', (b) => b.getSettings(), 'settings_get', undefined],
    ['saveSettings', (b) => b.saveSettings({ theme: 'dark' }), 'settings_set', { patch: { theme: 'dark' } }],
    ['pickImages', (b) => b.pickImages(), 'dialog_pick_images', undefined],
    ['pickFolder', (b) => b.pickFolder(), 'dialog_pick_folder', undefined],
    ['pickOutputDir', (b) => b.pickOutputDir(), 'dialog_pick_output', undefined],
    ['inspect, recursive left out', (b) => b.inspect(['/a']), 'files_inspect', { paths: ['/a'], recursive: true }],
    ['inspect, not recursive', (b) => b.inspect(['/a'], false), 'files_inspect', { paths: ['/a'], recursive: false }],
    ['preview, size left out', (b) => b.preview('/a.png'), 'files_preview', { path: '/a.png', maxSize: 1400 }],
    ['preview, thumbnail size', (b) => b.preview('/a.png', 128), 'files_preview', { path: '/a.png', maxSize: 128 }],
    ['startJob', (b) => b.startJob(job, { quality: 5 } as never, 'job-1'), 'job_start', { files: job, options: { quality: 5 }, jobId: 'job-1' }],
    ['cancelJob', (b) => b.cancelJob(), 'job_cancel', undefined],
    ['showItemInFolder', (b) => b.showItemInFolder('/x'), 'shell_show_item', { path: '/x' }],
    ['openPath', (b) => b.openPath('/x'), 'shell_open_path', { path: '/x' }],
    ['copyImageToClipboard', (b) => b.copyImageToClipboard('/x'), 'clipboard_copy_image', { path: '/x' }],
    ['openExternal', (b) => b.openExternal('https://a.b/'), 'shell_open_external', { url: 'https://a.b/' }],
    ['checkUpdate', (b) => b.checkUpdate(), 'check_update', undefined],
    ['openUpdate', (b) => b.openUpdate(), 'open_update', undefined],
    ['fileExists', (b) => b.fileExists('/x'), 'file_exists', { path: '/x' }],
    ['confirm', (b) => b.confirm({ title: 't' }), 'dialog_confirm', { payload: { title: 't' } }],
    ['contextMenuStatus', (b) => b.contextMenuStatus(), 'context_menu_status', undefined],
    ['setContextMenu', (b) => b.setContextMenu(true), 'context_menu_set', { enabled: true }],
  ])('%s sends exactly its command and arguments', async (_name, call, cmd, args) => {
    const host = install(createFakeHost({ [cmd]: 'reply' }));
    await expect(call(createBridge())).resolves.toBe('reply');
    expect(host.calls).toHaveLength(1);
    expect(host.calls[0].cmd).toBe(cmd);
    expect(host.calls[0].args).toStrictEqual(args);
  });

  it('passes a rejection on to the caller', async () => {
    install(createFakeHost());
    await expect(createBridge().fileExists('/x')).rejects.toThrow();
  });
});

describe('outside the host', () => {
  it('rejects commands, keeps subscriptions inert and still answers pathForFile', async () => {
    const bridge = createBridge();
    await expect(bridge.info()).rejects.toThrow();
    const handler = vi.fn();
    const unsubscribe = bridge.onFileDone(handler);
    expect(() => {
      unsubscribe();
      unsubscribe();
    }).not.toThrow();
    expect(handler).not.toHaveBeenCalled();
    expect(bridge.pathForFile({})).toBe('');
  });
});

/** A host whose listener confirmations wait until the test releases them. */
function slowHost() {
  const host = createFakeHost();
  const pending: Array<() => void> = [];
  const removed: string[] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  host.listen = (event, handler) => {
    host.listenOrder.push(event);
    handlers.set(event, handler);
    return new Promise<Remover>((resolve) => pending.push(() => resolve(() => removed.push(event))));
  };
  return {
    host,
    removed,
    handlers,
    confirmAll: async () => {
      pending.splice(0).forEach((confirm) => confirm());
      await flush();
    },
  };
}

describe('subscriptions', () => {
  it('hands the handler only the payload, and stops after unsubscribing', async () => {
    const host = install(createFakeHost());
    const handler = vi.fn();
    const unsubscribe = createBridge().onFinished(handler);
    await flush();
    host.emit('job:finished', { jobId: 'j', results: [], durationMs: 1 });
    expect(handler).toHaveBeenCalledWith({ jobId: 'j', results: [], durationMs: 1 });
    unsubscribe();
    unsubscribe();
    host.emit('job:finished', { jobId: 'k' });
    expect(handler).toHaveBeenCalledTimes(1);
    expect(host.removed).toEqual(['job:finished']);
  });

  it('removes a listener the moment it is confirmed when the caller already left', async () => {
    const slow = slowHost();
    install(slow.host);
    const unsubscribe = createBridge().onMenuAbout(vi.fn());
    unsubscribe();
    expect(slow.removed).toEqual([]);
    await slow.confirmAll();
    expect(slow.removed).toEqual(['menu:about']);
  });

  it('swallows a listener that cannot be established', async () => {
    const host = install(createFakeHost());
    host.listen = () => Promise.reject(new Error('no events'));
    const unsubscribe = createBridge().onJobError(vi.fn());
    await flush();
    expect(() => unsubscribe()).not.toThrow();
  });
});

describe('onOpenPaths', () => {
  it('takes the pending paths only after its listener stands', async () => {
    const slow = slowHost();
    slow.host.replies.take_pending_paths = ['/q/a.png'];
    install(slow.host);
    const handler = vi.fn();
    createBridge().onOpenPaths(handler);
    await flush();
    expect(slow.host.callsOf('take_pending_paths')).toHaveLength(0);
    await slow.confirmAll();
    expect(slow.host.callsOf('take_pending_paths')).toHaveLength(1);
    expect(handler).toHaveBeenCalledWith(['/q/a.png']);
    slow.handlers.get('app:open-paths')?.(['/q/b.png']);
    expect(handler).toHaveBeenLastCalledWith(['/q/b.png']);
  });

  it('does not call the handler for an empty queue', async () => {
    install(createFakeHost({ take_pending_paths: [] }));
    const handler = vi.fn();
    createBridge().onOpenPaths(handler);
    await flush();
    expect(handler).not.toHaveBeenCalled();
  });

  it('does not take the queue when dropped before the listener stood', async () => {
    const slow = slowHost();
    slow.host.replies.take_pending_paths = ['/q/a.png'];
    install(slow.host);
    const handler = vi.fn();
    createBridge().onOpenPaths(handler)();
    await slow.confirmAll();
    expect(slow.host.callsOf('take_pending_paths')).toHaveLength(0);
    expect(slow.removed).toEqual(['app:open-paths']);
    expect(handler).not.toHaveBeenCalled();
  });

  it('drops the taken paths when unsubscribed while the answer was on its way', async () => {
    let answer: (paths: string[]) => void = () => {};
    const host = install(createFakeHost({ take_pending_paths: () => new Promise<string[]>((resolve) => (answer = resolve)) }));
    const handler = vi.fn();
    const unsubscribe = createBridge().onOpenPaths(handler);
    await flush();
    expect(host.callsOf('take_pending_paths')).toHaveLength(1);
    unsubscribe();
    answer(['/q/a.png']);
    await flush();
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('drag and drop', () => {
  it('reports hover on enter and over, its end on leave, and the paths on drop only', async () => {
    const host = install(createFakeHost());
    const bridge = createBridge();
    const hover = vi.fn();
    const drop = vi.fn();
    bridge.onDragHover(hover);
    const stopDrop = bridge.onDropPaths(drop);
    await flush();
    host.drag({ type: 'enter', paths: ['/a.png'], position: { x: 1, y: 2 } });
    host.drag({ type: 'over', position: { x: 3, y: 4 } });
    host.drag({ type: 'leave' });
    host.drag({ type: 'drop', paths: ['/a.png', '/b'], position: { x: 1, y: 1 } });
    expect(hover.mock.calls).toEqual([[true], [true], [false]]);
    expect(drop.mock.calls).toEqual([[['/a.png', '/b']]]);
    stopDrop();
    host.drag({ type: 'drop', paths: ['/c.png'] });
    expect(drop).toHaveBeenCalledTimes(1);
  });
});
