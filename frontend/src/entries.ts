// Pure rules over the list of entries; AppView applies them to its state.
import type { FileEntry, InspectedFile, ProcessResult } from './types';

export interface MergeOutcome {
  entries: FileEntry[];
  added: number;
  skipped: number;
}

/** Appends found files whose path (compared in lower case) is not listed yet. */
export function mergeInspected(list: FileEntry[], found: InspectedFile[]): MergeOutcome {
  const seen = new Set(list.map((entry) => String(entry.path).toLowerCase()));
  const appended: FileEntry[] = [];
  for (const file of found) {
    const key = String(file.path).toLowerCase();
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

const COUNTED_DONE = new Set(['done', 'original', 'size-missed']);

export function computeTotals(list: FileEntry[]): Totals {
  const totals: Totals = { totalIn: 0, totalOut: 0, done: 0, failed: 0 };
  for (const entry of list) {
    const result = entry.result;
    if (result && result.outputSize > 0 && entry.status !== 'cancelled') {
      totals.totalIn += result.inputSize || 0;
      totals.totalOut += result.outputSize || 0;
      if (COUNTED_DONE.has(entry.status)) totals.done += 1;
    }
    if (entry.status === 'error' && result) totals.failed += 1;
  }
  return totals;
}
