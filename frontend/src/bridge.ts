// window.kestrova: the page's one way to the core. Every other piece of the page calls
// the core through this object, never through the shell's host object directly.
import { currentHost, type KestrovaHost, type Remover } from './host';
import type {
  AppInfo,
  CompressOptions,
  ConfirmPayload,
  ContextMenuStatus,
  FileDonePayload,
  FileStartPayload,
  InspectedFile,
  JobDonePayload,
  JobErrorPayload,
  JobFile,
  JobStartReply,
  SettingsPatch,
  UpdateCheckResult,
} from './types';

export type Unsubscribe = () => void;
type Handler<T> = (payload: T) => void;

export interface KestrovaBridge {
  info(): Promise<AppInfo>;
  getSettings(): Promise<Record<string, unknown>>;
  saveSettings(patch: SettingsPatch | Record<string, unknown>): Promise<boolean>;
  pickImages(): Promise<string[]>;
  pickFolder(): Promise<string[]>;
  pickOutputDir(): Promise<string>;
  inspect(paths: string[], recursive?: boolean): Promise<InspectedFile[]>;
  preview(path: string, maxSize?: number): Promise<string>;
  startJob(files: JobFile[], options: CompressOptions, jobId: string): Promise<JobStartReply>;
  cancelJob(): Promise<boolean>;
  showItemInFolder(path: string): Promise<boolean>;
  openPath(path: string): Promise<boolean>;
  copyImageToClipboard(path: string): Promise<boolean>;
  openExternal(url: string): Promise<boolean>;
  checkUpdate(): Promise<UpdateCheckResult>;
  openUpdate(): Promise<boolean>;
  fileExists(path: string): Promise<boolean>;
  confirm(payload: ConfirmPayload): Promise<number>;
  contextMenuStatus(): Promise<ContextMenuStatus>;
  setContextMenu(enabled: boolean): Promise<ContextMenuStatus>;
  pathForFile(file?: unknown): string;
  onFileStart(handler: Handler<FileStartPayload>): Unsubscribe;
  onFileDone(handler: Handler<FileDonePayload>): Unsubscribe;
  onFinished(handler: Handler<JobDonePayload>): Unsubscribe;
  onCancelled(handler: Handler<JobDonePayload>): Unsubscribe;
  onJobError(handler: Handler<JobErrorPayload>): Unsubscribe;
  onMenuAddFiles(handler: Handler<unknown>): Unsubscribe;
  onMenuAddFolder(handler: Handler<unknown>): Unsubscribe;
  onMenuAbout(handler: Handler<unknown>): Unsubscribe;
  onMenuCheckUpdate(handler: Handler<unknown>): Unsubscribe;
  onMenuSettings(handler: Handler<unknown>): Unsubscribe;
  onOpenPaths(handler: Handler<string[]>): Unsubscribe;
  onDragHover(handler: Handler<boolean>): Unsubscribe;
  onDropPaths(handler: Handler<string[]>): Unsubscribe;
}

declare global {
  interface Window {
    kestrova: KestrovaBridge;
  }
}

const noop: Unsubscribe = () => {};

/** Commands go to the host without a host test: outside the host the call simply fails. */
async function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const host = currentHost();
  if (!host) throw new Error(`${cmd}: the page is not running inside Kestrova`);
  const reply = args === undefined ? host.invoke(cmd) : host.invoke(cmd, args);
  return (await reply) as T;
}

/**
 * Shared bookkeeping of one subscription. `establish` asks the host for the listener;
 * the remover it hands back is kept while the subscription is wanted, and called at once
 * when the caller unsubscribed before the host confirmed. `onEstablished` runs only when
 * the listener stands and is still wanted.
 */
function subscribe(
  establish: (host: KestrovaHost) => Promise<Remover>,
  onEstablished?: (stillWanted: () => boolean) => void,
): Unsubscribe {
  const host = currentHost();
  if (!host) return noop;
  let wanted = true;
  let remover: Remover | null = null;
  let pending: Promise<Remover>;
  try {
    pending = establish(host);
  } catch {
    return () => {
      wanted = false;
    };
  }
  Promise.resolve(pending).then(
    (remove) => {
      if (!wanted) {
        remove();
        return;
      }
      remover = remove;
      onEstablished?.(() => wanted);
    },
    () => {
      // A listener that could not be established stays silent.
    },
  );
  return () => {
    wanted = false;
    const remove = remover;
    remover = null;
    remove?.();
  };
}

function onEvent<T>(event: string) {
  return (handler: Handler<T>): Unsubscribe =>
    subscribe((host) => host.listen(event, (payload) => handler(payload as T)));
}

export function createBridge(): KestrovaBridge {
  return {
    info: () => invoke('app_info'),
    getSettings: () => invoke('settings_get'),
    saveSettings: (patch) => invoke('settings_set', { patch }),
    pickImages: () => invoke('dialog_pick_images'),
    pickFolder: () => invoke('dialog_pick_folder'),
    pickOutputDir: () => invoke('dialog_pick_output'),
    inspect: (paths, recursive = true) => invoke('files_inspect', { paths, recursive }),
    preview: (path, maxSize = 1400) => invoke('files_preview', { path, maxSize }),
    startJob: (files, options, jobId) => invoke('job_start', { files, options, jobId }),
    cancelJob: () => invoke('job_cancel'),
    showItemInFolder: (path) => invoke('shell_show_item', { path }),
    openPath: (path) => invoke('shell_open_path', { path }),
    copyImageToClipboard: (path) => invoke('clipboard_copy_image', { path }),
    openExternal: (url) => invoke('shell_open_external', { url }),
    checkUpdate: () => invoke('check_update'),
    openUpdate: () => invoke('open_update'),
    fileExists: (path) => invoke('file_exists', { path }),
    confirm: (payload) => invoke('dialog_confirm', { payload }),
    contextMenuStatus: () => invoke('context_menu_status'),
    setContextMenu: (enabled) => invoke('context_menu_set', { enabled }),
    pathForFile: () => '',
    onFileStart: onEvent<FileStartPayload>('job:file-start'),
    onFileDone: onEvent<FileDonePayload>('job:file-done'),
    onFinished: onEvent<JobDonePayload>('job:finished'),
    onCancelled: onEvent<JobDonePayload>('job:cancelled'),
    onJobError: onEvent<JobErrorPayload>('job:error'),
    onMenuAddFiles: onEvent<unknown>('menu:add-files'),
    onMenuAddFolder: onEvent<unknown>('menu:add-folder'),
    onMenuAbout: onEvent<unknown>('menu:about'),
    onMenuCheckUpdate: onEvent<unknown>('menu:check-update'),
    onMenuSettings: onEvent<unknown>('menu:settings'),
    // Listen first, take the queue second: paths queued before the page was ready are
    // taken here, later ones arrive as events on the listener that already stands.
    onOpenPaths: (handler) =>
      subscribe(
        (host) => host.listen('app:open-paths', (payload) => handler(payload as string[])),
        (stillWanted) => {
          invoke<unknown>('take_pending_paths').then(
            (paths) => {
              if (stillWanted() && Array.isArray(paths) && paths.length > 0) handler(paths as string[]);
            },
            () => {},
          );
        },
      ),
    onDragHover: (handler) =>
      subscribe((host) =>
        host.onDragDrop((event) => {
          if (event.type === 'enter' || event.type === 'over') handler(true);
          else if (event.type === 'leave') handler(false);
        }),
      ),
    onDropPaths: (handler) =>
      subscribe((host) =>
        host.onDragDrop((event) => {
          if (event.type === 'drop') handler(Array.isArray(event.paths) ? event.paths : []);
        }),
      ),
  };
}
