import { describe, expect, it } from 'vitest';
import { applyResults, computeTotals, leftOutNames, mergeInspected, normalPath, resetForJob, unansweredPaths } from '../../src/entries';
import type { FileEntry, ProcessResult } from '../../src/types';
import { inspected } from './fixtures';

function entry(id: string, status: FileEntry['status'], result?: Partial<ProcessResult>): FileEntry {
  return {
    ...inspected(`/p/${id}.jpg`, { id }),
    enabled: true,
    status,
    ...(result ? { result: { id, ok: true, status: 'done', message: '', outputPath: '', inputSize: 0, outputSize: 0, ...result } as ProcessResult } : {}),
  };
}

describe('mergeInspected', () => {
  it('where disks ignore letter case, skips paths already listed in any letter case and counts duplicates within one answer', () => {
    const first = mergeInspected([], [inspected('/p/Straße.JPG')], true);
    const second = mergeInspected(
      first.entries,
      [inspected('/p/STRASSE.jpg'), inspected('/p/straße.jpg'), inspected('/p/new.png'), inspected('/p/NEW.png')],
      true,
    );
    expect(second.added).toBe(2);
    expect(second.skipped).toBe(2);
    expect(second.entries.map((e) => e.path)).toEqual(['/p/Straße.JPG', '/p/STRASSE.jpg', '/p/new.png']);
  });

  it('elsewhere, lists case twins as the two files they are and knows one file under another spelling', () => {
    const first = mergeInspected([], [inspected('/p/Photo.jpg')]);
    const second = mergeInspected(first.entries, [
      inspected('/p/photo.jpg'),
      inspected('/p/PHOTO.JPG'),
      inspected('/p/./Photo.jpg'),
      inspected('/p//sub/../photo.jpg'),
      inspected('/p/photo.jpg/'),
    ]);
    expect(second.entries.map((e) => e.path)).toEqual(['/p/Photo.jpg', '/p/photo.jpg', '/p/PHOTO.JPG']);
    expect([second.added, second.skipped]).toEqual([2, 3]);
  });

  it('enables only supported files without an error, and leaves the list alone when nothing is new', () => {
    const { entries } = mergeInspected([], [
      inspected('/p/a.jpg'),
      inspected('/p/b.jpg', { supported: false }),
      inspected('/p/c.jpg', { error: '无法读取' }),
    ]);
    expect(entries.map((e) => [e.enabled, e.status])).toEqual([
      [true, 'idle'],
      [false, 'error'],
      [false, 'error'],
    ]);
    expect(entries[0]).not.toHaveProperty('result');
    const again = mergeInspected(entries, [inspected('/p/./a.jpg')]);
    expect(again.entries).toBe(entries);
    expect([again.added, again.skipped]).toEqual([0, 1]);
  });
});

describe('paths handed over that give nothing', () => {
  it('plain forms resolve dot segments and separators lexically', () => {
    const cases: [string, string][] = [
      ['/a//b/./c/', '/a/b/c'],
      ['/a/b/../../../c', '/c'],
      ['/', '/'],
      ['a/../b', 'b'],
      ['/p/ lead.png', '/p/ lead.png'],
    ];
    for (const [path, plain] of cases) expect(normalPath(path), path).toBe(plain);
  });

  it('a path is answered by itself or by an image inside it as a folder, never by a sibling that shares its start', () => {
    const found = [inspected('/p/a.jpg'), inspected('/p/trip/b.png'), inspected('/q/c.png')];
    expect(unansweredPaths(['/p/a.jpg', '/p/trip', '/p/./trip/', '/p/tri', '/p/scan.dib', '/q/c.png/', '/empty'], found)).toEqual([
      '/p/tri',
      '/p/scan.dib',
      '/empty',
    ]);
    expect(unansweredPaths(['/'], found)).toEqual([]);
  });

  it('names the first three left out by their file names, then how many', () => {
    expect(leftOutNames(['/p/scan.dib'])).toBe('scan.dib');
    expect(leftOutNames(['/p/a.dib', '/q/b', '/r/c.hif/'])).toBe('a.dib、b、c.hif');
    expect(leftOutNames(['/a/1', '/a/2', '/a/3', '/a/4', '/a/5'])).toBe('1、2、3 等 5 个');
  });
});

describe('applyResults', () => {
  it('gives each listed entry its result and error text, keeping the others as they were', () => {
    const list = [entry('a', 'running'), entry('b', 'running'), entry('c', 'idle')];
    const next = applyResults(list, [
      { id: 'a', ok: false, status: 'error', message: '处理失败' } as ProcessResult,
      { id: 'b', ok: true, status: 'done', message: 'note' } as ProcessResult,
    ]);
    expect(next.map((e) => [e.status, e.error])).toEqual([
      ['error', '处理失败'],
      ['done', ''],
      ['idle', ''],
    ]);
    expect(next[2]).toBe(list[2]);
  });
});

describe('resetForJob', () => {
  it('clears earlier results of the chosen entries only, and keeps the records of those already waiting', () => {
    const failed = { ...entry('b', 'error', { ok: false, status: 'error', message: '处理失败' }), error: '处理失败' };
    const list = [entry('a', 'idle'), failed, entry('c', 'done', { outputSize: 5 }), entry('d', 'done', { outputSize: 7 })];
    const next = resetForJob(list, new Set(['a', 'b', 'c']));
    expect(next.map((e) => [e.id, e.status, e.error ?? '', 'result' in e])).toEqual([
      ['a', 'idle', '', false],
      ['b', 'idle', '', false],
      ['c', 'idle', '', false],
      ['d', 'done', '', true],
    ]);
    expect(next[0]).toBe(list[0]);
    expect(next[3]).toBe(list[3]);
    expect(next[1]).not.toBe(list[1]);
  });
});

describe('computeTotals', () => {
  it('sums the outputs written or kept and counts failures that have a result', () => {
    const totals = computeTotals([
      entry('a', 'done', { inputSize: 1000, outputSize: 400 }),
      entry('b', 'original', { inputSize: 500, outputSize: 500 }),
      entry('m', 'size-missed', { inputSize: 2000, outputSize: 1500 }),
      entry('c', 'skipped', { inputSize: 300, outputSize: 300 }),
      entry('d', 'cancelled', { inputSize: 900, outputSize: 100 }),
      entry('e', 'done', { inputSize: 800, outputSize: 0 }),
      entry('f', 'error', { ok: false, status: 'error' }),
      // A kept original whose copy failed carries the file's size as input and as output.
      entry('h', 'error', { ok: false, status: 'error', inputSize: 700, outputSize: 700 }),
      entry('g', 'error'),
    ]);
    expect(totals).toEqual({ totalIn: 3500, totalOut: 2400, done: 3, failed: 2 });
  });
});
