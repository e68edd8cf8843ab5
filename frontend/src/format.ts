// Formatters shared by the list, the summary bar and the compare view.

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB'] as const;

/** "—" for nothing; otherwise B, KB, MB or GB, one decimal below 100 (halves up). */
export function formatSize(bytes: unknown): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return '—';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const text =
    unit === 0 || value >= 100 ? String(Math.floor(value + 0.5)) : (Math.floor(value * 10 + 0.5) / 10).toFixed(1);
  return `${text} ${SIZE_UNITS[unit]}`;
}

/** Whole percent saved; negative when the output grew; 0 when either size is missing. */
export function savingPercent(input: unknown, output: unknown): number {
  if (typeof input !== 'number' || typeof output !== 'number') return 0;
  if (!Number.isFinite(input) || !Number.isFinite(output) || input === 0 || output === 0) return 0;
  const percent = Math.floor(((input - output) / input) * 100 + 0.5);
  return percent === 0 ? 0 : percent;
}

export const badgeNames: Readonly<Record<string, string>> = {
  jpeg: 'JPG',
  jpg: 'JPG',
  png: 'PNG',
  webp: 'WEBP',
  avif: 'AVIF',
  tiff: 'TIFF',
  tif: 'TIFF',
  gif: 'GIF',
  bmp: 'BMP',
  heif: 'HEIC',
  heic: 'HEIC',
  svg: 'SVG',
};

/** The badge label of a format: the table's name, else the format upper-cased. */
export function badgeLabel(format: string | undefined | null): string {
  const key = format ?? '';
  return Object.prototype.hasOwnProperty.call(badgeNames, key) ? badgeNames[key] : key.toUpperCase();
}

/** The folder part of a path, for "/" and "\" separators; the whole path when there is none. */
export function parentFolder(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut > 0 ? path.slice(0, cut) : path;
}
