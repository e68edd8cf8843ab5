import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import AboutDialog from '../../src/components/AboutDialog';
import CompareDialog from '../../src/components/CompareDialog';
import DropZone from '../../src/components/DropZone';
import FileRow from '../../src/components/FileRow';
import PreferencesDialog, { linuxMenuLocation, type PreferencesDialogProps } from '../../src/components/PreferencesDialog';
import SettingsPanel from '../../src/components/SettingsPanel';
import SummaryBar, { type SummaryBarProps } from '../../src/components/SummaryBar';
import TopBar from '../../src/components/TopBar';
import UpdateNoticeDialog from '../../src/components/UpdateNoticeDialog';
import UpdateOfferDialog from '../../src/components/UpdateOfferDialog';
import { MAKER_HOSTS } from '../../src/links';
import { mergeStoredOptions } from '../../src/options';
import type { CompressOptions, FileEntry, ProcessResult } from '../../src/types';
import { createFakeHost, flush, install, menuStatus, noUpdate } from './fakeHost';
import { inspected, result } from './fixtures';

function fileEntry(extra: Partial<FileEntry> = {}, res?: Partial<ProcessResult>): FileEntry {
  return {
    ...inspected('/p/a.jpg', { id: 'a', width: 4000, height: 3000, size: 2048 }),
    enabled: true,
    status: res ? (res.status ?? 'done') : 'idle',
    ...(res ? { result: result('a', res) } : {}),
    ...extra,
  };
}

function renderRow(entry: FileEntry, locked = false) {
  const calls = { onSelect: vi.fn(), onToggle: vi.fn(), onRemove: vi.fn() };
  render(<FileRow entry={entry} selected={false} locked={locked} {...calls} />);
  const row = document.querySelector('.row') as HTMLElement;
  const cells = Array.from(row.querySelectorAll(':scope > .cell')) as HTMLElement[];
  return { row, cells, ...calls };
}

describe('FileRow', () => {
  it('shows a resized, smaller result with its arrow, sizes, gauge and saving', () => {
    const { cells } = renderRow(fileEntry({}, { width: 1920, height: 1440, inputSize: 2048, outputSize: 512 }));
    expect(cells).toHaveLength(10);
    expect(cells[4].textContent).toBe('4000×3000 → 1920×1440');
    expect(cells[4].querySelector('em')?.textContent).toBe(' → 1920×1440');
    expect(cells[5].textContent).toBe('2.0 KB');
    expect(cells[6].textContent).toBe('512 B');
    expect(cells[7].querySelector('.save-num')?.textContent).toBe('−75%');
    expect((cells[7].querySelector('.gauge-fill') as HTMLElement).style.width).toBe('75%');
  });

  it.each([
    ['larger than its source', { inputSize: 1000, outputSize: 1200 }, '3%', '0%', '1.2 KB'],
    ['over the target size', { status: 'size-missed' as const, inputSize: 1000, outputSize: 900 }, '10%', '−10%', '900 B *'],
    ['without an input size', { inputSize: 0, outputSize: 900 }, '100%', '0%', '900 B'],
  ])('a result %s', (_case, res, gauge, figure, output) => {
    const { cells } = renderRow(fileEntry({}, { width: 4000, height: 3000, ...res }));
    expect(cells[4].textContent).toBe('4000×3000');
    expect(cells[6].textContent).toBe(output);
    expect((cells[7].querySelector('.gauge-fill') as HTMLElement).style.width).toBe(gauge);
    expect(cells[7].querySelector('.save-num')?.textContent).toBe(figure);
  });

  it('shows an ok result without output as dashes and a size-missed pill with its message', () => {
    const { cells } = renderRow(fileEntry({}, { status: 'size-missed', outputSize: 0, message: '已尽量压缩' }));
    expect(cells[6].textContent).toBe('—');
    expect(cells[7].querySelector('.save-placeholder')?.textContent).toBe('—');
    const pill = cells[8].querySelector('.pill') as HTMLElement;
    expect(pill.className).toBe('pill pill-warn');
    expect(pill.title).toBe('已尽量压缩');
  });

  it('shows an entry that failed inspection without asking for a preview', () => {
    const host = install(createFakeHost());
    const { cells, row } = renderRow(
      fileEntry({ supported: false, enabled: false, status: 'error', format: '', error: '文件已损坏', name: 'broken.jpg' }),
    );
    expect(row.className).toContain('row-disabled');
    expect(cells[1].querySelector('.thumb-fallback')?.textContent).toBe('B');
    expect(cells[2].querySelector('.badge')?.className).toBe('badge badge-other');
    expect(cells[2].textContent).toBe('—');
    expect(cells[3].textContent).toContain('文件已损坏');
    const pill = cells[8].querySelector('.pill') as HTMLElement;
    expect(pill.textContent).toBe('无法读取');
    expect(pill.title).toBe('文件已损坏');
    expect(host.callsOf('files_preview')).toHaveLength(0);
  });

  it('selects on click, Enter and Space, but never through its check box or buttons', () => {
    const { row, onSelect, onToggle, onRemove } = renderRow(fileEntry());
    fireEvent.click(row);
    fireEvent.keyDown(row, { key: 'Enter' });
    fireEvent.keyDown(row, { key: ' ' });
    expect(onSelect).toHaveBeenCalledTimes(3);
    const box = screen.getByRole('checkbox', { name: '包含 a.jpg' });
    fireEvent.click(box);
    fireEvent.keyDown(box, { key: ' ' });
    const remove = screen.getByRole('button', { name: '移除' });
    fireEvent.click(remove);
    fireEvent.keyDown(remove, { key: 'Enter' });
    expect(onSelect).toHaveBeenCalledTimes(3);
    expect(onToggle).toHaveBeenCalledWith('a');
    expect(onRemove).toHaveBeenCalledWith('a');
  });

  it('does nothing while a job runs', () => {
    const { row, onSelect } = renderRow(fileEntry(), true);
    fireEvent.click(row);
    const enter = fireEvent.keyDown(row, { key: 'Enter' });
    expect(enter).toBe(false); // the key's default action is still suppressed
    expect(onSelect).not.toHaveBeenCalled();
    expect(screen.getByRole('checkbox')).toBeDisabled();
    expect(screen.getByRole('button', { name: '预览对比' })).toBeDisabled();
  });
});

describe('DropZone', () => {
  it('opens only the folder picker for Enter on its folder button', () => {
    const pickImages = vi.fn();
    const pickFolder = vi.fn();
    render(<DropZone reading={false} onPickImages={pickImages} onPickFolder={pickFolder} />);
    const folder = screen.getByRole('button', { name: '添加文件夹' });
    fireEvent.keyDown(folder, { key: 'Enter' });
    fireEvent.click(folder);
    expect(pickFolder).toHaveBeenCalledTimes(1);
    expect(pickImages).not.toHaveBeenCalled();
    fireEvent.keyDown(document.querySelector('.dropzone') as HTMLElement, { key: 'Enter' });
    expect(pickImages).toHaveBeenCalledTimes(1);
  });
});

describe('SummaryBar', () => {
  const base: SummaryBarProps = {
    totalCount: 0, doneCount: 0, failedCount: 0, processedCount: 0, totalIn: 0, totalOut: 0,
    running: false, cancelling: false, cancelled: false, lastOutputDir: '',
    onStart: () => {}, onCancel: () => {}, onOpenOutput: () => {},
  };
  const view = (props: Partial<SummaryBarProps>) => {
    render(<SummaryBar {...base} {...props} />);
    return {
      status: document.querySelector('.progress-text')?.textContent,
      fill: document.querySelector('.progress-fill') as HTMLElement,
      main: document.querySelector('.stat-main')?.textContent,
    };
  };

  it.each<[string, Partial<SummaryBarProps>, string, string]>([
    ['with nothing done', { totalCount: 3 }, '就绪', '0%'],
    ['at 1 of 50', { running: true, totalCount: 50, processedCount: 1 }, '处理中 1/50', '3%'],
    ['at 0 of 50', { running: true, totalCount: 50 }, '处理中 0/50', '0%'],
    ['while cancelling', { running: true, cancelling: true, totalCount: 5, processedCount: 2 }, '正在取消…', '40%'],
    ['after a failure', { totalCount: 5, doneCount: 4, failedCount: 1, processedCount: 5, totalIn: 10, totalOut: 5 }, '完成 · 1 个失败', '100%'],
    ['when all failed', { totalCount: 5, failedCount: 5, processedCount: 5 }, '就绪 · 5 个失败', '0%'],
    ['after cancelling', { cancelled: true, totalCount: 4, doneCount: 1, processedCount: 1, totalIn: 10, totalOut: 5 }, '已取消 · 完成 1/4', '25%'],
    ['with more done than ticked', { totalCount: 2, doneCount: 3, processedCount: 3, totalIn: 10, totalOut: 5 }, '完成', '100%'],
  ])('%s', (_case, props, status, width) => {
    const shown = view(props);
    expect(shown.status).toBe(status);
    expect(shown.fill.style.width).toBe(width);
    expect(shown.fill.classList.contains('has-error')).toBe((props.failedCount ?? 0) > 0);
  });

  it('shows dashes and a disabled start without results, and a negative saving with a hyphen', () => {
    const first = view({});
    expect(first.main).toBe('节省—');
    expect(screen.getByRole('button', { name: '开始压缩' })).toBeDisabled();
    document.body.innerHTML = '';
    const second = view({ totalCount: 1, doneCount: 1, processedCount: 1, totalIn: 1000, totalOut: 1120 });
    expect(second.main).toBe('累计节省— -12%');
    expect(screen.getByRole('button', { name: '重新压缩' })).toBeEnabled();
  });
});

describe('SettingsPanel', () => {
  function panel(stored: Record<string, unknown> = {}, locked = false) {
    const calls = { onChange: vi.fn(), onResize: vi.fn(), onOutput: vi.fn(), onReset: vi.fn(), onOpenSettings: vi.fn(), onAbout: vi.fn(), onCheckUpdate: vi.fn() };
    const options: CompressOptions = mergeStoredOptions(stored);
    render(<SettingsPanel options={options} locked={locked} checkingUpdate={false} version="1.0.6" onPickOutput={() => {}} {...calls} />);
    return calls;
  }

  it('offers the size field instead of the quality controls in target mode', () => {
    panel({ qualityMode: 'target', targetKB: 300000 });
    expect(screen.queryByRole('slider', { name: '质量' })).toBeNull();
    expect(screen.queryByText('无损编码')).toBeNull();
    expect(screen.getByText('目标体积')).toHaveClass('is-active');
    expect(screen.getByRole('spinbutton')).toHaveValue(300000);
  });

  it('sends what is typed, unclamped', () => {
    const { onChange } = panel({ qualityMode: 'target' });
    fireEvent.change(screen.getByRole('spinbutton'), { target: { value: '' } });
    fireEvent.change(screen.getByRole('spinbutton'), { target: { value: '300000' } });
    expect(onChange.mock.calls).toEqual([[{ targetKB: 0 }], [{ targetKB: 300000 }]]);
  });

  it('marks a preset only for its exact quality and hides lossless for JPEG', () => {
    panel({ quality: 77, outputFormat: 'jpeg', qualityMode: 'odd' });
    expect(document.querySelectorAll('.chip.is-active')).toHaveLength(0);
    expect(document.querySelectorAll('.segmented .is-active')).toHaveLength(1); // only the folder choice
    expect(screen.queryByText('无损编码')).toBeNull();
    expect(screen.getByText('JPG 不支持透明背景，透明区域会填充为白色。')).toBeInTheDocument();
    document.body.innerHTML = '';
    panel({ quality: 78 });
    expect(document.querySelector('.chip.is-active')?.textContent).toBe('均衡78');
    expect((screen.getByRole('slider', { name: '质量' }) as HTMLElement).style.getPropertyValue('--fill')).toBe('78%');
  });

  it('appends a token to the template and limits the suffix to 40 characters', () => {
    const { onOutput } = panel();
    fireEvent.click(screen.getByRole('button', { name: '{index}' }));
    expect(onOutput).toHaveBeenCalledWith({ template: '{name}{suffix}{index}' });
    expect(screen.getByPlaceholderText('例如 _min')).toHaveAttribute('maxLength', '40');
  });

  it('shows only the switch while resizing is off', () => {
    panel();
    const group = screen.getByText('尺寸调整').closest('.setting-group') as HTMLElement;
    expect(within(group).getByText('未启用')).toBeInTheDocument();
    expect(within(group).getAllByRole('checkbox')).toHaveLength(1);
    expect(within(group).queryByRole('combobox')).toBeNull();
  });

  it('locks every option but not the footer links while a job runs', () => {
    const calls = panel({ resize: { enabled: true, mode: 'exact' } }, true);
    const scroll = document.querySelector('.settings-scroll') as HTMLElement;
    const foot = document.querySelector('.settings-foot') as HTMLElement;
    const controls = Array.from(scroll.querySelectorAll('button, input, select')).filter((el) => !foot.contains(el));
    expect(controls.length).toBeGreaterThan(20);
    expect(controls.filter((el) => !(el as HTMLButtonElement).disabled)).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: '设置' }));
    fireEvent.click(screen.getByRole('button', { name: '关于 Kestrova' }));
    fireEvent.click(screen.getByRole('button', { name: '检查更新' }));
    expect([calls.onOpenSettings, calls.onAbout, calls.onCheckUpdate].every((fn) => fn.mock.calls.length === 1)).toBe(true);
  });
});

describe('CompareDialog', () => {
  it('shows an entry without a result and closes on Escape and on the backdrop', async () => {
    install(createFakeHost({ files_preview: '' }));
    const onClose = vi.fn();
    render(<CompareDialog entry={fileEntry()} onClose={onClose} onToast={() => {}} />);
    expect(screen.getByText('载入中…')).toBeInTheDocument();
    await act(flush);
    expect(screen.getByText('无法预览')).toBeInTheDocument();
    expect(screen.getByText('压缩完成后可查看对比')).toBeInTheDocument();
    expect(screen.getByText('选择图片后可在这里查看前后对比')).toBeInTheDocument();
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['', '原图位置']);
    fireEvent.click(screen.getByRole('dialog', { name: '对比预览' }));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.click(document.querySelector('.dialog-backdrop') as HTMLElement);
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it.each([
    [1000, 1000, '体积未减小', false],
    [1000, 1100, '体积未减小', true],
    [1000, 250, '节省 75%', false],
  ])('marks a result of %s → %s bytes', (inputSize, outputSize, label, bad) => {
    install(createFakeHost());
    render(<CompareDialog entry={fileEntry({}, { inputSize, outputSize, quality: 0 })} onClose={() => {}} onToast={() => {}} />);
    const badge = document.querySelector('.saving-badge') as HTMLElement;
    expect(badge.textContent).toBe(label);
    expect(badge.classList.contains('is-bad')).toBe(bad);
    expect(screen.queryByText(/^质量/)).toBeNull();
  });

  it('copies the result and reports both outcomes', async () => {
    const host = install(createFakeHost({ clipboard_copy_image: false, files_preview: 'data:image/webp;base64,AA' }));
    const onToast = vi.fn();
    render(<CompareDialog entry={fileEntry({}, { outputPath: '/out/a.jpg' })} onClose={() => {}} onToast={onToast} />);
    await act(flush);
    expect(host.callsOf('files_preview').map((c) => c.args)).toEqual([
      { path: '/p/a.jpg', maxSize: 1400 },
      { path: '/out/a.jpg', maxSize: 1400 },
    ]);
    expect(screen.getByRole('img', { name: '压缩后' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '复制结果' }));
    await act(flush);
    host.replies.clipboard_copy_image = true;
    fireEvent.click(screen.getByRole('button', { name: '复制结果' }));
    await act(flush);
    expect(onToast.mock.calls).toEqual([
      ['复制失败', 'error'],
      ['已复制压缩后的图片', 'ok'],
    ]);
  });
});

describe('TopBar', () => {
  it.each([
    ['light', '切换深色模式', 'dark'],
    ['dark', '跟随系统', 'system'],
    ['system', '切换浅色模式', 'light'],
    ['odd', '切换浅色模式', 'light'],
  ])('in %s mode offers %s', (theme, tip, next) => {
    const onTheme = vi.fn();
    render(<TopBar theme={theme} onTheme={onTheme} />);
    fireEvent.click(screen.getByRole('button', { name: tip }));
    expect(onTheme).toHaveBeenCalledWith(next);
  });
});

describe('update dialogs', () => {
  it.each([
    [{ editionName: '', editionNumber: 0, describe: ' \n ' }, '发现新版本 ', '有可用的新版本，下载后安装即可。'],
    [{ editionName: '', editionNumber: 107, describe: '新功能\n修复' }, '发现新版本 107', '新功能\n修复'],
  ])('titles and notes an offer', (offer, title, notes) => {
    render(<UpdateOfferDialog offer={{ ...noUpdate, hasUpdate: true, ...offer }} onLater={() => {}} onDownload={() => {}} />);
    expect(screen.getByRole('heading').textContent).toBe(title);
    expect(document.querySelector('.update-notes')?.textContent).toBe(notes);
  });

  it('lets an ordinary offer be put off by Escape, backdrop and buttons', () => {
    const onLater = vi.fn();
    render(<UpdateOfferDialog offer={{ ...noUpdate, hasUpdate: true }} onLater={onLater} onDownload={() => {}} />);
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.click(document.querySelector('.dialog-backdrop') as HTMLElement);
    screen.getAllByRole('button', { name: '稍后' }).forEach((b) => fireEvent.click(b));
    expect(onLater).toHaveBeenCalledTimes(4);
  });

  it('offers no way out of a forced offer', () => {
    const onLater = vi.fn();
    render(<UpdateOfferDialog offer={{ ...noUpdate, hasUpdate: true, editionForce: true }} onLater={onLater} onDownload={() => {}} />);
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.click(document.querySelector('.dialog-backdrop') as HTMLElement);
    expect(onLater).not.toHaveBeenCalled();
    expect(screen.queryByRole('button', { name: '稍后' })).toBeNull();
    expect(screen.getByText('此版本需要更新后继续使用')).toBeInTheDocument();
  });

  it.each([
    [{ text: '网络不可用', error: true, version: '' }, '检查更新失败', '网络不可用'],
    [{ text: '当前已是最新版本', error: false, version: '' }, '当前已是最新版本', '当前版本 1.0.0'],
  ])('titles a notice', (notice, title, line) => {
    render(<UpdateNoticeDialog notice={notice} onClose={() => {}} />);
    expect(screen.getByRole('dialog', { name: title })).toBeInTheDocument();
    expect(screen.getByText(line)).toBeInTheDocument();
  });
});

describe('AboutDialog', () => {
  it('opens only addresses on the maker host list', async () => {
    const host = install(createFakeHost({ shell_open_external: true }));
    render(<AboutDialog open version="" checking={false} onCheckUpdate={() => {}} onClose={() => {}} />);
    expect(screen.getByText('版本 1.0.0')).toBeInTheDocument();
    const links = Array.from(document.querySelectorAll('.about-link')) as HTMLElement[];
    expect(links.length).toBeGreaterThan(0);
    links.forEach((link) => fireEvent.click(link));
    await act(flush);
    const urls = host.callsOf('shell_open_external').map((c) => String(c.args?.url));
    expect(urls).toHaveLength(links.length);
    for (const url of urls) {
      const parsed = new URL(url);
      expect(['https:', 'http:']).toContain(parsed.protocol);
      expect(MAKER_HOSTS).toContain(parsed.hostname);
    }
  });
});

describe('Thumbnail', () => {
  it('asks for a 128 px preview once near and shows a cached one at once later', async () => {
    const host = install(createFakeHost({ files_preview: 'data:image/webp;base64,QQ' }));
    const entry = fileEntry({ path: '/p/thumb-cache.jpg' });
    const first = render(<FileRow entry={entry} selected={false} locked={false} onSelect={() => {}} onToggle={() => {}} onRemove={() => {}} />);
    await act(flush);
    expect(host.callsOf('files_preview').map((c) => c.args)).toEqual([{ path: '/p/thumb-cache.jpg', maxSize: 128 }]);
    expect(document.querySelector('.thumb img')?.getAttribute('src')).toBe('data:image/webp;base64,QQ');
    first.unmount();
    render(<FileRow entry={entry} selected={false} locked={false} onSelect={() => {}} onToggle={() => {}} onRemove={() => {}} />);
    expect(document.querySelector('.thumb img')?.getAttribute('src')).toBe('data:image/webp;base64,QQ');
    expect(host.callsOf('files_preview')).toHaveLength(1);
  });

  it('lets go of its picture when the row leaves the page, and only then', async () => {
    install(createFakeHost({ files_preview: 'data:image/webp;base64,Qg' }));
    const entry = fileEntry({ path: '/p/thumb-leaves.jpg' });
    const props = { locked: false, onSelect: () => {}, onToggle: () => {}, onRemove: () => {} };
    const view = render(<FileRow entry={entry} selected={false} {...props} />);
    await act(flush);
    const img = document.querySelector('.thumb img') as HTMLImageElement;
    expect(img.getAttribute('src')).toBe('data:image/webp;base64,Qg');
    // Drawn again (now selected): the same element keeps its picture.
    view.rerender(<FileRow entry={entry} selected {...props} />);
    expect(document.querySelector('.thumb img')).toBe(img);
    expect(img.getAttribute('src')).toBe('data:image/webp;base64,Qg');
    view.unmount();
    expect(img.hasAttribute('src')).toBe(false);
  });

  it('falls back to the first letter when no preview comes', async () => {
    install(createFakeHost({ files_preview: '' }));
    render(<FileRow entry={fileEntry({ path: '/p/empty.jpg', name: 'ñame.jpg' })} selected={false} locked={false} onSelect={() => {}} onToggle={() => {}} onRemove={() => {}} />);
    expect(document.querySelector('.thumb-spinner')).not.toBeNull();
    await act(flush);
    expect(document.querySelector('.thumb-fallback')?.textContent).toBe('Ñ');
  });
});

describe('PreferencesDialog', () => {
  function renderPreferences(props: Partial<PreferencesDialogProps> = {}) {
    render(
      <PreferencesDialog
        open
        theme="light"
        palette="pink"
        preferences={{ contextMenu: false, checkUpdateOnLaunch: true, includeSubfolders: true, openOutputWhenDone: false }}
        concurrency={0}
        onClose={() => {}}
        onTheme={() => {}}
        onPalette={() => {}}
        onPreferences={() => {}}
        onConcurrency={() => {}}
        onContextMenu={async () => null}
        {...props}
      />,
    );
  }

  it('marks no concurrency for a value off the list, and a failed status disables the switch', async () => {
    install(createFakeHost({ context_menu_status: () => Promise.reject(new Error('x')) }));
    const onConcurrency = vi.fn();
    renderPreferences({ palette: 'blue', concurrency: 3, onConcurrency });
    const group = screen.getByRole('group', { name: '同时处理张数' });
    expect(group.querySelectorAll('.is-active')).toHaveLength(0);
    fireEvent.click(within(group).getByRole('button', { name: '4 张' }));
    expect(onConcurrency).toHaveBeenCalledWith(4);
    expect(screen.getByRole('button', { name: /蓝色/ })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByText('读取系统菜单状态…')).toBeInTheDocument();
    await act(flush);
    expect(screen.getByText('暂时无法读取系统菜单状态，请稍后再打开设置。')).toBeInTheDocument();
    expect(screen.getByRole('checkbox', { name: /^右键菜单/ })).toBeDisabled();
  });

  const finderLocation = '在访达中右键图片或文件夹，打开「服务」，选择「用云舟压缩图片」。';
  it.each([
    ['linux', linuxMenuLocation],
    ['darwin', finderLocation],
    [undefined, finderLocation],
  ])('on %s the note under the switch names where the entry is', async (platform, note) => {
    install(createFakeHost({ context_menu_status: { ...menuStatus, location: finderLocation } }));
    renderPreferences({ platform });
    await act(flush);
    expect(document.querySelector('.prefs-note')?.textContent).toBe(note);
  });
});
