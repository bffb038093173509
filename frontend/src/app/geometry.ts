// Where the pill sits in the 960 × 760 page and what shape it takes. Pure functions; the views read them.
import type { IslandMode } from '../components/mascot';

export const WINDOW_WIDTH = 960;
export const WINDOW_HEIGHT = 760;

export const DOCKS = ['top', 'bottom', 'left', 'right', 'top_left', 'top_right', 'bottom_left', 'bottom_right'] as const;
export type Dock = (typeof DOCKS)[number];

export interface Area {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Placement {
  dock: Dock;
  dragging: boolean;
  pill: { x: number; y: number };
  area: Area;
}

export const INITIAL_PLACEMENT: Placement = {
  dock: 'top',
  dragging: false,
  pill: { x: 480, y: 0 },
  area: { left: 0, top: 0, right: WINDOW_WIDTH, bottom: WINDOW_HEIGHT },
};

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Only a well-formed placement may move the pill; anything else from the wire is dropped. */
export function isPlacement(v: unknown): v is Placement {
  if (!isObject(v)) return false;
  if (typeof v.dock !== 'string' || !(DOCKS as readonly string[]).includes(v.dock)) return false;
  if (typeof v.dragging !== 'boolean') return false;
  const { pill, area } = v;
  if (!isObject(pill) || !finite(pill.x) || !finite(pill.y)) return false;
  return isObject(area) && finite(area.left) && finite(area.top) && finite(area.right) && finite(area.bottom);
}

export const isCornerDock = (d: Dock) => d.includes('_');
export const isSideDock = (d: Dock) => d === 'left' || d === 'right';

export interface PillShape {
  width: number;
  height: number;
  radius: number;
  flare: number;
}

export const SHAPES = {
  rest: { width: 210, height: 15, radius: 10, flare: 10 },
  restSide: { width: 15, height: 150, radius: 10, flare: 10 },
  restCorner: { width: 44, height: 44, radius: 30, flare: 0 },
  near: { width: 250, height: 58, radius: 22, flare: 17 },
  nearNoLabel: { width: 150, height: 58, radius: 22, flare: 17 },
  floating: { width: 150, height: 58, radius: 29, flare: 0 },
} as const satisfies Record<string, PillShape>;

export const GROWING_EXTRA = 34;
export const PREVIEW_WIDTH = 520;

export interface ShapeInputs {
  mode: IslandMode;
  dock: Dock;
  dragging: boolean;
  hasLabel: boolean;
  previewVisible: boolean;
  previewHeight: number;
  growing: boolean;
  panel: { width: number; height: number };
  /** The near pill that holds the whole label, once measured; the near size until then. */
  labelBox?: { width: number; height: number } | null;
}

/** The shape for the island's state: floating, then expanded, then preview, then near, then rest. */
export function pillShapeFor(s: ShapeInputs): PillShape {
  if (s.dragging) return SHAPES.floating;
  if (s.mode === 'expanded') return { width: s.panel.width, height: s.panel.height, radius: 30, flare: 22 };
  if (s.previewVisible) return { width: PREVIEW_WIDTH, height: Math.max(58, s.previewHeight), radius: 24, flare: 18 };
  if (s.mode === 'near') {
    const near = s.labelBox ? { ...SHAPES.near, width: s.labelBox.width, height: s.labelBox.height } : SHAPES.near;
    const base = s.hasLabel ? near : SHAPES.nearNoLabel;
    return s.growing ? { ...base, height: base.height + GROWING_EXTRA } : base;
  }
  if (isCornerDock(s.dock)) return SHAPES.restCorner;
  return isSideDock(s.dock) ? SHAPES.restSide : SHAPES.rest;
}

/** The start of a shape along the docked edge, kept 8 px inside the area, or centred when it cannot be. */
export function along(start: number, size: number, low: number, high: number): number {
  const min = low + 8;
  const max = high - 8 - size;
  if (max < min) return Math.round((min + max) / 2);
  return Math.round(Math.min(max, Math.max(min, start)));
}

export function limitToWindow(a: Area): Area {
  return {
    left: Math.max(0, a.left),
    top: Math.max(0, a.top),
    right: Math.min(WINDOW_WIDTH, a.right),
    bottom: Math.min(WINDOW_HEIGHT, a.bottom),
  };
}

const FLOAT_HALF_W = SHAPES.floating.width / 2;
const FLOAT_HALF_H = SHAPES.floating.height / 2;

/** The top-left corner of a w × h shape for the placement. */
export function placeShape(p: Placement, w: number, h: number): { left: number; top: number } {
  const a = limitToWindow(p.area);
  const { x, y } = p.pill;
  if (p.dragging) {
    const horiz = p.dock === 'left' || p.dock.endsWith('_left') ? 1 : p.dock === 'right' || p.dock.endsWith('_right') ? -1 : 0;
    const vert = p.dock === 'top' || p.dock.startsWith('top_') ? 1 : p.dock === 'bottom' || p.dock.startsWith('bottom_') ? -1 : 0;
    const cx = x + horiz * FLOAT_HALF_W;
    const cy = y + vert * FLOAT_HALF_H;
    return { left: Math.round(cx - w / 2), top: Math.round(cy - h / 2) };
  }
  switch (p.dock) {
    case 'top':
      return { left: along(x - w / 2, w, a.left, a.right), top: y };
    case 'bottom':
      return { left: along(x - w / 2, w, a.left, a.right), top: y - h };
    case 'left':
      return { left: x, top: along(y - h / 2, h, a.top, a.bottom) };
    case 'right':
      return { left: x - w, top: along(y - h / 2, h, a.top, a.bottom) };
    case 'top_left':
      return { left: x, top: y };
    case 'top_right':
      return { left: x - w, top: y };
    case 'bottom_left':
      return { left: x, top: y - h };
    case 'bottom_right':
      return { left: x - w, top: y - h };
  }
}

export interface CornerRadii {
  topLeft: number;
  topRight: number;
  bottomRight: number;
  bottomLeft: number;
}

/** Only the corners away from the screen edge are rounded; a floating pill rounds all four. */
export function cornerRadii(dock: Dock, dragging: boolean, r: number): CornerRadii {
  if (dragging) return { topLeft: r, topRight: r, bottomRight: r, bottomLeft: r };
  const on = (c: boolean) => (c ? r : 0);
  switch (dock) {
    case 'top':
      return { topLeft: 0, topRight: 0, bottomRight: r, bottomLeft: r };
    case 'bottom':
      return { topLeft: r, topRight: r, bottomRight: 0, bottomLeft: 0 };
    case 'left':
      return { topLeft: 0, topRight: r, bottomRight: r, bottomLeft: 0 };
    case 'right':
      return { topLeft: r, topRight: 0, bottomRight: 0, bottomLeft: r };
    default:
      return {
        topLeft: on(dock === 'bottom_right'),
        topRight: on(dock === 'bottom_left'),
        bottomRight: on(dock === 'top_left'),
        bottomLeft: on(dock === 'top_right'),
      };
  }
}

/**
 * The nearest whole page pixel that is also a whole device pixel at `ratio` device pixels to a page
 * pixel (at 1.5 every other page pixel). The browser snaps boxes to whole page pixels before it scales
 * them, so an odd page pixel at 1.5 ends on half a device pixel, where the pill's edge and its fillet's
 * edge are each blended half way and a grey seam shows between them.
 */
export function snapEdge(v: number, ratio: number): number {
  const r = Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
  const whole = (x: number) => Math.abs(x - Math.round(x)) < 1e-6;
  const near = Math.round(v);
  let best: number | null = null;
  for (let d = 0; d <= 8 && best === null; d++) {
    for (const n of [near - d, near + d]) {
      if (whole(n * r) && (best === null || Math.abs(n - v) < Math.abs(best - v))) best = n;
    }
  }
  return best ?? Math.round(v * r) / r;
}

/** A box with each edge on a whole page pixel that is also a whole device pixel (see `snapEdge`). */
export function snapToDevice(left: number, top: number, width: number, height: number, ratio: number) {
  const l = snapEdge(left, ratio);
  const t = snapEdge(top, ratio);
  return { left: l, top: t, width: snapEdge(left + width, ratio) - l, height: snapEdge(top + height, ratio) - t };
}

export const FLARE_PATH = 'M0 0H1V1A1 1 0 0 0 0 0Z';

export interface Flare {
  /** Offset of the fillet's box from the pill's top-left corner. */
  left: number;
  top: number;
  size: number;
  matrix: string;
}

/** The two fillets where an edge-docked pill meets the screen edge, each overlapping the pill by 0.5 px. */
export function flaresFor(dock: Dock, dragging: boolean, w: number, h: number, size: number): Flare[] {
  if (dragging || isCornerDock(dock) || size <= 0) return [];
  const o = 0.5;
  const f = (left: number, top: number, matrix: string): Flare => ({ left, top, size, matrix });
  switch (dock) {
    case 'top':
      return [f(-size + o, 0, 'matrix(1,0,0,1,0,0)'), f(w - o, 0, 'matrix(-1,0,0,1,0,0)')];
    case 'bottom':
      return [f(-size + o, h - size, 'matrix(1,0,0,-1,0,0)'), f(w - o, h - size, 'matrix(-1,0,0,-1,0,0)')];
    case 'left':
      return [f(0, -size + o, 'matrix(0,1,1,0,0,0)'), f(0, h - o, 'matrix(0,-1,1,0,0,0)')];
    default:
      return [f(w - size, -size + o, 'matrix(0,1,-1,0,0,0)'), f(w - size, h - o, 'matrix(0,-1,-1,0,0,0)')];
  }
}

/** The same matrix with a translation that keeps the unit square on itself, for drawing in a 0..1 box. */
export function unitBoxMatrix(matrix: string): string {
  const [a, b, c, d] = matrix.slice(7, -1).split(',').map(Number);
  const e = (a < 0 ? 1 : 0) + (c < 0 ? 1 : 0);
  const f = (b < 0 ? 1 : 0) + (d < 0 ? 1 : 0);
  return `matrix(${a},${b},${c},${d},${e},${f})`;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Distance from a point to a box, 0 inside it. */
export function distanceToBox(x: number, y: number, b: Box): number {
  const dx = Math.max(b.left - x, 0, x - (b.left + b.width));
  const dy = Math.max(b.top - y, 0, y - (b.top + b.height));
  return Math.hypot(dx, dy);
}

export const NEAR_ENTER = 70;
export const NEAR_LEAVE = 100;

/** Near with hysteresis: enters within 70 px, leaves beyond 100 px, never without a pointer. */
export function nextNear(near: boolean, distance: number | null): boolean {
  if (distance === null) return false;
  return near ? distance <= NEAR_LEAVE : distance <= NEAR_ENTER;
}

export interface WheelSum {
  sum: number;
  last: number | null;
}

export const WHEEL_OPEN_SUM = 8;

/** Adds one wheel event; `open` is true when the sum reaches 8 (the sum then restarts). */
export function addWheel(s: WheelSum, deltaY: number, deltaMode: number, now: number): { next: WheelSum; open: boolean } {
  const px = deltaMode === 0 ? Math.abs(deltaY) : Math.abs(deltaY) * 16;
  const base = s.last !== null && now - s.last > 250 ? 0 : s.sum;
  const sum = base + px;
  if (sum >= WHEEL_OPEN_SUM) return { next: { sum: 0, last: now }, open: true };
  return { next: { sum, last: now }, open: false };
}

/** The label of the near pill: the live dictation (its tail when long), "Listening", or the alert. */
export function pillLabel(listening: boolean, liveText: string, alert: string | null): string | null {
  if (listening) {
    if (!liveText) return 'Listening';
    const chars = [...liveText];
    return chars.length > 46 ? `…${chars.slice(-45).join('')}` : liveText;
  }
  return alert;
}
