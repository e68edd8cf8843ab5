import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import AppView from '../../src/components/AppView';
import { LATE_FLUSH_MS } from '../../src/frameBatch';
import type { JobFile } from '../../src/types';
import { createFakeHost, install, menuStatus, noUpdate, rejection, type FakeHost, type Reply } from './fakeHost';
import { inspected, result } from './fixtures';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

/** Lets answers arrive and timers up to `ms` from now fire. */
async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const quietSettings = { preferences: { checkUpdateOnLaunch: false }, options: { output: { dir: '/out' } } };

async function start(replies: Record<string, Reply> = {}): Promise<FakeHost> {
  const host = install(createFakeHost({ settings_get: quietSettings, ...replies }));
  render(<AppView />);
  await advance();
  return host;
}

const toastText = () => screen.queryByRole('status')?.textContent ?? null;
const saves = (host: FakeHost) => host.callsOf('settings_set').map((call) => call.args?.patch as Record<string, any>);
const button = (name: string | RegExp) => screen.getByRole('button', { name });

async function addFromOutside(host: FakeHost, paths: string[], found = paths.map((p) => inspected(p))) {
  host.replies.files_inspect = found;
  await act(async () => host.emit('app:open-paths', paths));
  await advance();
}

describe('start-up and saving', () => {
  it('fills an empty output folder, keeps unknown keys and saves once 500 ms after loading', async () => {
    const host = await start({
      settings_get: {
        options: { output: { dir: '' }, extra: { kept: 1 } },
        theme: 'sepia',
        palette: 'green',
        preferences: { checkUpdateOnLaunch: false },
      },
    });
    await advance(499);
    expect(saves(host)).toHaveLength(0);
    await advance(1);
    expect(saves(host)).toHaveLength(1);
    const [saved] = saves(host);
    expect(saved.options.output.dir).toBe('/home/ada/Pictures/Kestrova');
    expect(saved.options.extra).toEqual({ kept: 1 });
    expect(saved.theme).toBe('light');
    expect(saved.palette).toBe('green');
    expect(Object.keys(saved).sort()).toEqual(['options', 'palette', 'preferences', 'theme']);
    expect(document.documentElement.dataset.palette).toBe('green');
  });

  it('saves a burst of changes once, 500 ms after the last', async () => {
    const host = await start();
    await advance(500);
    expect(saves(host)).toHaveLength(1);
    fireEvent.click(button(/高清/));
    await advance(300);
    fireEvent.click(button(/极小/));
    await advance(499);
    expect(saves(host)).toHaveLength(1);
    await advance(1);
    expect(saves(host)).toHaveLength(2);
    expect(saves(host)[1].options.quality).toBe(45);
  });

  it('saves nothing before the start-up load has ended', async () => {
    const host = await start({ settings_get: () => new Promise(() => {}) });
    fireEvent.click(button(/高清/));
    await advance(5000);
    expect(saves(host)).toHaveLength(0);
  });

  it('never saves after a failed load, so the stored settings are not overwritten', async () => {
    const host = await start({ settings_get: rejection() });
    expect(toastText()).toBe('初始化失败，请重启应用');
    fireEvent.click(button(/高清/));
    fireEvent.click(button('切换深色模式'));
    await advance(5000);
    expect(saves(host)).toHaveLength(0);
    // The launch check follows the default preference.
    expect(host.callsOf('check_update')).toHaveLength(1);
  });
});

describe('toasts', () => {
  it('clears 4200 ms after the latest toast, each new one restarting the time', async () => {
    await start();
    fireEvent.click(button('恢复默认'));
    expect(toastText()).toBe('已恢复默认设置');
    await advance(3000);
    fireEvent.click(button('恢复默认'));
    await advance(4199);
    expect(toastText()).toBe('已恢复默认设置');
    await advance(1);
    expect(toastText()).toBeNull();
  });
});

describe('adding paths', () => {
  it.each([
    ['some new, some listed', ['/p/./a.jpg', '/p/b.jpg'], '已加入 1 张，1 张已在列表中', 2],
    ['all new', ['/p/b.jpg', '/p/c.jpg'], '已加入 2 张图片', 3],
    ['none new', ['/p/a.jpg'], '这些图片已经在列表中', 1],
    ['a case twin, another file on Linux', ['/p/A.jpg'], '已加入 1 张图片', 2],
  ])('from outside, %s', async (_case, paths, message, rows) => {
    const host = await start();
    await addFromOutside(host, ['/p/a.jpg']);
    await addFromOutside(host, paths);
    expect(toastText()).toBe(message);
    expect(document.querySelectorAll('.row')).toHaveLength(rows);
  });

  // The inspection answers nothing for a file that is not an image, nor for a path that names
  // nothing (a typo, a file moved since the file manager listed it).
  it.each([
    ['beside new images', ['/p/b.jpg', '/p/scan.dib'], ['/p/b.jpg'], '已加入 1 张图片；未加入：scan.dib'],
    ['beside listed images', ['/p/a.jpg', '/p/x.hif', '/p/raw'], ['/p/a.jpg'], '这些图片已经在列表中；未加入：x.hif、raw'],
    ['alone', ['/p/scan.dib'], [], '没有找到可处理的图片：scan.dib'],
    ['a missing image beside a real one', ['/p/b.jpg', '/p/phot0.jpg'], ['/p/b.jpg'], '已加入 1 张图片；未加入：phot0.jpg'],
    ['a missing image alone', ['/p/phot0.jpg'], [], '没有找到可处理的图片：phot0.jpg'],
  ])('names the files from outside that the inspection left out, %s', async (_case, paths, answered, message) => {
    const host = await start();
    await addFromOutside(host, ['/p/a.jpg']);
    await addFromOutside(host, paths, answered.map((p) => inspected(p)));
    expect(toastText()).toBe(message);
    expect(document.querySelector('.toast')?.className).toContain('error');
  });

  it('reports an empty inspection and a failed one, and ignores blank paths', async () => {
    const host = await start();
    host.replies.files_inspect = [];
    await act(async () => host.drag({ type: 'drop', paths: ['/p/none'] }));
    await advance();
    expect(toastText()).toBe('没有找到可处理的图片');
    host.replies.files_inspect = rejection();
    await act(async () => host.emit('app:open-paths', ['/p/x']));
    await advance();
    expect(toastText()).toBe('读取文件失败');
    const before = host.callsOf('files_inspect').length;
    await act(async () => host.emit('app:open-paths', ['  ', '', 7]));
    await advance();
    expect(host.callsOf('files_inspect')).toHaveLength(before);
  });

  it('inspects with the sub-folder preference and adds drops silently', async () => {
    const host = await start({ settings_get: { ...quietSettings, preferences: { checkUpdateOnLaunch: false, includeSubfolders: false } } });
    host.replies.files_inspect = [inspected('/p/a.jpg')];
    await act(async () => host.drag({ type: 'enter', paths: ['/p/a.jpg'] }));
    expect(document.querySelector('.drop-overlay')).not.toBeNull();
    await act(async () => host.drag({ type: 'drop', paths: [' /p/a.jpg'] }));
    await advance();
    expect(document.querySelector('.drop-overlay')).toBeNull();
    expect(host.callsOf('files_inspect')[0].args).toEqual({ paths: [' /p/a.jpg'], recursive: false });
    expect(document.querySelectorAll('.row')).toHaveLength(1);
    expect(toastText()).toBeNull();
  });

  it('takes the paths queued before the page was ready', async () => {
    const host = await start({ take_pending_paths: ['/p/q.png'], files_inspect: [inspected('/p/q.png')] });
    await advance();
    expect(host.listenOrder).toContain('app:open-paths');
    expect(document.querySelectorAll('.row')).toHaveLength(1);
    expect(toastText()).toBe('已加入 1 张图片');
  });
});

describe('a job', () => {
  async function startJob(replies: Record<string, Reply> = {}) {
    const host = await start({ job_start: { ok: true, jobId: 'ignored' }, ...replies });
    await addFromOutside(host, ['/p/a.jpg', '/p/b.jpg', '/p/c.jpg']);
    fireEvent.click(screen.getByRole('checkbox', { name: '包含 c.jpg' }));
    fireEvent.click(button('开始压缩'));
    await advance();
    const call = host.callsOf('job_start').at(-1);
    return { host, jobId: call?.args?.jobId as string, files: call?.args?.files as JobFile[] };
  }

  // File events are applied at the next frame; a frame has passed once the late timer has.
  const emit = async (host: FakeHost, event: string, payload: unknown) => {
    await act(async () => host.emit(event, payload));
    await advance(LATE_FLUSH_MS);
  };

  it('sends the ticked entries as job files and follows only its own events', async () => {
    const { host, jobId, files } = await startJob({ settings_get: { ...quietSettings, preferences: { checkUpdateOnLaunch: false, openOutputWhenDone: true } } });
    expect(jobId).toMatch(/^job-\d+$/);
    expect(files).toEqual([
      { id: '1-/p/a.jpg', path: '/p/a.jpg', rootDir: '/p', size: 1000, width: 40, height: 30 },
      { id: '1-/p/b.jpg', path: '/p/b.jpg', rootDir: '/p', size: 1000, width: 40, height: 30 },
    ]);
    expect(button('取消')).toBeEnabled();

    await emit(host, 'job:file-start', { jobId: 'job-other', id: '1-/p/a.jpg' });
    expect(screen.queryByText('处理中')).toBeNull();
    await emit(host, 'job:file-start', { jobId, id: '1-/p/a.jpg' });
    expect(screen.getByText('处理中')).toBeInTheDocument();
    const a = result('1-/p/a.jpg', { outputPath: '/out/sub/a.jpg', inputSize: 1000, outputSize: 400 });
    const b = result('1-/p/b.jpg', { ok: false, status: 'error', message: '无法解码', outputSize: 0, outputPath: '' });
    await emit(host, 'job:file-done', { jobId, result: a });
    expect(screen.getByText('处理中 1/2')).toBeInTheDocument();
    await emit(host, 'job:finished', { jobId: 'job-other', results: [], durationMs: 1 });
    expect(button('取消')).toBeInTheDocument();

    await emit(host, 'job:finished', { jobId, results: [a, b], durationMs: 9 });
    expect(toastText()).toBe('完成 1 张，1 张失败，共 600 B');
    expect(host.callsOf('shell_open_path').map((c) => c.args)).toEqual([{ path: '/out/sub' }]);
    expect(button('打开输出目录')).toBeInTheDocument();
    expect(screen.getByText('完成 · 1 个失败')).toBeInTheDocument();

    // File events after the job's last event change nothing.
    await emit(host, 'job:file-done', { jobId, result: { ...a, status: 'skipped' } });
    expect(screen.queryByText('已跳过')).toBeNull();
  });

  it('applies the file events of one frame together, in order, and loses none before the closing event', async () => {
    const { host, jobId, files } = await startJob();
    const [a, b] = files.map((file) => result(file.id, { inputSize: 1000, outputSize: 400 }));
    await act(async () => {
      host.emit('job:file-start', { jobId, id: a.id });
      host.emit('job:file-done', { jobId, result: a });
      host.emit('job:file-start', { jobId, id: b.id });
    });
    // Nothing shows before the frame; then all three at once, b's start after a's result.
    expect(screen.getByText('处理中 0/2')).toBeInTheDocument();
    await advance(LATE_FLUSH_MS);
    expect(screen.getByText('处理中 1/2')).toBeInTheDocument();
    expect(Array.from(document.querySelectorAll('.pill')).map((p) => p.textContent)).toEqual(['完成', '处理中', '等待']);

    // A result still waiting for its frame when the job ends is applied before the ending.
    await act(async () => {
      host.emit('job:file-done', { jobId, result: { ...b, ok: false, status: 'error', message: '无法解码', outputSize: 0 } });
      host.emit('job:cancelled', { jobId, results: [a] });
    });
    expect(screen.getByText('已取消 · 完成 1/2 · 1 个失败')).toBeInTheDocument();
    expect(Array.from(document.querySelectorAll('.pill')).map((p) => p.textContent)).toEqual(['完成', '失败', '等待']);
    await advance(LATE_FLUSH_MS);
    expect(screen.getByText('已取消 · 完成 1/2 · 1 个失败')).toBeInTheDocument();
  });

  it('counts every file event of a long burst', async () => {
    const host = await start({ job_start: { ok: true, jobId: 'ignored' } });
    const paths = Array.from({ length: 300 }, (_, i) => `/p/${i}.jpg`);
    await addFromOutside(host, paths);
    fireEvent.click(button('开始压缩'));
    await advance();
    const { jobId } = host.callsOf('job_start')[0].args as { jobId: string };
    await act(async () => {
      paths.forEach((path, i) => {
        host.emit('job:file-start', { jobId, id: `1-${path}` });
        host.emit('job:file-done', { jobId, result: result(`1-${path}`, { ok: i % 10 !== 0, status: i % 10 ? 'done' : 'error' }) });
      });
    });
    await advance(LATE_FLUSH_MS);
    expect(screen.getByText('处理中 300/300 · 30 个失败')).toBeInTheDocument();
  });

  // A hidden window draws no frames: the fake clock's own frames must not stand in for the timer.
  it('applies file events within 250 ms when no frame is ever drawn', async () => {
    const { host, jobId, files } = await startJob();
    const frameRequests = vi.fn(() => 1);
    vi.stubGlobal('requestAnimationFrame', frameRequests);
    try {
      await act(async () => {
        host.emit('job:file-start', { jobId, id: files[0].id });
        host.emit('job:file-done', { jobId, result: result(files[0].id, { inputSize: 1000, outputSize: 400 }) });
      });
      expect(frameRequests).toHaveBeenCalled();
      expect(screen.getByText('处理中 0/2')).toBeInTheDocument();
      await advance(250);
      expect(screen.getByText('处理中 1/2')).toBeInTheDocument();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  // A skipped file carries its size as input and 0 as output: it is no file compressed to nothing.
  const skipped = (id: string) => result(id, { status: 'skipped', message: '同名文件已存在，已跳过', outputPath: '', inputSize: 1000, outputSize: 0, width: 0, height: 0 });
  it.each([
    ['every file skipped', [skipped('1-/p/a.jpg'), skipped('1-/p/b.jpg')], '完成 0 张，跳过 2 张', '节省—'],
    ['one written, one skipped', [result('1-/p/a.jpg', { inputSize: 1000, outputSize: 400 }), skipped('1-/p/b.jpg')], '完成 1 张，跳过 1 张，共 600 B', '累计节省600 B 60%'],
    ['one failed, one skipped', [result('1-/p/a.jpg', { ok: false, status: 'error', message: '无法解码', outputPath: '', outputSize: 0 }), skipped('1-/p/b.jpg')], '完成 0 张，1 张失败，跳过 1 张', '节省—'],
    [
      'a kept original under a taken name, and a skip',
      [result('1-/p/a.jpg', { status: 'original', outputPath: '/p/a.jpg', inputSize: 1000, outputSize: 1000 }), skipped('1-/p/b.jpg')],
      '完成 1 张，跳过 1 张，共 —',
      '累计节省— 0%',
    ],
  ])('counts only outputs written or kept: %s', async (_case, results, toast, saved) => {
    const { host, jobId } = await startJob();
    await emit(host, 'job:finished', { jobId, results, durationMs: 2 });
    expect(toastText()).toBe(toast);
    expect(document.querySelector('.stat-main')?.textContent).toBe(saved);
  });

  it('ends a cancelled job with its own message and counts', async () => {
    const { host, jobId } = await startJob();
    fireEvent.click(button('取消'));
    await advance();
    expect(host.callsOf('job_cancel')).toHaveLength(1);
    expect(button('取消中…')).toBeDisabled();
    await emit(host, 'job:cancelled', {
      jobId,
      results: [result('1-/p/a.jpg'), result('1-/p/b.jpg', { ok: false, status: 'cancelled', outputSize: 0 })],
      durationMs: 3,
    });
    expect(toastText()).toBe('已取消，已完成的结果均已保存');
    expect(screen.getByText('已取消 · 完成 1/2')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: '打开输出目录' })).toBeNull();
  });

  it('keeps the rows as they were after a job error', async () => {
    const { host, jobId } = await startJob();
    await emit(host, 'job:file-start', { jobId, id: '1-/p/a.jpg' });
    await emit(host, 'job:error', { jobId, message: '' });
    expect(toastText()).toBe('处理失败');
    expect(screen.getByText('处理中')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /开始压缩|重新压缩/ })).toBeEnabled();
  });

  it.each([
    ['refused with a message', { ok: false, message: '已有任务' }, '已有任务'],
    ['refused without one', { ok: false, message: '' }, '无法开始处理'],
    ['failing outright', rejection(), '无法开始处理'],
  ])('returns to idle when the start is %s', async (_case, reply, message) => {
    await startJob({ job_start: reply });
    expect(toastText()).toBe(message);
    expect(button('开始压缩')).toBeEnabled();
  });

  it('asks for an output folder first and sends nothing without one', async () => {
    const host = await start({
      app_info: { version: '1.0.6' },
      job_start: { ok: true, jobId: 'x' },
      settings_get: { preferences: { checkUpdateOnLaunch: false } },
    });
    await addFromOutside(host, ['/p/a.jpg']);
    fireEvent.click(button('开始压缩'));
    await advance();
    expect(toastText()).toBe('请先选择输出文件夹');
    expect(host.callsOf('job_start')).toHaveLength(0);
  });
});

describe('clearing the list', () => {
  afterEach(() => {
    delete window.__KESTROVA_RELEASE_MEMORY__;
  });

  it('asks first, clears only on the first button, then tells the page process to give memory back', async () => {
    const released = vi.fn();
    window.__KESTROVA_RELEASE_MEMORY__ = released;
    const host = await start({ dialog_confirm: 1 });
    await addFromOutside(host, ['/p/a.jpg', '/p/b.jpg']);
    fireEvent.click(button('清空'));
    await advance();
    expect(host.callsOf('dialog_confirm')[0].args).toEqual({
      payload: {
        type: 'question',
        title: '清空列表',
        message: '确定移除列表中的 2 张图片吗？',
        detail: '只是从列表移除，不会删除任何文件。',
        buttons: ['清空列表', '取消'],
      },
    });
    expect(document.querySelectorAll('.row')).toHaveLength(2);
    expect(released).not.toHaveBeenCalled();
    host.replies.dialog_confirm = 0;
    fireEvent.click(button('清空'));
    await advance();
    expect(document.querySelectorAll('.row')).toHaveLength(0);
    expect(screen.getByText('把图片拖到这里')).toBeInTheDocument();
    expect(released).toHaveBeenCalledTimes(1);
  });
});

describe('update checks', () => {
  it('runs one manual check at a time and reports the answer in a notice', async () => {
    let answer: (value: unknown) => void = () => {};
    const host = await start({ check_update: () => new Promise((resolve) => (answer = resolve)) });
    fireEvent.click(button('检查更新'));
    await advance();
    expect(button('检查中…')).toBeDisabled();
    await act(async () => host.emit('menu:check-update'));
    expect(host.callsOf('check_update')).toHaveLength(1);
    answer(noUpdate);
    await advance();
    const notice = screen.getByRole('dialog', { name: '当前已是最新版本' });
    expect(within(notice).getByText('当前版本 1.0.6')).toBeInTheDocument();
    expect(button('检查更新')).toBeEnabled();
  });

  it('shows a failed manual check as an error notice', async () => {
    const host = await start({ check_update: rejection() });
    await act(async () => host.emit('menu:check-update'));
    await advance();
    const notice = screen.getByRole('dialog', { name: '检查更新失败' });
    expect(within(notice).getByText('检查更新失败，请稍后再试')).toBeInTheDocument();
  });

  it('keeps a forced offer from the launch check open after the download page opened', async () => {
    const host = await start({
      settings_get: {},
      check_update: { ...noUpdate, hasUpdate: true, editionForce: true, editionName: '2.0.0', describe: '  修复问题\n  ' },
    });
    const offer = screen.getByRole('dialog', { name: '发现新版本' });
    expect(within(offer).getByText('发现新版本 2.0.0')).toBeInTheDocument();
    expect(within(offer).queryByRole('button', { name: '稍后' })).toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.click(within(offer).getByRole('button', { name: '立即下载' }));
    await advance();
    expect(host.callsOf('open_update')).toHaveLength(1);
    expect(toastText()).toBe('已在浏览器中打开下载页面');
    expect(screen.getByRole('dialog', { name: '发现新版本' })).toBeInTheDocument();
  });

  it('closes an ordinary offer once downloaded and reports a download that did not open', async () => {
    const host = await start({ settings_get: {}, check_update: { ...noUpdate, hasUpdate: true }, open_update: false });
    fireEvent.click(button('立即下载'));
    await advance();
    expect(toastText()).toBe('无法打开下载地址');
    host.replies.open_update = true;
    fireEvent.click(button('立即下载'));
    await advance();
    expect(screen.queryByRole('dialog', { name: '发现新版本' })).toBeNull();
  });

  it('runs a silent check each time the launch preference is switched on', async () => {
    const host = await start();
    expect(host.callsOf('check_update')).toHaveLength(0);
    fireEvent.click(button('设置'));
    await advance();
    const launch = screen.getByRole('checkbox', { name: /启动时检查更新/ });
    fireEvent.click(launch);
    await advance();
    expect(host.callsOf('check_update')).toHaveLength(1);
    fireEvent.click(launch);
    await advance();
    fireEvent.click(launch);
    await advance();
    expect(host.callsOf('check_update')).toHaveLength(2);
    // A silent check that finds nothing shows nothing.
    expect(screen.queryByRole('dialog', { name: '当前已是最新版本' })).toBeNull();
  });
});

describe('preferences and the Finder service', () => {
  const serviceSwitch = () => screen.getByRole('checkbox', { name: /^右键菜单「用云舟压缩图片」/ });

  it('follows the installed state reported when the dialog opens', async () => {
    const host = await start({ context_menu_status: { ...menuStatus, installed: true } });
    await advance(500);
    fireEvent.click(button('设置'));
    await advance();
    expect(serviceSwitch()).toBeChecked();
    await advance(500);
    expect(saves(host).at(-1)?.preferences.contextMenu).toBe(true);
  });

  it('sends one change for two quick clicks and shows the outcome', async () => {
    let answer: (value: unknown) => void = () => {};
    const host = await start({ context_menu_set: () => new Promise((resolve) => (answer = resolve)) });
    fireEvent.click(button('设置'));
    await advance();
    fireEvent.click(serviceSwitch());
    fireEvent.click(serviceSwitch());
    await advance();
    expect(host.callsOf('context_menu_set')).toEqual([{ cmd: 'context_menu_set', args: { enabled: true } }]);
    expect(screen.getByText('正在更新系统菜单…')).toBeInTheDocument();
    answer({ ...menuStatus, ok: false, installed: false, message: '无法写入服务' });
    await advance();
    expect(toastText()).toBe('无法写入服务');
    expect(document.querySelector('.prefs-error')?.textContent).toBe('无法写入服务');
    expect(serviceSwitch()).not.toBeChecked();
  });

  it('stores the opposite of the wish when the request fails', async () => {
    const host = await start({ context_menu_set: rejection() });
    fireEvent.click(button('设置'));
    await advance();
    fireEvent.click(serviceSwitch());
    await advance();
    expect(toastText()).toBe('无法修改右键菜单');
    await advance(500);
    expect(saves(host).at(-1)?.preferences.contextMenu).toBe(false);
    // The dialog keeps the status it had, so the switch still offers the same change.
    fireEvent.click(serviceSwitch());
    await advance();
    await advance(500);
    expect(host.callsOf('context_menu_set').map((c) => c.args)).toEqual([{ enabled: true }, { enabled: true }]);
  });
});

describe('list, compare view and output folder', () => {
  it('holds toasts back while the compare view is open and closes it when its entry is removed', async () => {
    const host = await start({ clipboard_copy_image: true });
    await addFromOutside(host, ['/p/a.jpg', '/p/b.jpg']);
    fireEvent.click(document.querySelector('.row') as HTMLElement);
    await advance();
    expect(screen.getByRole('dialog', { name: '对比预览' })).toBeInTheDocument();
    expect(toastText()).toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(toastText()).toBe('已加入 2 张图片');

    fireEvent.click(document.querySelector('.row') as HTMLElement);
    fireEvent.click(screen.getAllByRole('button', { name: '移除' })[0]);
    expect(screen.queryByRole('dialog', { name: '对比预览' })).toBeNull();
    expect(document.querySelectorAll('.row')).toHaveLength(1);
  });

  it('resets only the entries of a new job; the others keep their results', async () => {
    const host = await start({ job_start: { ok: true, jobId: 'x' } });
    await addFromOutside(host, ['/p/a.jpg', '/p/b.jpg']);
    fireEvent.click(button('开始压缩'));
    await advance();
    const first = host.callsOf('job_start')[0].args?.jobId;
    const results = [result('1-/p/a.jpg', { inputSize: 1000, outputSize: 1000 }), result('1-/p/b.jpg', { inputSize: 1000, outputSize: 1000 })];
    await act(async () => host.emit('job:finished', { jobId: first, results, durationMs: 1 }));
    expect(toastText()).toBe('完成 2 张，共 —');
    fireEvent.click(screen.getByRole('checkbox', { name: '包含 b.jpg' }));
    await advance(1);
    fireEvent.click(button('重新压缩'));
    await advance();
    expect((host.callsOf('job_start')[1].args?.files as JobFile[]).map((f) => f.id)).toEqual(['1-/p/a.jpg']);
    const pills = Array.from(document.querySelectorAll('.pill')).map((p) => p.textContent);
    expect(pills).toEqual(['等待', '完成']);
  });

  it('takes a picked output folder; a cancelled picker changes nothing', async () => {
    const host = await start({ dialog_pick_output: '', settings_get: { ...quietSettings, options: { output: { dir: '/old' } } } });
    await advance(500);
    fireEvent.click(button('/old'));
    await advance();
    await advance(500);
    expect(host.callsOf('dialog_pick_output')).toHaveLength(1);
    expect(saves(host)).toHaveLength(1);
    host.replies.dialog_pick_output = '/new';
    fireEvent.click(button('/old'));
    await advance();
    await advance(500);
    expect(saves(host).at(-1)?.options.output).toMatchObject({ dir: '/new', mode: 'custom' });
    expect(button('/new')).toBeInTheDocument();
  });
});
