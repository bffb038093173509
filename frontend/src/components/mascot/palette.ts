// Mascot colours: a tone picks the base colour, the base colour gives body, legs and ink.

export type Tone = 'own' | 'muted' | 'offline' | 'error';

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

export interface Palette {
  body: string;
  light: boolean;
  legs: string;
  ink: string;
}

export function parseHex(hex: string): Rgb {
  const m = /^#?([0-9a-f]{6})$/i.exec(hex.trim());
  const n = m ? parseInt(m[1], 16) : 0;
  return { r: (n >> 16) & 255, g: (n >> 8) & 255, b: n & 255 };
}

export function toHex({ r, g, b }: Rgb): string {
  const c = (v: number) =>
    Math.round(Math.min(255, Math.max(0, v)))
      .toString(16)
      .padStart(2, '0');
  return `#${c(r)}${c(g)}${c(b)}`;
}

export function mixHex(a: string, b: string, t: number): string {
  const x = parseHex(a);
  const y = parseHex(b);
  return toHex({ r: x.r + (y.r - x.r) * t, g: x.g + (y.g - x.g) * t, b: x.b + (y.b - x.b) * t });
}

export function relativeLuminance(hex: string): number {
  const { r, g, b } = parseHex(hex);
  const lin = (v: number) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function rgbToHsl({ r, g, b }: Rgb): [number, number, number] {
  const R = r / 255;
  const G = g / 255;
  const B = b / 255;
  const max = Math.max(R, G, B);
  const min = Math.min(R, G, B);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === R) h = (G - B) / d + (G < B ? 6 : 0);
  else if (max === G) h = (B - R) / d + 2;
  else h = (R - G) / d + 4;
  return [h / 6, s, l];
}

export function hslToRgb(h: number, s: number, l: number): Rgb {
  if (s === 0) return { r: l * 255, g: l * 255, b: l * 255 };
  const hue = (p: number, q: number, t: number) => {
    let u = t;
    if (u < 0) u += 1;
    if (u > 1) u -= 1;
    if (u < 1 / 6) return p + (q - p) * 6 * u;
    if (u < 1 / 2) return q;
    if (u < 2 / 3) return p + (q - p) * (2 / 3 - u) * 6;
    return p;
  };
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  return { r: hue(p, q, h + 1 / 3) * 255, g: hue(p, q, h) * 255, b: hue(p, q, h - 1 / 3) * 255 };
}

const OFFLINE = '#9aa5b1';
const ERROR = '#ff9d92';
const MUTED_MIX = '#6b7785';

export function toneColor(tone: Tone, own: string): string {
  switch (tone) {
    case 'offline':
      return OFFLINE;
    case 'error':
      return ERROR;
    case 'muted':
      return mixHex(own, MUTED_MIX, 0.5);
    default:
      return own;
  }
}

export function paletteFor(base: string): Palette {
  const body = toHex(parseHex(base));
  const light = relativeLuminance(body) > 0.18;
  const [h, s, l] = rgbToHsl(parseHex(body));
  const legs = light ? hslToRgb(h, s * 0.85 + 0.1, l * 0.62) : hslToRgb(h, s, Math.min(0.85, l + 0.3));
  const ink = light ? toHex(hslToRgb(h, Math.min(s, 0.5), 0.08)) : '#f4f8ff';
  return { body, light, legs: toHex(legs), ink };
}
