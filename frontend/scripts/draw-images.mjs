// Draws the page's two pictures, src/assets/logo.png (256 × 256) and src/assets/avatar.png
// (200 × 200), as 8-bit RGBA PNGs. Run with `npm run images`; the results are committed.
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

function encodePng(width, height, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    raw[y * (width * 4 + 1)] = 0;
    rgba.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Signed distances (negative inside) of the few shapes the pictures need.
const roundRect = (cx, cy, hw, hh, r) => (x, y) => {
  const qx = Math.abs(x - cx) - hw + r;
  const qy = Math.abs(y - cy) - hh + r;
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
};
const circle = (cx, cy, r) => (x, y) => Math.hypot(x - cx, y - cy) - r;
const union = (...shapes) => (x, y) => Math.min(...shapes.map((s) => s(x, y)));
const intersect = (...shapes) => (x, y) => Math.max(...shapes.map((s) => s(x, y)));
/** A convex polygon given clockwise in image coordinates. */
const polygon = (points) => (x, y) => {
  let d = -Infinity;
  for (let i = 0; i < points.length; i += 1) {
    const [ax, ay] = points[i];
    const [bx, by] = points[(i + 1) % points.length];
    const nx = by - ay;
    const ny = ax - bx;
    const len = Math.hypot(nx, ny);
    d = Math.max(d, ((x - ax) * nx + (y - ay) * ny) / len);
  }
  return d;
};

const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);

/** Paints layers [shape, colour(x, y)] in order with 4 × 4 samples per pixel. */
function render(size, layers) {
  const out = Buffer.alloc(size * size * 4);
  const n = 4;
  for (let py = 0; py < size; py += 1) {
    for (let px = 0; px < size; px += 1) {
      let acc = [0, 0, 0, 0];
      for (let sy = 0; sy < n; sy += 1) {
        for (let sx = 0; sx < n; sx += 1) {
          const x = px + (sx + 0.5) / n;
          const y = py + (sy + 0.5) / n;
          let colour = [0, 0, 0, 0];
          for (const [shape, paint] of layers) {
            if (shape(x, y) <= 0) {
              const [r, g, b, a = 1] = paint(x, y);
              colour = [
                r * a + colour[0] * (1 - a),
                g * a + colour[1] * (1 - a),
                b * a + colour[2] * (1 - a),
                a + colour[3] * (1 - a),
              ];
            }
          }
          acc = acc.map((v, i) => v + colour[i]);
        }
      }
      const samples = n * n;
      const alpha = acc[3] / samples;
      const o = (py * size + px) * 4;
      out[o + 3] = Math.round(alpha * 255);
      for (let i = 0; i < 3; i += 1) out[o + i] = alpha > 0 ? Math.round(acc[i] / acc[3]) : 0;
    }
  }
  return out;
}

function logo() {
  const S = 256;
  const rose = [239, 97, 149];
  const deep = [198, 47, 107];
  const white = () => [255, 255, 255];
  const tile = roundRect(128, 128, 116, 116, 54);
  const card = roundRect(128, 128, 62, 46, 12);
  const cardInner = roundRect(128, 128, 52, 36, 7);
  const sun = circle(104, 114, 9);
  const hills = intersect(
    cardInner,
    union(polygon([[76, 164], [114, 126], [148, 164]]), polygon([[118, 164], [150, 134], [182, 164]])),
  );
  // Two arrows pressing on the card: one from above pointing down, one from below pointing up.
  const down = union(roundRect(128, 40, 7, 17, 3), polygon([[106, 54], [150, 54], [128, 76]]));
  const up = union(roundRect(128, 216, 7, 17, 3), polygon([[128, 180], [150, 202], [106, 202]]));
  return render(S, [
    [tile, (x, y) => mix(rose, deep, Math.min(1, Math.max(0, (x + y) / (2 * S))))],
    [card, white],
    [cardInner, () => [253, 231, 240]],
    [sun, () => [239, 97, 149]],
    [hills, (_x, y) => mix([239, 97, 149], [198, 47, 107], (y - 126) / 38)],
    [down, white],
    [up, white],
  ]);
}

function avatar() {
  const S = 200;
  const disc = circle(100, 100, 98);
  const sail = polygon([[104, 40], [104, 118], [150, 118]]);
  const sail2 = polygon([[96, 58], [96, 118], [62, 118]]);
  const hull = polygon([[44, 128], [156, 128], [136, 154], [64, 154]]);
  const wave = intersect(disc, (x, y) => y - (166 + 5 * Math.sin(x / 11)));
  return render(S, [
    [disc, (x, y) => mix([47, 107, 198], [239, 97, 149], Math.min(1, Math.max(0, (x * 0.4 + y) / (1.4 * S))))],
    [wave, () => [255, 255, 255, 0.28]],
    [sail, () => [255, 255, 255]],
    [sail2, () => [255, 247, 250, 0.9]],
    [hull, () => [255, 255, 255]],
  ]);
}

const here = (name) => fileURLToPath(new URL(`../src/assets/${name}`, import.meta.url));
writeFileSync(here('logo.png'), encodePng(256, 256, logo()));
writeFileSync(here('avatar.png'), encodePng(200, 200, avatar()));
