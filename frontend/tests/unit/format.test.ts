import { describe, expect, it } from 'vitest';
import { badgeLabel, formatSize, parentFolder, savingPercent } from '../../src/format';

describe('formatSize', () => {
  it.each([
    [0, '—'],
    [-5, '—'],
    [Number.NaN, '—'],
    [Number.POSITIVE_INFINITY, '—'],
    ['1024', '—'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1280, '1.3 KB'],
    [1536, '1.5 KB'],
    [102400, '100 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [5 * 1024 ** 4, '5120 GB'],
  ])('%s bytes read %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('savingPercent', () => {
  it.each([
    [0, 100, 0],
    [100, 0, 0],
    [undefined, 100, 0],
    [1000, 250, 75],
    [1000, 1200, -20],
    [1000, 975, 3], // 2.5 rounds up
    [1000, 1025, -2], // -2.5 rounds toward positive infinity
    [1000, 1000, 0],
  ])('input %s and output %s save %s %%', (input, output, percent) => {
    expect(savingPercent(input, output)).toBe(percent);
  });
});

describe('badge labels', () => {
  it.each([
    ['jpeg', 'JPG'],
    ['jpg', 'JPG'],
    ['tif', 'TIFF'],
    ['heif', 'HEIC'],
    ['heic', 'HEIC'],
    ['svg', 'SVG'],
    ['jxl', 'JXL'],
    ['', ''],
    ['constructor', 'CONSTRUCTOR'],
  ])('%s shows %s', (format, label) => {
    expect(badgeLabel(format)).toBe(label);
  });
});

describe('parentFolder', () => {
  it.each([
    ['/out/a/b.jpg', '/out/a'],
    ['C:\\out\\b.jpg', 'C:\\out'],
    ['/b.jpg', '/b.jpg'],
    ['b.jpg', 'b.jpg'],
    ['/out/x\\y/b.jpg', '/out/x\\y'],
  ])('%s lies in %s', (path, folder) => {
    expect(parentFolder(path)).toBe(folder);
  });
});
