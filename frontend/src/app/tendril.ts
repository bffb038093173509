// The black tendril that reaches out of the pill toward the pointer: its springs and its path.
import type { Box, Dock } from './geometry';

export const TENDRIL = {
  reach: 170,
  maxLength: 58,
  baseRadius: 15,
  tipRadius: 9,
  stiffness: 230,
  attachDamping: 0.62,
  retractDamping: 0.34,
  anchorStiffness: 900,
} as const;

export interface Vec {
  x: number;
  y: number;
}

/** The work is done with the screen edge above and the island growing downward. */
export type TendrilFrame = 'top' | 'bottom' | 'left' | 'right';

export function frameFor(dock: Dock): TendrilFrame {
  if (dock === 'top_left' || dock === 'top_right') return 'top';
  if (dock === 'bottom_left' || dock === 'bottom_right') return 'bottom';
  return dock;
}

export function toFrame(f: TendrilFrame, p: Vec): Vec {
  switch (f) {
    case 'top':
      return { x: p.x, y: p.y };
    case 'bottom':
      return { x: p.x, y: -p.y };
    case 'left':
      return { x: p.y, y: p.x };
    case 'right':
      return { x: p.y, y: -p.x };
  }
}

export function fromFrame(f: TendrilFrame, p: Vec): Vec {
  switch (f) {
    case 'top':
      return { x: p.x, y: p.y };
    case 'bottom':
      return { x: p.x, y: -p.y };
    case 'left':
      return { x: p.y, y: p.x };
    case 'right':
      return { x: -p.y, y: p.x };
  }
}

export function boxToFrame(f: TendrilFrame, b: Box): Box {
  switch (f) {
    case 'top':
      return { ...b };
    case 'bottom':
      return { left: b.left, top: -(b.top + b.height), width: b.width, height: b.height };
    case 'left':
      return { left: b.top, top: b.left, width: b.height, height: b.width };
    case 'right':
      return { left: b.top, top: -(b.left + b.width), width: b.height, height: b.width };
  }
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export interface Nearest {
  point: Vec;
  normal: Vec;
  distance: number;
}

/** The point of the rounded pill nearest to the pointer, in the frame. */
export function nearestPoint(b: Box, radius: number, p: Vec): Nearest {
  const r = clamp(radius, 0, Math.min(b.width / 2, b.height));
  const cx = clamp(p.x, b.left + r, b.left + b.width - r);
  const cy = clamp(p.y, b.top, b.top + b.height - r);
  const ox = p.x - cx;
  const oy = p.y - cy;
  const c = Math.hypot(ox, oy);
  if (c <= r) {
    return { point: { x: clamp(p.x, b.left, b.left + b.width), y: b.top + b.height }, normal: { x: 0, y: 1 }, distance: 0 };
  }
  const n = { x: ox / c, y: oy / c };
  return { point: { x: cx + n.x * r, y: cy + n.y * r }, normal: n, distance: c - r };
}

export interface TendrilTarget {
  base: Vec;
  normal: Vec;
  length: number;
  radius: number;
  active: boolean;
}

export interface TendrilState {
  base: Vec;
  baseV: Vec;
  normal: Vec;
  normalV: Vec;
  length: number;
  lengthV: number;
  radius: number;
  radiusV: number;
}

/** Where the tendril wants to be, in page coordinates; `pill` and `pointer` are page coordinates. */
export function tendrilTarget(
  state: TendrilState,
  dock: Dock,
  pill: Box,
  cornerRadius: number,
  pointer: Vec | null,
): TendrilTarget {
  if (!pointer) return { base: state.base, normal: state.normal, length: 0, radius: 0, active: false };
  const f = frameFor(dock);
  const near = nearestPoint(boxToFrame(f, pill), cornerRadius, toFrame(f, pointer));
  const base = fromFrame(f, near.point);
  const normal = fromFrame(f, near.normal);
  const d = near.distance;
  if (d <= 0 || d >= TENDRIL.reach) return { base, normal, length: 0, radius: 0, active: false };
  const k = Math.sqrt(1 - d / TENDRIL.reach);
  const length = Math.min(d * 0.72, TENDRIL.maxLength) * k;
  const radius =
    (TENDRIL.baseRadius + ((TENDRIL.tipRadius - TENDRIL.baseRadius) * length) / TENDRIL.maxLength) *
    Math.min(1, length / 10);
  return { base, normal, length, radius, active: true };
}

/** The state before the first frame: at the middle of the pill's inner edge, pointing away from the edge. */
export function startState(dock: Dock, pill: Box): TendrilState {
  const f = frameFor(dock);
  const b = boxToFrame(f, pill);
  return {
    base: fromFrame(f, { x: b.left + b.width / 2, y: b.top + b.height }),
    baseV: { x: 0, y: 0 },
    normal: fromFrame(f, { x: 0, y: 1 }),
    normalV: { x: 0, y: 0 },
    length: 0,
    lengthV: 0,
    radius: 0,
    radiusV: 0,
  };
}

function spring(value: number, velocity: number, target: number, k: number, zeta: number, dt: number): [number, number] {
  const c = 2 * zeta * Math.sqrt(k);
  const a = k * (target - value) - c * velocity;
  const v = velocity + a * dt;
  return [value + v * dt, v];
}

/** One damped-spring step (semi-implicit Euler) toward the target. */
export function stepTendril(s: TendrilState, t: TendrilTarget, dtIn: number): TendrilState {
  const dt = clamp(dtIn, 0, 1 / 30);
  const zeta = t.active ? TENDRIL.attachDamping : TENDRIL.retractDamping;
  const [length, lengthV] = spring(s.length, s.lengthV, t.length, TENDRIL.stiffness, zeta, dt);
  const [radius, radiusV] = spring(s.radius, s.radiusV, t.radius, TENDRIL.stiffness, zeta, dt);
  let base = s.base;
  // A retracting tendril shrinks where it was: its base stops, so nothing keeps it from settling.
  let baseV = { x: 0, y: 0 };
  if (t.active || s.radius > 0.5) {
    const [bx, bvx] = spring(s.base.x, s.baseV.x, t.base.x, TENDRIL.anchorStiffness, 1, dt);
    const [by, bvy] = spring(s.base.y, s.baseV.y, t.base.y, TENDRIL.anchorStiffness, 1, dt);
    base = { x: bx, y: by };
    baseV = { x: bvx, y: bvy };
  }
  const [nx, nvx] = spring(s.normal.x, s.normalV.x, t.normal.x, TENDRIL.anchorStiffness, 1, dt);
  const [ny, nvy] = spring(s.normal.y, s.normalV.y, t.normal.y, TENDRIL.anchorStiffness, 1, dt);
  return { base, baseV, normal: { x: nx, y: ny }, normalV: { x: nvx, y: nvy }, length, lengthV, radius, radiusV };
}

export function jumpTo(s: TendrilState, t: TendrilTarget): TendrilState {
  return {
    base: t.active || s.radius > 0.5 ? t.base : s.base,
    baseV: { x: 0, y: 0 },
    normal: t.normal,
    normalV: { x: 0, y: 0 },
    length: t.length,
    lengthV: 0,
    radius: t.radius,
    radiusV: 0,
  };
}

export function isSettled(s: TendrilState, t: TendrilTarget): boolean {
  return (
    Math.abs(s.length - t.length) < 0.05 &&
    Math.abs(s.radius - t.radius) < 0.05 &&
    Math.abs(s.lengthV) < 0.05 &&
    Math.abs(s.radiusV) < 0.05 &&
    Math.abs(s.baseV.x) + Math.abs(s.baseV.y) < 0.05
  );
}

const n2 = (v: number) => String(Math.round(v * 100) / 100 + 0);
const pt = (p: Vec) => `${n2(p.x)} ${n2(p.y)}`;
const add = (a: Vec, b: Vec, k = 1): Vec => ({ x: a.x + b.x * k, y: a.y + b.y * k });

/** The tendril as one closed path, or the empty text while it is too small to draw. */
export function tendrilPath(s: TendrilState): string {
  const r = s.radius;
  if (r < 0.4) return '';
  const len = Math.hypot(s.normal.x, s.normal.y) || 1;
  const i = { x: s.normal.x / len, y: s.normal.y / len };
  const a = { x: -i.y, y: i.x };
  const o = Math.max(0, s.length);
  const sc = Math.min(1, Math.max(0, o / TENDRIL.maxLength));
  const B = s.base;
  const L = add(B, i, o);
  const u = 1.5 - 0.5 * sc;
  const p = { x: -i.x * Math.cos(u) - a.x * Math.sin(u), y: -i.y * Math.cos(u) - a.y * Math.sin(u) };
  const m = { x: -i.x * Math.cos(u) + a.x * Math.sin(u), y: -i.y * Math.cos(u) + a.y * Math.sin(u) };
  const H = add(L, p, r);
  const G = add(L, m, r);
  const towardBase = (t: Vec): Vec => (t.x * -i.x + t.y * -i.y < 0 ? { x: -t.x, y: -t.y } : t);
  const tH = towardBase({ x: p.y, y: -p.x });
  const tG = towardBase({ x: -m.y, y: m.x });
  const S = r * (2.8 - 0.9 * sc) + 8 * (1 - sc);
  const C = 2 + S * Math.min(Math.abs(i.x), Math.abs(i.y)) * 1.1;
  const E1 = add(add(B, a, -S), i, -C);
  const E2 = add(add(B, a, S), i, -C);
  const te = Math.max(4, o * 0.55 + r * 0.8);
  const T = Math.max(1.5, o * 0.3);
  return (
    `M${pt(E1)}C${pt(add(E1, a, te))} ${pt(add(H, tH, T))} ${pt(H)}` +
    `A${n2(r)} ${n2(r)} 0 1 1 ${pt(G)}` +
    `C${pt(add(G, tG, T))} ${pt(add(E2, a, -te))} ${pt(E2)}Z`
  );
}

/** At most this many circles stand for the tendril in a window cut to what the page draws. */
export const TENDRIL_BLOBS = 5;
// The cut rounds a shown box by at most this much (page pixels), so no circle is larger.
const BLOB_MAX_RADIUS = 18;

/**
 * The tendril's drawn shape as a few circles (page pixels) along its axis, for a window that cannot be
 * see-through: each slice of the shape outside the pill is covered by a circle as wide as the slice,
 * the tip by its own round end. None while nothing is drawn.
 */
export function tendrilBlobs(s: TendrilState): Box[] {
  const r = s.radius;
  if (r < 0.4) return [];
  const len = Math.hypot(s.normal.x, s.normal.y) || 1;
  const i = { x: s.normal.x / len, y: s.normal.y / len };
  const o = Math.max(0, s.length);
  const sc = Math.min(1, Math.max(0, o / TENDRIL.maxLength));
  // The half-width beside the stem: the flare at the base narrowing to the tip's radius.
  const flare = r * (2.8 - 0.9 * sc) + 8 * (1 - sc);
  const circle = (c: Vec, radius: number): Box => {
    const q = Math.min(BLOB_MAX_RADIUS, radius);
    return { left: c.x - q, top: c.y - q, width: 2 * q, height: 2 * q };
  };
  const out: Box[] = [];
  const slices = TENDRIL_BLOBS - 1;
  for (let k = 0; k < slices && o > 0.5; k += 1) {
    const t = (o * (k + 0.5)) / slices;
    const half = r + (flare - r) * (1 - t / o) ** 2;
    out.push(circle(add(s.base, i, t), Math.max(half, o / slices / 2)));
  }
  out.push(circle(add(s.base, i, o), r));
  return out;
}
