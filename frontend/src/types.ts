// Records exchanged with the core, as the page reads and writes them.

export type FormatName = string;

export interface InspectedFile {
  id: string;
  path: string;
  rootDir: string;
  name: string;
  dir: string;
  size: number;
  width: number;
  height: number;
  format: FormatName;
  supported: boolean;
  error: string;
  pages: number;
  hasAlpha: boolean;
}

export type ProcessStatus = 'done' | 'size-missed' | 'original' | 'skipped' | 'error' | 'cancelled';
export type EntryStatus = 'idle' | 'running' | ProcessStatus;

export interface ProcessResult {
  id: string;
  path: string;
  ok: boolean;
  status: ProcessStatus;
  message: string;
  outputPath: string;
  inputSize: number;
  outputSize: number;
  width: number;
  height: number;
  sourceWidth: number;
  sourceHeight: number;
  format: string;
  quality: number;
  durationMs: number;
}

export interface FileEntry extends InspectedFile {
  enabled: boolean;
  status: EntryStatus;
  result?: ProcessResult;
}

export interface JobFile {
  id: string;
  path: string;
  rootDir: string;
  size: number;
  width: number;
  height: number;
}

export interface ResizeOptions {
  enabled: boolean;
  mode: string;
  percent: number;
  longest: number;
  width: number;
  height: number;
  lockAspect: boolean;
  noUpscale: boolean;
  [key: string]: unknown;
}

export interface OutputOptions {
  mode: string;
  dir: string;
  suffix: string;
  template: string;
  conflict: string;
  keepStructure: boolean;
  [key: string]: unknown;
}

/** The job options exactly as the user set them; unknown keys are kept and sent along. */
export interface CompressOptions {
  outputFormat: string;
  qualityMode: string;
  quality: number;
  targetKB: number;
  lossless: boolean;
  resize: ResizeOptions;
  keepMetadata: boolean;
  output: OutputOptions;
  onlyIfSmaller: boolean;
  concurrency: number;
  [key: string]: unknown;
}

export interface Preferences {
  contextMenu: boolean;
  checkUpdateOnLaunch: boolean;
  includeSubfolders: boolean;
  openOutputWhenDone: boolean;
  [key: string]: unknown;
}

export type ThemeMode = 'light' | 'dark' | 'system';
export type Palette = 'pink' | 'blue' | 'green' | 'red' | 'yellow' | 'system';

export interface SettingsPatch {
  options: CompressOptions;
  theme: ThemeMode;
  palette: Palette;
  preferences: Preferences;
}

export interface AppInfo {
  version: string;
  platform: string;
  arch: string;
  pictures: string;
  documents: string;
  cpus: number;
}

export interface ConfirmPayload {
  title?: string;
  message?: string;
  detail?: string;
  type?: string;
  buttons?: string[];
}

export interface UpdateCheckResult {
  ok: boolean;
  hasUpdate: boolean;
  message: string;
  editionName: string;
  editionNumber: number;
  describe: string;
  editionForce: boolean;
  currentNumber: number;
  versionName: string;
}

export interface ContextMenuStatus {
  ok: boolean;
  supported: boolean;
  installed: boolean;
  label: string;
  location: string;
  message: string;
}

export type JobStartReply = { ok: true; jobId: string } | { ok: false; message: string };

export interface FileStartPayload {
  jobId: string;
  id: string;
}

export interface FileDonePayload {
  jobId: string;
  result: ProcessResult;
}

export interface JobDonePayload {
  jobId: string;
  results: ProcessResult[];
  durationMs: number;
}

export interface JobErrorPayload {
  jobId: string;
  message: string;
}

export interface JobProgress {
  running: boolean;
  cancelling: boolean;
  cancelled: boolean;
  total: number;
  processed: number;
  failed: number;
}

export type ToastTone = 'ok' | 'error';

export interface ToastMessage {
  id: number;
  text: string;
  tone: ToastTone;
}

export interface UpdateNotice {
  text: string;
  error: boolean;
  version: string;
}
