// The pixel figure on its 19 × 10 grid, built as plain data so it can be checked without drawing.
import { MOODS, type EyeShape, type LegPose, type Mood, type MouthShape } from './moods';
import type { MoveFrame } from './moves';
import type { Palette } from './palette';

export type Px = readonly [number, number];

export interface Layer {
  name: string;
  color: string;
  opacity?: number;
  pixels: Px[];
}

export type Fidget = 'blink' | 'double-blink' | 'look' | 'tap' | 'stretch';

export interface Gaze {
  x: number;
  y: number;
}

const mirror = ([x, y]: Px): Px => [18 - x, y];
const shift = ([x, y]: Px, dx: number, dy: number): Px => [x + dx, y + dy];

export const BODY: Px[] = [
  ...range(6, 12).map((x): Px => [x, 2]),
  ...[3, 4, 5, 6, 7].flatMap((y) => range(5, 13).map((x): Px => [x, y])),
  ...range(6, 12).map((x): Px => [x, 8]),
];
export const HIGHLIGHT: Px[] = [
  [7, 2],
  [6, 3],
];

export const LEGS: Px[][] = [
  [[4, 4], [3, 3], [2, 3], [1, 4], [0, 5], [0, 6]],
  [[4, 5], [3, 5], [2, 6], [2, 7], [1, 8], [1, 9]],
  [[4, 7], [3, 8], [3, 9]],
  [[5, 8], [5, 9]],
];

export const EYES: Record<EyeShape, Px[]> = {
  open: [[7, 5], [7, 6]],
  wide: [[6, 5], [7, 5], [6, 6], [7, 6]],
  happy: [[6, 6], [7, 5], [8, 6]],
  closed: [[6, 6], [7, 6], [8, 6]],
  cross: [[6, 4], [8, 4], [7, 5], [6, 6], [8, 6]],
  up: [[7, 4], [7, 5]],
  half: [[6, 6], [7, 6]],
};

const CLOSING: ReadonlySet<EyeShape> = new Set(['open', 'wide', 'up', 'half']);

export function mouthPixels(mouth: MouthShape, tick: number): Px[] {
  switch (mouth) {
    case 'smile':
      return [[8, 7], [9, 8], [10, 7]];
    case 'grin':
      return [[8, 7], [9, 7], [10, 7], [9, 8]];
    case 'o':
      return [[9, 7], [9, 8]];
    case 'flat':
      return [[8, 7], [9, 7], [10, 7]];
    case 'wobble':
      return [[8, 8], [9, 7], [10, 8]];
    case 'talk':
      return tick % 2 === 0 ? [[9, 7]] : [[8, 7], [9, 7], [10, 7], [9, 8]];
    default:
      return [];
  }
}

export function legPixels(leg: Px[], pose: LegPose): Px[] {
  if (pose === 'raised') return leg.map((p, i) => (i === 0 ? p : shift(p, 0, -1)));
  if (pose === 'tucked') return leg.slice(0, Math.ceil(leg.length / 2));
  return leg;
}

/** Rows lit by the microphone level beside a listening figure, with the outer pixels when loud. */
export function listeningBars(level: number): Px[] {
  const v = Number.isFinite(level) ? Math.min(1, Math.max(0, level)) : 0;
  const rows = [5, 6, 4, 7].slice(0, Math.min(4, Math.ceil(v * 4)));
  const px: Px[] = rows.flatMap((y): Px[] => [[-2, y], [20, y]]);
  if (v > 0.6) px.push([-4, 5], [22, 5], [-4, 6], [22, 6]);
  return px;
}

export function eyesShape(mood: Mood, frame: MoveFrame | null, blinking: boolean): EyeShape {
  if (frame?.eyes) return frame.eyes;
  const own = MOODS[mood].eyes;
  if (blinking && CLOSING.has(own)) return 'closed';
  return own;
}

/** Both eyes, shifted by the gaze where the shape may move. */
export function eyePixels(shape: EyeShape, gaze: Gaze | null): Px[] {
  const left = EYES[shape];
  const both = [...left, ...left.map(mirror)];
  if (!gaze || shape === 'happy' || shape === 'closed' || shape === 'cross') return both;
  const dx = shape === 'up' ? 0 : gaze.x;
  const dy = shape === 'up' ? Math.min(0, gaze.y) : gaze.y;
  return both.map((p) => shift(p, dx, dy));
}

export interface FigureInput {
  mood: Mood;
  palette: Palette;
  tick: number;
  level: number;
  motion: boolean;
  frame: MoveFrame | null;
  frameIndex: number;
  blinking: boolean;
  fidget: Fidget | null;
  gaze: Gaze | null;
}

export interface Figure {
  offset: { dx: number; dy: number };
  layers: Layer[];
  sleep: Layer | null;
}

function poseOf(input: FigureInput, right: boolean, index: number): LegPose {
  const { mood, frame, frameIndex, fidget, tick, motion } = input;
  const own = MOODS[mood].legs;
  if (frame?.step) return (index + (right ? 1 : 0) + frameIndex) % 2 === 0 ? 'raised' : own;
  if (fidget === 'stretch') return 'raised';
  if (mood === 'thinking' && motion && index === 0) {
    return (right ? tick % 2 === 1 : tick % 2 === 0) ? 'raised' : 'stand';
  }
  if (fidget === 'tap' && right && index === 0) return tick % 2 === 0 ? 'raised' : 'stand';
  return own;
}

export function figureOffset(input: FigureInput): { dx: number; dy: number } {
  if (input.frame) return { dx: input.frame.dx, dy: input.frame.dy };
  const bob = MOODS[input.mood].bob;
  if (input.motion && bob > 0 && input.tick % bob === 0) return { dx: 0, dy: -1 };
  return { dx: 0, dy: 0 };
}

function dedupe(px: Px[]): Px[] {
  const seen = new Set<string>();
  return px.filter(([x, y]) => {
    const k = `${x},${y}`;
    if (seen.has(k)) return false;
    seen.add(k);
    return true;
  });
}

/** Every layer of the figure, back to front; the caller shifts all but `sleep` by `offset`. */
export function buildFigure(input: FigureInput): Figure {
  const { mood, palette, tick, level, gaze } = input;
  const look = MOODS[mood];
  const layers: Layer[] = [];
  if (mood === 'listening') layers.push({ name: 'bars', color: '#ff453a', pixels: listeningBars(level) });
  const legs: Px[] = [];
  LEGS.forEach((leg, i) => {
    legs.push(...legPixels(leg, poseOf(input, false, i)));
    legs.push(...legPixels(leg, poseOf(input, true, i)).map(mirror));
  });
  layers.push({ name: 'legs', color: palette.legs, pixels: legs });
  layers.push({ name: 'body', color: palette.body, pixels: BODY });
  layers.push({ name: 'highlight', color: '#ffffff', opacity: 0.6, pixels: HIGHLIGHT });
  layers.push({
    name: 'eyes',
    color: palette.ink,
    pixels: eyePixels(eyesShape(mood, input.frame, input.blinking), gaze),
  });
  const mx = gaze?.x ?? 0;
  layers.push({ name: 'mouth', color: palette.ink, pixels: mouthPixels(look.mouth, tick).map((p) => shift(p, mx, 0)) });
  if (look.mouth === 'grin') {
    layers.push({ name: 'cheeks', color: '#ff8fb1', opacity: 0.8, pixels: [[5, 7], [13, 7]] });
  }
  if (mood === 'offline' || mood === 'error') {
    const t = ((tick % 4) + 4) % 4;
    layers.push({ name: 'drop', color: '#bfe6ff', opacity: t === 3 ? 0.4 : 0.9, pixels: [[15, 1 + t], [15, 2 + t]] });
  }
  let sleep: Layer | null = null;
  const t8 = ((tick % 8) + 8) % 8;
  if (mood === 'sleeping' && input.motion && t8 < 6) {
    const oy = -2 - Math.floor(t8 / 2);
    const z: Px[] = [[0, 0], [1, 0], [2, 0], [1, 1], [0, 2], [1, 2], [2, 2]];
    sleep = { name: 'sleep', color: 'rgba(220,240,255,0.85)', pixels: z.map((p) => shift(p, 15, oy)) };
  }
  return {
    offset: figureOffset(input),
    layers: layers.map((l) => ({ ...l, pixels: dedupe(l.pixels) })),
    sleep,
  };
}

/** The whole figure's gaze toward a pointer: one step on each axis once the pull is strong enough. */
export function gazeToward(centre: { x: number; y: number }, point: { x: number; y: number }): Gaze {
  const dx = point.x - centre.x;
  const dy = point.y - centre.y;
  const d = Math.hypot(dx, dy);
  if (d === 0) return { x: 0, y: 0 };
  // Unit direction, weakened near the centre.
  const k = 1 / (d + 40);
  const axis = (v: number) => (v > 0.35 ? 1 : v < -0.35 ? -1 : 0);
  return { x: axis(dx * k), y: axis(dy * k) };
}

/** The resting eyes' horizontal gaze, −3..3. */
export function eyesGazeX(centreX: number, pointX: number): number {
  const dx = pointX - centreX;
  return Math.max(-3, Math.min(3, Math.round((3.4 * dx) / (Math.abs(dx) + 150))));
}

function range(a: number, b: number): number[] {
  return Array.from({ length: b - a + 1 }, (_, i) => a + i);
}
