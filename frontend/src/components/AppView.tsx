import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { applyAppearance, watchSystemScheme } from '../appearance';
import { applyFileEvents, applyResults, caseBlindPaths, computeTotals, countChecked, isSelectable, leftOutNames, mergeInspected, resetForJob, unansweredPaths, writtenOrKept, type FileEvent } from '../entries';
import { formatSize, parentFolder } from '../format';
import { createFrameBatch } from '../frameBatch';
import { releaseMemory } from '../host';
import { useStateCell } from '../hooks';
import { thumbnails } from '../thumbnails';
import {
  defaultOutputDir,
  mergeStoredOptions,
  mergeStoredPreferences,
  normalizePalette,
  normalizeTheme,
  optionDefaults,
  preferenceDefaults,
  resetKeepingFolder,
} from '../options';
import type {
  AppInfo,
  CompressOptions,
  ContextMenuStatus,
  FileDonePayload,
  FileEntry,
  FileStartPayload,
  JobDonePayload,
  JobErrorPayload,
  JobFile,
  JobProgress,
  JobStartReply,
  OutputOptions,
  Palette,
  Preferences,
  ProcessResult,
  ResizeOptions,
  ThemeMode,
  ToastMessage,
  ToastTone,
  UpdateCheckResult,
  UpdateNotice,
} from '../types';
import AboutDialog from './AboutDialog';
import CompareDialog from './CompareDialog';
import DropOverlay from './DropOverlay';
import DropZone from './DropZone';
import FileTable from './FileTable';
import ListToolbar from './ListToolbar';
import PreferencesDialog from './PreferencesDialog';
import SettingsPanel from './SettingsPanel';
import SummaryBar from './SummaryBar';
import Toast from './Toast';
import TopBar from './TopBar';
import UpdateNoticeDialog from './UpdateNoticeDialog';
import UpdateOfferDialog from './UpdateOfferDialog';

export const TOAST_MS = 4200;
export const SAVE_DELAY_MS = 500;

const idleProgress: JobProgress = { running: false, cancelling: false, cancelled: false, total: 0, processed: 0, failed: 0 };

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const resultsOf = (payload: JobDonePayload): ProcessResult[] =>
  Array.isArray(payload?.results) ? (payload.results as unknown[]).filter((r): r is ProcessResult => isRecord(r)) : [];

export default function AppView() {
  const bridge = window.kestrova;

  const [entries, updateEntries, entriesRef] = useStateCell<FileEntry[]>([]);
  const [options, updateOptions, optionsRef] = useStateCell<CompressOptions>(optionDefaults);
  const [preferences, updatePreferences, latestPreferences] = useStateCell<Preferences>(preferenceDefaults);
  const [progress, setProgressCell, progressRef] = useStateCell<JobProgress>(idleProgress);
  const [reading, setReading, readingRef] = useStateCell(false);
  const [theme, setTheme] = useState<ThemeMode>('light');
  const [palette, setPalette] = useState<Palette>('pink');
  const [appInfo, setAppInfo] = useState<AppInfo | null>(null);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [preferencesOpen, setPreferencesOpen] = useState(false);
  const [checking, setChecking] = useState(false);
  const [offer, setOffer] = useState<UpdateCheckResult | null>(null);
  const [notice, setNotice] = useState<UpdateNotice | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [dragHover, setDragHover] = useState(false);
  const [selectedId, setSelectedId, selectedRef] = useStateCell<string | null>(null);
  const [lastOutputDir, setLastOutputDir] = useState('');
  const [scrollToken, setScrollToken] = useState(0);
  const [toast, setToast] = useState<ToastMessage | null>(null);

  const runningRef = useRef(false);
  const currentJobId = useRef<string | null>(null);
  const manualCheckBusy = useRef(false);
  const dropZoneRef = useRef<HTMLDivElement>(null);
  // After a failed start-up load the page holds defaults, not the user's settings:
  // saving them would overwrite the stored settings, so nothing is saved then.
  const loadFailed = useRef(false);

  /** Progress changes keep the running reference equal to the running flag. */
  const updateProgress = useCallback(
    (next: JobProgress | ((previous: JobProgress) => JobProgress)) => {
      const value = setProgressCell(next);
      runningRef.current = value.running;
      return value;
    },
    [setProgressCell],
  );

  // File events of a running job are applied once per frame: a run of them is one update of
  // the list (only the entries they name change) and one of the progress counts.
  const [fileEvents] = useState(() =>
    createFrameBatch<FileEvent>((events, atFrame) => {
      const apply = () => {
        updateEntries((list) => applyFileEvents(list, events));
        let processed = 0;
        let failed = 0;
        for (const event of events) {
          if (event.kind !== 'done') continue;
          processed += 1;
          if (event.result.ok !== true) failed += 1;
        }
        if (processed > 0) {
          updateProgress((previous) => ({ ...previous, processed: previous.processed + processed, failed: previous.failed + failed }));
        }
      };
      // At a frame the counts are drawn in that very frame, not one later.
      if (atFrame) flushSync(apply);
      else apply();
    }),
  );
  useEffect(() => () => fileEvents.stop(), [fileEvents]);

  const notify = useCallback((text: string, tone: ToastTone = 'ok') => {
    setToast({ id: Date.now(), text, tone });
  }, []);

  // Every toast, even one with the same text, gets its own 4200 ms.
  useEffect(() => {
    if (!toast) return undefined;
    const timer = setTimeout(() => setToast(null), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  // ---- adding paths -------------------------------------------------------------------

  const addPaths = async (paths: unknown, fromOutside = false) => {
    const kept = Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string' && p.trim() !== '') : [];
    if (kept.length === 0) return;
    setReading(true);
    try {
      const recursive = latestPreferences.current.includeSubfolders;
      const found = await bridge.inspect(kept, typeof recursive === 'boolean' ? recursive : true);
      if (!Array.isArray(found)) throw new Error('unreadable inspection answer');
      // Files the desktop handed over that are not images to add are named, not dropped unseen.
      const leftOut = fromOutside ? unansweredPaths(kept, found) : [];
      const leftOutNote = leftOut.length > 0 ? `；未加入：${leftOutNames(leftOut)}` : '';
      if (found.length === 0) {
        notify(leftOut.length > 0 ? `没有找到可处理的图片：${leftOutNames(leftOut)}` : '没有找到可处理的图片', 'error');
        return;
      }
      let added = 0;
      let skipped = 0;
      const caseBlind = caseBlindPaths(appInfo?.platform);
      updateEntries((list) => {
        const outcome = mergeInspected(list, found, caseBlind);
        added = outcome.added;
        skipped = outcome.skipped;
        return outcome.entries;
      });
      if (fromOutside) {
        const tone = leftOut.length > 0 ? 'error' : 'ok';
        if (added > 0) {
          notify((skipped > 0 ? `已加入 ${added} 张，${skipped} 张已在列表中` : `已加入 ${added} 张图片`) + leftOutNote, tone);
          setScrollToken((token) => token + 1);
        } else {
          notify(`这些图片已经在列表中${leftOutNote}`, tone);
        }
      }
    } catch {
      notify('读取文件失败', 'error');
    } finally {
      setReading(false);
    }
  };

  const pickAndAdd = async (pick: () => Promise<string[]>) => {
    if (runningRef.current) return;
    let paths: unknown;
    try {
      paths = await pick();
    } catch {
      return;
    }
    await addPaths(paths);
  };
  const pickAndAddImages = () => void pickAndAdd(() => bridge.pickImages());
  const pickAndAddFolder = () => void pickAndAdd(() => bridge.pickFolder());

  // ---- job ----------------------------------------------------------------------------

  const startProcessing = async () => {
    if (progressRef.current.running || readingRef.current) return;
    const selection = entriesRef.current.filter(isSelectable);
    if (selection.length === 0) {
      notify('请先添加或勾选要处理的图片', 'error');
      return;
    }
    const output = optionsRef.current.output;
    if (output?.mode === 'custom' && !output.dir) {
      notify('请先选择输出文件夹', 'error');
      return;
    }
    const chosen = new Set(selection.map((entry) => entry.id));
    updateEntries((list) => resetForJob(list, chosen));
    const jobId = `job-${Date.now()}`;
    currentJobId.current = jobId;
    runningRef.current = true;
    updateProgress({ running: true, cancelling: false, cancelled: false, total: selection.length, processed: 0, failed: 0 });
    setLastOutputDir('');
    const files: JobFile[] = selection.map(({ id, path, rootDir, size, width, height }) => ({ id, path, rootDir, size, width, height }));

    let reply: JobStartReply | null = null;
    try {
      reply = await bridge.startJob(files, optionsRef.current, jobId);
    } catch {
      // A start that failed outright must not leave the page counting a job that never ran.
      reply = null;
    }
    if (reply && reply.ok === true) return;
    if (currentJobId.current !== jobId) return;
    runningRef.current = false;
    currentJobId.current = null;
    updateProgress((previous) => ({ ...previous, running: false }));
    const message = reply && reply.ok === false && typeof reply.message === 'string' ? reply.message : '';
    notify(message || '无法开始处理', 'error');
  };

  const cancelProcessing = () => {
    if (!progressRef.current.running) return;
    updateProgress((previous) => ({ ...previous, cancelling: true }));
    bridge.cancelJob().catch(() => {});
  };

  const onFileStart = (payload: FileStartPayload) => {
    if (!runningRef.current || payload?.jobId !== currentJobId.current) return;
    fileEvents.push({ kind: 'start', id: payload.id });
  };

  const onFileDone = (payload: FileDonePayload) => {
    if (!runningRef.current || payload?.jobId !== currentJobId.current || !isRecord(payload.result)) return;
    fileEvents.push({ kind: 'done', result: payload.result });
  };

  const onFinished = (payload: JobDonePayload) => {
    if (payload?.jobId !== currentJobId.current) return;
    fileEvents.flush();
    const results = resultsOf(payload);
    runningRef.current = false;
    updateEntries((list) => applyResults(list, results));
    updateProgress((previous) => ({ ...previous, running: false, cancelling: false, cancelled: false, processed: results.length }));

    // Only outputs written or kept count as compressed; a file skipped for its taken name is told apart.
    const written = results.filter((result) => result.ok === true && writtenOrKept(result.status));
    const skipped = results.filter((result) => result.ok === true && result.status === 'skipped').length;
    const inputTotal = written.reduce((sum, result) => sum + (Number(result.inputSize) || 0), 0);
    const outputTotal = written.reduce((sum, result) => sum + (Number(result.outputSize) || 0), 0);
    const firstOutput = written.find((result) => typeof result.outputPath === 'string' && result.outputPath !== '');
    if (firstOutput) {
      const folder = parentFolder(firstOutput.outputPath);
      setLastOutputDir(folder);
      if (latestPreferences.current.openOutputWhenDone === true) bridge.openPath(folder).catch(() => {});
    }
    const tail = inputTotal > 0 ? `，共 ${formatSize(Math.max(0, inputTotal - outputTotal))}` : '';
    const failed = results.filter((result) => result.ok !== true).length;
    const failedNote = failed > 0 ? `，${failed} 张失败` : '';
    const skippedNote = skipped > 0 ? `，跳过 ${skipped} 张` : '';
    notify(`完成 ${written.length} 张${failedNote}${skippedNote}${tail}`, failed > 0 ? 'error' : 'ok');
  };

  const onCancelled = (payload: JobDonePayload) => {
    if (payload?.jobId !== currentJobId.current) return;
    fileEvents.flush();
    const results = resultsOf(payload);
    runningRef.current = false;
    updateEntries((list) => applyResults(list, results));
    updateProgress((previous) => ({
      ...previous,
      running: false,
      cancelling: false,
      cancelled: true,
      processed: results.filter((result) => result.status !== 'cancelled').length,
    }));
    notify('已取消，已完成的结果均已保存');
  };

  const onJobError = (payload: JobErrorPayload) => {
    if (payload?.jobId !== currentJobId.current) return;
    fileEvents.flush();
    runningRef.current = false;
    updateProgress((previous) => ({ ...previous, running: false, cancelling: false }));
    notify((typeof payload.message === 'string' && payload.message) || '处理失败', 'error');
  };

  // ---- list actions -------------------------------------------------------------------

  const onSelect = useCallback((entry: FileEntry) => setSelectedId(entry.id), [setSelectedId]);

  const toggleEntry = useCallback(
    (id: string) => updateEntries((list) => list.map((entry) => (entry.id === id ? { ...entry, enabled: !entry.enabled } : entry))),
    [updateEntries],
  );

  const removeEntry = useCallback(
    (id: string) => {
      const removed = entriesRef.current.filter((entry) => entry.id === id).map((entry) => entry.path);
      updateEntries((list) => list.filter((entry) => entry.id !== id));
      // A file that leaves the list takes its thumbnail out of the cache with it.
      thumbnails.forget(removed);
      if (selectedRef.current === id) setSelectedId(null);
    },
    [updateEntries, entriesRef, selectedRef, setSelectedId],
  );

  const clearList = async () => {
    const count = entriesRef.current.length;
    if (count === 0 || runningRef.current) return;
    let answer: unknown;
    try {
      answer = await bridge.confirm({
        type: 'question',
        title: '清空列表',
        message: `确定移除列表中的 ${count} 张图片吗？`,
        detail: '只是从列表移除，不会删除任何文件。',
        buttons: ['清空列表', '取消'],
      });
    } catch {
      return;
    }
    if (answer !== 0) return;
    const removed = entriesRef.current.map((entry) => entry.path);
    // The 清空 button goes with the list: the focus goes to the drop zone that takes its place.
    flushSync(() => {
      updateEntries([]);
      setSelectedId(null);
      setLastOutputDir('');
      updateProgress(idleProgress);
    });
    dropZoneRef.current?.focus({ preventScroll: true });
    thumbnails.forget(removed);
    // The rows, their pictures and the cache go as this renders; the process keeps their memory
    // until it is told to look.
    releaseMemory();
  };

  // ---- options, updates, preferences --------------------------------------------------

  const patchOptions = (patch: Partial<CompressOptions>) => updateOptions((current) => ({ ...current, ...patch }));
  const patchResize = (patch: Partial<ResizeOptions>) =>
    updateOptions((current) => ({ ...current, resize: { ...current.resize, ...patch } }));
  const patchOutput = (patch: Partial<OutputOptions>) =>
    updateOptions((current) => ({ ...current, output: { ...current.output, ...patch } }));

  const pickOutputFolder = async () => {
    let dir: unknown = '';
    try {
      dir = await bridge.pickOutputDir();
    } catch {
      return;
    }
    if (typeof dir === 'string' && dir !== '') patchOutput({ dir, mode: 'custom' });
  };

  const resetOptions = () => {
    updateOptions((current) => resetKeepingFolder(current));
    notify('已恢复默认设置');
  };

  const runUpdateCheck = async (manual: boolean) => {
    if (manual) {
      if (manualCheckBusy.current) return;
      manualCheckBusy.current = true;
      setChecking(true);
    }
    try {
      const result = await bridge.checkUpdate();
      if (!isRecord(result)) throw new Error('unreadable update answer');
      if (result.hasUpdate === true) {
        setAboutOpen(false);
        setOffer(result);
      } else if (manual) {
        setAboutOpen(false);
        const fallback = result.ok === true ? '当前已是最新版本' : '检查更新失败，请稍后再试';
        setNotice({
          text: (typeof result.message === 'string' && result.message) || fallback,
          error: result.ok !== true,
          version: typeof result.versionName === 'string' ? result.versionName : '',
        });
      }
    } catch {
      if (manual) {
        setAboutOpen(false);
        setNotice({ text: '检查更新失败，请稍后再试', error: true, version: '' });
      }
    } finally {
      if (manual) {
        manualCheckBusy.current = false;
        setChecking(false);
      }
    }
  };

  const openDownload = async () => {
    try {
      const opened = await bridge.openUpdate();
      if (opened !== true) {
        notify('无法打开下载地址', 'error');
        return;
      }
      setOffer((shown) => (shown && shown.editionForce === true ? shown : null));
      notify('已在浏览器中打开下载页面');
    } catch {
      notify('无法打开下载地址', 'error');
    }
  };

  const patchPreferences = (patch: Partial<Preferences>) => updatePreferences((current) => ({ ...current, ...patch }));

  const switchContextMenu = async (wanted: boolean): Promise<ContextMenuStatus | null> => {
    patchPreferences({ contextMenu: wanted });
    try {
      const status = await bridge.setContextMenu(wanted);
      if (!isRecord(status)) throw new Error('unreadable status');
      patchPreferences({ contextMenu: status.installed });
      if (status.ok === true) {
        notify(status.message || (status.installed ? '已添加系统右键菜单' : '已移除系统右键菜单'));
      } else {
        notify(status.message || '无法修改右键菜单', 'error');
      }
      return status;
    } catch {
      patchPreferences({ contextMenu: !wanted });
      notify('无法修改右键菜单', 'error');
      return null;
    }
  };

  // ---- start-up, subscriptions, saving, appearance -------------------------------------

  // Handlers registered once read the flows of the latest render through this cell.
  const flows = useRef({ addPaths, pickAndAddImages, pickAndAddFolder, runUpdateCheck, onFileStart, onFileDone, onFinished, onCancelled, onJobError });
  flows.current = { addPaths, pickAndAddImages, pickAndAddFolder, runUpdateCheck, onFileStart, onFileDone, onFinished, onCancelled, onJobError };

  useEffect(() => {
    let alive = true;
    Promise.all([bridge.info(), bridge.getSettings()])
      .then(([info, settings]) => {
        if (!alive) return;
        if (!isRecord(info) || !isRecord(settings)) throw new Error('unreadable start-up answer');
        const merged = mergeStoredOptions(settings.options);
        const dir = merged.output.dir;
        if ((dir === '' || dir == null) && typeof info.pictures === 'string') {
          merged.output = { ...merged.output, dir: defaultOutputDir(info) };
        }
        setAppInfo(info);
        updateOptions(merged);
        updatePreferences(mergeStoredPreferences(settings.preferences));
        setTheme(normalizeTheme(settings.theme));
        setPalette(normalizePalette(settings.palette));
      })
      .catch(() => {
        if (!alive) return;
        loadFailed.current = true;
        notify('初始化失败，请重启应用', 'error');
      })
      .finally(() => {
        if (alive) setLoaded(true);
      });
    return () => {
      alive = false;
    };
    // Start-up runs once, when the view is first shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const f = flows;
    const unsubscribes = [
      bridge.onFileStart((payload) => f.current.onFileStart(payload)),
      bridge.onFileDone((payload) => f.current.onFileDone(payload)),
      bridge.onFinished((payload) => f.current.onFinished(payload)),
      bridge.onCancelled((payload) => f.current.onCancelled(payload)),
      bridge.onJobError((payload) => f.current.onJobError(payload)),
      bridge.onMenuAddFiles(() => f.current.pickAndAddImages()),
      bridge.onMenuAddFolder(() => f.current.pickAndAddFolder()),
      bridge.onMenuAbout(() => setAboutOpen(true)),
      bridge.onMenuCheckUpdate(() => void f.current.runUpdateCheck(true)),
      bridge.onMenuSettings(() => setPreferencesOpen(true)),
      bridge.onOpenPaths((paths) => void f.current.addPaths(paths, true)),
      bridge.onDragHover((hover) => setDragHover(hover === true)),
      bridge.onDropPaths((paths) => {
        setDragHover(false);
        void f.current.addPaths(paths);
      }),
    ];
    return () => unsubscribes.forEach((unsubscribe) => unsubscribe());
  }, [bridge]);

  useEffect(() => {
    if (!loaded || loadFailed.current) return undefined;
    const timer = setTimeout(() => {
      bridge.saveSettings({ options, theme, palette, preferences }).catch(() => {});
    }, SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [bridge, loaded, options, theme, palette, preferences]);

  useEffect(() => {
    applyAppearance(theme, palette);
    if (theme !== 'system') return undefined;
    return watchSystemScheme(() => applyAppearance('system', palette));
  }, [theme, palette]);

  const checkOnLaunch = preferences.checkUpdateOnLaunch === true;
  useEffect(() => {
    if (loaded && checkOnLaunch) void flows.current.runUpdateCheck(false);
  }, [loaded, checkOnLaunch]);

  // ---- derived values and view --------------------------------------------------------

  const checkedCount = useMemo(() => countChecked(entries), [entries]);
  const totals = useMemo(() => computeTotals(entries), [entries]);
  const selectedEntry = useMemo(() => entries.find((entry) => entry.id === selectedId) ?? null, [entries, selectedId]);
  const locked = progress.running;
  const version = appInfo?.version || '1.0.0';

  return (
    <div className="app">
      <TopBar theme={theme} onTheme={setTheme} />
      <div className="workspace">
        {/* Where the focus rests when a dialog closes and no control is to have it: it answers no key. */}
        <main className="main" tabIndex={-1}>
          {entries.length === 0 ? (
            <DropZone ref={dropZoneRef} reading={reading} onPickImages={pickAndAddImages} onPickFolder={pickAndAddFolder} />
          ) : (
            <>
              <ListToolbar
                count={entries.length}
                checkedCount={checkedCount}
                reading={reading}
                running={progress.running}
                onPickImages={pickAndAddImages}
                onPickFolder={pickAndAddFolder}
                onClear={() => void clearList()}
              />
              <FileTable
                entries={entries}
                selectedId={selectedId}
                locked={locked}
                scrollToken={scrollToken}
                onSelect={onSelect}
                onToggle={toggleEntry}
                onRemove={removeEntry}
              />
            </>
          )}
        </main>
        <SettingsPanel
          options={options}
          locked={locked}
          checkingUpdate={checking}
          version={version}
          onChange={patchOptions}
          onResize={patchResize}
          onOutput={patchOutput}
          onPickOutput={() => void pickOutputFolder()}
          onReset={resetOptions}
          onOpenSettings={() => setPreferencesOpen(true)}
          onAbout={() => setAboutOpen(true)}
          onCheckUpdate={() => void runUpdateCheck(true)}
        />
      </div>
      <SummaryBar
        totalCount={progress.running ? progress.total : checkedCount}
        doneCount={totals.done}
        failedCount={progress.running ? progress.failed : totals.failed}
        processedCount={progress.running ? progress.processed : totals.done + totals.failed}
        totalIn={totals.totalIn}
        totalOut={totals.totalOut}
        running={progress.running}
        cancelling={progress.cancelling}
        cancelled={progress.cancelled}
        lastOutputDir={lastOutputDir}
        onStart={() => void startProcessing()}
        onCancel={cancelProcessing}
        onOpenOutput={() => {
          bridge.openPath(lastOutputDir).catch(() => {});
        }}
      />
      <DropOverlay visible={dragHover} />
      <CompareDialog entry={selectedEntry} onClose={() => setSelectedId(null)} onToast={notify} />
      <AboutDialog open={aboutOpen} version={version} checking={checking} onCheckUpdate={() => void runUpdateCheck(true)} onClose={() => setAboutOpen(false)} />
      <PreferencesDialog
        open={preferencesOpen}
        theme={theme}
        palette={palette}
        preferences={preferences}
        concurrency={options.concurrency}
        onClose={() => setPreferencesOpen(false)}
        onTheme={setTheme}
        onPalette={setPalette}
        onPreferences={patchPreferences}
        onConcurrency={(concurrency) => patchOptions({ concurrency })}
        onContextMenu={switchContextMenu}
        platform={appInfo?.platform}
      />
      <UpdateOfferDialog offer={offer} onLater={() => setOffer(null)} onDownload={() => void openDownload()} />
      <UpdateNoticeDialog notice={notice} onClose={() => setNotice(null)} />
      <Toast toast={selectedEntry ? null : toast} />
    </div>
  );
}
