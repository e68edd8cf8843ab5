// The page's own copy of the option and preference defaults, and the merge of what the
// settings file holds. Nothing here validates or clamps: the core normalises options.
import type { AppInfo, CompressOptions, Palette, Preferences, ThemeMode } from './types';

export const optionDefaults: CompressOptions = Object.freeze({
  outputFormat: 'auto',
  qualityMode: 'quality',
  quality: 78,
  targetKB: 200,
  lossless: false,
  resize: Object.freeze({
    enabled: false,
    mode: 'longest',
    percent: 100,
    longest: 1920,
    width: 1920,
    height: 1080,
    lockAspect: true,
    noUpscale: true,
  }),
  keepMetadata: false,
  output: Object.freeze({
    mode: 'custom',
    dir: '',
    suffix: '_min',
    template: '{name}{suffix}',
    conflict: 'rename',
    keepStructure: true,
  }),
  onlyIfSmaller: true,
  concurrency: 0,
}) as CompressOptions;

export const preferenceDefaults: Preferences = Object.freeze({
  contextMenu: false,
  checkUpdateOnLaunch: true,
  includeSubfolders: true,
  openOutputWhenDone: false,
}) as Preferences;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Defaults overlaid by the stored options, one level deep for `resize` and `output`. */
export function mergeStoredOptions(stored: unknown): CompressOptions {
  const saved = isRecord(stored) ? stored : {};
  const merged: Record<string, unknown> = { ...optionDefaults, ...saved };
  merged.resize = { ...optionDefaults.resize, ...(isRecord(saved.resize) ? saved.resize : {}) };
  merged.output = { ...optionDefaults.output, ...(isRecord(saved.output) ? saved.output : {}) };
  return merged as CompressOptions;
}

export function mergeStoredPreferences(stored: unknown): Preferences {
  return { ...preferenceDefaults, ...(isRecord(stored) ? stored : {}) } as Preferences;
}

const THEMES: readonly string[] = ['light', 'dark', 'system'];
const PALETTES: readonly string[] = ['pink', 'blue', 'green', 'red', 'yellow', 'system'];

export function normalizeTheme(value: unknown): ThemeMode {
  return typeof value === 'string' && THEMES.includes(value) ? (value as ThemeMode) : 'light';
}

export function normalizePalette(value: unknown): Palette {
  return typeof value === 'string' && PALETTES.includes(value) ? (value as Palette) : 'pink';
}

export function defaultOutputDir(info: Pick<AppInfo, 'pictures'>): string {
  return `${info.pictures}/Kestrova`;
}

/** The defaults again, keeping the chosen output folder. */
export function resetKeepingFolder(current: CompressOptions): CompressOptions {
  return {
    ...optionDefaults,
    resize: { ...optionDefaults.resize },
    output: { ...optionDefaults.output, dir: current.output?.dir ?? '' },
  };
}
