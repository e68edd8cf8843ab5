import type { InspectedFile, ProcessResult } from '../../src/types';

/** An inspected JPEG of 1000 bytes, 40 × 30, under /p unless told otherwise. */
export function inspected(path: string, extra: Partial<InspectedFile> = {}): InspectedFile {
  const name = path.split('/').pop() ?? path;
  return {
    id: `1-${path}`,
    path,
    rootDir: '/p',
    name,
    dir: '/p',
    size: 1000,
    width: 40,
    height: 30,
    format: 'jpeg',
    supported: true,
    error: '',
    pages: 1,
    hasAlpha: false,
    ...extra,
  };
}

/** A finished result for one file. */
export function result(id: string, extra: Partial<ProcessResult> = {}): ProcessResult {
  return {
    id,
    path: `/p/${id}`,
    ok: true,
    status: 'done',
    message: '',
    outputPath: `/out/${id}`,
    inputSize: 1000,
    outputSize: 400,
    width: 40,
    height: 30,
    sourceWidth: 40,
    sourceHeight: 30,
    format: 'jpeg',
    quality: 78,
    durationMs: 5,
    ...extra,
  };
}
