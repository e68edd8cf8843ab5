// The sharp side of the benchmark jobs: node sharp.js JOB OUT_DIR PARALLEL < paths
// Each picture is processed with libvips' own threading turned off and PARALLEL pictures in
// flight, the same number of threads as the engine's workers.
'use strict';
const fs = require('fs');
const path = require('path');
const sharp = require('sharp');

const [job, outDir, parallelText] = process.argv.slice(2);
const parallel = Number(parallelText);
sharp.concurrency(1);
sharp.cache(false);

const recipes = {
  'jpeg-resize': (img) =>
    img
      .resize({ width: 1920, height: 1920, fit: 'inside', withoutEnlargement: true, kernel: 'lanczos3' })
      .jpeg({ quality: 78, mozjpeg: true, chromaSubsampling: '4:2:0' }),
  'jpeg-q': (img) => img.jpeg({ quality: 78, mozjpeg: true, chromaSubsampling: '4:2:0' }),
  'to-webp': (img) => img.webp({ quality: 78, effort: 5, smartSubsample: true }),
  // effort 3 is AV1 speed 6, the engine's speed; 4:4:4 as the engine writes.
  'to-avif': (img) => img.avif({ quality: 60, effort: 3, chromaSubsampling: '4:4:4' }),
};
const extension = { 'jpeg-resize': 'jpg', 'jpeg-q': 'jpg', 'to-webp': 'webp', 'to-avif': 'avif' };

const paths = fs.readFileSync(0, 'utf8').split('\n').filter(Boolean);
let next = 0;
async function worker() {
  while (next < paths.length) {
    const input = paths[next++];
    const output = path.join(outDir, `${path.parse(input).name}.${extension[job]}`);
    await recipes[job](sharp(input).rotate()).toFile(output);
  }
}
Promise.all(Array.from({ length: parallel }, worker)).catch((error) => {
  console.error(error);
  process.exit(1);
});
