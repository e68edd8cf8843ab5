// Pure rules over the list of entries; AppView applies them to its state.
import type { FileEntry, InspectedFile, ProcessResult } from './types';

export interface MergeOutcome {
  entries: FileEntry[];
  added: number;
  skipped: number;
}

/**
 * A path in its plain form, as the shell compares paths: repeated and trailing separators
 * dropped, "." segments removed, ".." taking away the segment before it (never above the root).
 * Links are not consulted.
 */
export function normalPath(path: string): string {
  const absolute = path.startsWith('/');
  const parts: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') parts.pop();
    else parts.push(part);
  }
  return (absolute ? '/' : '') + parts.join('/');
}

/**
 * What tells two listed files apart. Where disks ignore letter case (macOS) the path in lower
 * case, so A.JPG is photo a.jpg listed again; elsewhere (Linux) Photo.jpg and photo.jpg are two
 * files side by side, and only the plain form of the path counts, letter for letter.
 */
export function pathIdentity(path: string, caseBlind: boolean): string {
  return caseBlind ? path.toLowerCase() : normalPath(path);
}

/** Whether the platform's disks ignore letter case in file names (`platform` of app_info). */
export const caseBlindPaths = (platform: string | undefined): boolean => platform === 'darwin';

/** Appends found files whose path (compared by `pathIdentity`) is not listed yet. */
export function mergeInspected(list: FileEntry[], found: InspectedFile[], caseBlind = false): MergeOutcome {
  const seen = new Set(list.map((entry) => pathIdentity(String(entry.path), caseBlind)));
  const appended: FileEntry[] = [];
  for (const file of found) {
    const key = pathIdentity(String(file.path), caseBlind);
    if (seen.has(key)) continue;
    seen.add(key);
    const enabled = file.supported === true && !file.error;
    const { result: _ignored, ...fields } = file as InspectedFile & { result?: unknown };
    appended.push({ ...fields, enabled, status: enabled ? 'idle' : 'error' });
  }
  return {
    entries: appended.length > 0 ? [...list, ...appended] : list,
    added: appended.length,
    skipped: found.length - appended.length,
  };
}

/**
 * The given paths that the inspection answered nothing for: neither the file itself nor an image
 * inside it as a folder. These are files that are not images to add (or folders without one).
 */
export function unansweredPaths(given: string[], found: InspectedFile[]): string[] {
  const answered = found.map((file) => normalPath(String(file.path)));
  return given.filter((path) => {
    const plain = normalPath(path);
    const inside = plain.endsWith('/') ? plain : `${plain}/`;
    return !answered.some((file) => file === plain || file.startsWith(inside));
  });
}

/** The names of left-out paths for a notice: the first three, then how many there are. */
export function leftOutNames(paths: string[]): string {
  const names = paths.map((path) => normalPath(path).split('/').pop() || path);
  const shown = names.slice(0, 3).join('、');
  return names.length > 3 ? `${shown} 等 ${names.length} 个` : shown;
}

function withResult(entry: FileEntry, result: ProcessResult): FileEntry {
  return { ...entry, status: result.status, result, error: result.ok ? '' : result.message ?? '' };
}

/** A job's per-file event, as the page keeps it until the next frame applies it. */
export type FileEvent = { kind: 'start'; id: string } | { kind: 'done'; result: ProcessResult };

/**
 * Applies a run of file events in the order they arrived, in one pass over the list: an
 * entry named by several of them ends as the last one leaves it, and every entry that no
 * event names stays the same record.
 */
export function applyFileEvents(list: FileEntry[], events: FileEvent[]): FileEntry[] {
  const byId = new Map<string, FileEvent[]>();
  for (const event of events) {
    const id = event.kind === 'start' ? event.id : event.result.id;
    const own = byId.get(id);
    if (own) own.push(event);
    else byId.set(id, [event]);
  }
  if (byId.size === 0) return list;
  let changed = false;
  const next = list.map((entry) => {
    const own = byId.get(entry.id);
    if (!own) return entry;
    changed = true;
    return own.reduce<FileEntry>((current, event) => (event.kind === 'start' ? { ...current, status: 'running' } : withResult(current, event.result)), entry);
  });
  return changed ? next : list;
}

/** Each entry for which the list holds a result takes it; the others stay the same records. */
export function applyResults(list: FileEntry[], results: ProcessResult[]): FileEntry[] {
  const byId = new Map<string, ProcessResult>();
  for (const result of results) byId.set(result.id, result);
  let changed = false;
  const next = list.map((entry) => {
    const result = byId.get(entry.id);
    if (!result) return entry;
    changed = true;
    return withResult(entry, result);
  });
  return changed ? next : list;
}

/**
 * Readies the chosen entries for a new job: waiting, without an earlier result or error. An
 * entry already in that state keeps its record: starting a job on a fresh list of thousands
 * builds no new records.
 */
export function resetForJob(list: FileEntry[], chosen: ReadonlySet<string>): FileEntry[] {
  return list.map((entry) => {
    if (!chosen.has(entry.id)) return entry;
    if (entry.status === 'idle' && entry.result === undefined && !entry.error) return entry;
    const { result: _dropped, ...rest } = entry;
    return { ...rest, status: 'idle', error: '' };
  });
}

export function isSelectable(entry: FileEntry): boolean {
  return entry.enabled === true && entry.supported === true;
}

export function countChecked(list: FileEntry[]): number {
  return list.reduce((count, entry) => count + (isSelectable(entry) ? 1 : 0), 0);
}

export interface Totals {
  totalIn: number;
  totalOut: number;
  done: number;
  failed: number;
}

/**
 * The statuses of a file whose output was written or kept. Only these count as compressed: a
 * skipped file carries its size as input and 0 as output, and a failed copy of a kept original
 * carries its size as both, yet neither has an output to show for it.
 */
const WRITTEN_OR_KEPT: ReadonlySet<string> = new Set(['done', 'original', 'size-missed']);

export const writtenOrKept = (status: unknown): boolean => typeof status === 'string' && WRITTEN_OR_KEPT.has(status);

export function computeTotals(list: FileEntry[]): Totals {
  const totals: Totals = { totalIn: 0, totalOut: 0, done: 0, failed: 0 };
  for (const entry of list) {
    const result = entry.result;
    if (result && result.outputSize > 0 && writtenOrKept(entry.status)) {
      totals.totalIn += result.inputSize || 0;
      totals.totalOut += result.outputSize || 0;
      totals.done += 1;
    }
    if (entry.status === 'error' && result) totals.failed += 1;
  }
  return totals;
}
