// The resting panels' shadow (`--shadow-soft` under the drop zone and the file table), drawn
// once per colour set into a picture instead of blurred again at every repaint.
//
// Without a GPU the web view draws the page in software, and a blurred box shadow is computed
// anew each time anything inside its panel is repainted: a scroll step of the list, a turning
// spinner, an arriving thumbnail. Here the same shadows are blurred once, on a canvas (whose
// shadow blur has the box shadow's meaning, a Gaussian of half the blur radius), into a
// nine-piece picture that the panel's ::before pseudo-element shows as its border image: only
// its edges and corners, stretched, with nothing inside the panel. The picture is drawn again
// whenever the colour set changes, so the shadow follows the display mode and the palette.

export interface BoxShadow {
  x: number;
  y: number;
  blur: number;
  spread: number;
  color: string;
  inset: boolean;
}

/** The panels that rest on the page with `--shadow-soft`, by the corner radius of each. */
export const RESTING_PANELS = [
  { variable: '--table-shadow', radius: 14 },
  { variable: '--dropzone-shadow', radius: 18 },
] as const;

/** Set on the root element once the pictures stand; the style sheet then drops the blurred shadows. */
export const DRAWN_ATTRIBUTE = 'data-resting-shadow';

/** Splits a list at the commas that are not inside parentheses. */
function splitTopLevel(text: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (c === '(') depth += 1;
    else if (c === ')') depth = Math.max(0, depth - 1);
    else if (c === ',' && depth === 0) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts.map((part) => part.trim()).filter((part) => part !== '');
}

const LENGTH = /^(-?(?:\d+\.?\d*|\.\d+))(px)?$/;

/** Reads a `box-shadow` list of pixel lengths and colours; null for anything else ("none" included). */
export function parseBoxShadows(value: string): BoxShadow[] | null {
  const text = value.trim();
  if (text === '' || text === 'none') return null;
  const shadows: BoxShadow[] = [];
  for (const part of splitTopLevel(text)) {
    const tokens = part.match(/[a-z-]+\([^)]*\)|[^\s]+/gi) ?? [];
    const lengths: number[] = [];
    let color = '';
    let inset = false;
    for (const token of tokens) {
      const length = LENGTH.exec(token);
      if (length && (length[2] === 'px' || Number(length[1]) === 0)) lengths.push(Number(length[1]));
      else if (token.toLowerCase() === 'inset') inset = true;
      else if (color === '') color = token;
      else return null;
    }
    if (lengths.length < 2 || lengths.length > 4 || color === '') return null;
    const [x, y, blur = 0, spread = 0] = lengths;
    if (blur < 0) return null;
    shadows.push({ x, y, blur, spread, color, inset });
  }
  return shadows;
}

export interface ShadowGeometry {
  /** How far the shadows reach outside the panel, in CSS pixels. */
  outset: number;
  /** How far inside the panel a corner piece must reach for the edges between to be even. */
  inner: number;
}

export function shadowGeometry(shadows: BoxShadow[], radius: number): ShadowGeometry {
  let reach = 0;
  for (const shadow of shadows) {
    if (shadow.inset) continue;
    reach = Math.max(reach, shadow.blur + Math.max(0, shadow.spread) + Math.max(Math.abs(shadow.x), Math.abs(shadow.y)));
  }
  const outset = Math.ceil(reach) + 1;
  // Along each edge the middle of the picture must lie beyond both corners' rounding and blur.
  const inner = Math.ceil(radius + reach) + 1;
  return { outset, inner };
}

function roundedRect(context: CanvasRenderingContext2D, x: number, y: number, width: number, height: number, radius: number) {
  const r = Math.max(0, Math.min(radius, width / 2, height / 2));
  context.beginPath();
  context.moveTo(x + r, y);
  context.arcTo(x + width, y, x + width, y + height, r);
  context.arcTo(x + width, y + height, x, y + height, r);
  context.arcTo(x, y + height, x, y, r);
  context.arcTo(x, y, x + width, y, r);
  context.closePath();
}

/**
 * Draws the outer shadows of a panel with corners of `radius` into a square picture: the panel
 * is `2 × inner + 1` CSS pixels wide in it, with `outset` pixels of room on every side, and
 * the inside of the panel is left clear, as a box shadow never shows beneath its box.
 * Returns the picture as a `border-image` value, or null where nothing can be drawn.
 */
export function drawShadowPicture(shadows: BoxShadow[], radius: number, scale: number, createCanvas: () => HTMLCanvasElement): string | null {
  const outer = shadows.filter((shadow) => !shadow.inset);
  if (outer.length === 0) return null;
  const { outset, inner } = shadowGeometry(outer, radius);
  const corner = outset + inner;
  const size = 2 * corner + 1;
  const canvas = createCanvas();
  canvas.width = size * scale;
  canvas.height = size * scale;
  const context = canvas.getContext('2d');
  if (!context) return null;
  const box = 2 * inner + 1;
  // Each shadow is cast by a shape drawn far outside the picture: only the shadow lands in it.
  // Shadow offsets and blur are in device pixels, untouched by the transform.
  const away = (size + 4 * corner) * scale;
  // The first shadow of the list lies on top, so it is drawn last.
  for (const shadow of [...outer].reverse()) {
    context.save();
    context.shadowColor = shadow.color;
    context.shadowBlur = shadow.blur * scale;
    context.shadowOffsetX = shadow.x * scale + away;
    context.shadowOffsetY = shadow.y * scale;
    context.fillStyle = '#000';
    const spread = shadow.spread;
    roundedRect(
      context,
      (outset - spread) * scale - away,
      (outset - spread) * scale,
      (box + 2 * spread) * scale,
      (box + 2 * spread) * scale,
      Math.max(0, radius + spread) * scale,
    );
    context.fill();
    context.restore();
  }
  context.globalCompositeOperation = 'destination-out';
  context.fillStyle = '#000';
  roundedRect(context, outset * scale, outset * scale, box * scale, box * scale, radius * scale);
  context.fill();
  let url: string;
  try {
    url = canvas.toDataURL('image/png');
  } catch {
    return null;
  }
  if (!url.startsWith('data:image/png')) return null;
  // Nine pieces without the middle one: corners and stretched edges, `corner` pixels wide, of
  // which `outset` lie outside the panel.
  return `url("${url}") ${corner * scale} / ${corner}px / ${outset}px stretch`;
}

/**
 * Draws the resting panels' shadows of the root element's current colour set, and tells the
 * style sheet to show them in place of the blurred `--shadow-soft`. Where no picture can be
 * drawn (no canvas), the blurred shadows stay.
 */
export function paintRestingShadows(root: HTMLElement = document.documentElement): boolean {
  const shadows = parseBoxShadows(getComputedStyle(root).getPropertyValue('--shadow-soft'));
  const scale = Math.max(1, Math.ceil(typeof window !== 'undefined' && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1));
  const pictures = shadows
    ? RESTING_PANELS.map((panel) => [panel.variable, drawShadowPicture(shadows, panel.radius, scale, () => document.createElement('canvas'))] as const)
    : [];
  if (pictures.length === 0 || pictures.some(([, picture]) => picture === null)) {
    root.removeAttribute(DRAWN_ATTRIBUTE);
    return false;
  }
  for (const [variable, picture] of pictures) root.style.setProperty(variable, picture);
  root.setAttribute(DRAWN_ATTRIBUTE, '');
  return true;
}
