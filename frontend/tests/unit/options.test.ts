import { describe, expect, it } from 'vitest';
import {
  defaultOutputDir,
  mergeStoredOptions,
  mergeStoredPreferences,
  normalizePalette,
  normalizeTheme,
  optionDefaults,
  resetKeepingFolder,
} from '../../src/options';

describe('mergeStoredOptions', () => {
  it('gives the defaults, in their order, for nothing stored', () => {
    for (const stored of [undefined, null, 5, 'x', []]) {
      const merged = mergeStoredOptions(stored);
      expect(merged).toEqual(optionDefaults);
      expect(Object.keys(merged)).toEqual([
        'outputFormat', 'qualityMode', 'quality', 'targetKB', 'lossless', 'resize',
        'keepMetadata', 'output', 'onlyIfSmaller', 'concurrency',
      ]);
    }
  });

  it('lets stored values win unchecked, keeps unknown keys and merges the two inner records', () => {
    const merged = mergeStoredOptions({
      quality: 300,
      targetKB: 'lots',
      extra: { keep: true },
      resize: { mode: 'exact', custom: 1 },
      output: { dir: '/out' },
    });
    expect(merged.quality).toBe(300);
    expect(merged.targetKB).toBe('lots');
    expect(merged.extra).toEqual({ keep: true });
    expect(merged.resize).toEqual({ ...optionDefaults.resize, mode: 'exact', custom: 1 });
    expect(merged.output).toEqual({ ...optionDefaults.output, dir: '/out' });
  });

  it('keeps the default block when a stored block is not a record', () => {
    expect(mergeStoredOptions({ resize: 7, output: null }).resize).toEqual(optionDefaults.resize);
  });
});

describe('stored preferences, theme and palette', () => {
  it('overlays stored preferences on the defaults', () => {
    expect(mergeStoredPreferences({ includeSubfolders: false, other: 1 })).toEqual({
      contextMenu: false,
      checkUpdateOnLaunch: true,
      includeSubfolders: false,
      openOutputWhenDone: false,
      other: 1,
    });
  });

  it.each([
    ['dark', 'dark'],
    ['system', 'system'],
    ['Dark', 'light'],
    [null, 'light'],
  ])('theme %s reads as %s', (stored, theme) => expect(normalizeTheme(stored)).toBe(theme));

  it.each([
    ['green', 'green'],
    ['system', 'system'],
    ['purple', 'pink'],
    [undefined, 'pink'],
  ])('palette %s reads as %s', (stored, palette) => expect(normalizePalette(stored)).toBe(palette));

  it('puts the default output folder in the pictures folder', () => {
    expect(defaultOutputDir({ pictures: '/home/ada/Pictures' })).toBe('/home/ada/Pictures/Kestrova');
  });
});

describe('resetKeepingFolder', () => {
  it('restores every default, concurrency included, but keeps the output folder', () => {
    const current = mergeStoredOptions({ quality: 12, concurrency: 8, extra: 1, output: { dir: '/out', mode: 'same' } });
    expect(resetKeepingFolder(current)).toEqual({ ...optionDefaults, output: { ...optionDefaults.output, dir: '/out' } });
  });
});
