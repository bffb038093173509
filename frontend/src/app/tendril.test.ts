import { describe, expect, it } from 'vitest';
import type { Box, Dock } from './geometry';
import {
  TENDRIL,
  boxToFrame,
  frameFor,
  fromFrame,
  isSettled,
  startState,
  stepTendril,
  TENDRIL_BLOBS,
  tendrilBlobs,
  tendrilPath,
  tendrilTarget,
  toFrame,
} from './tendril';

const pill: Box = { left: 405, top: 0, width: 150, height: 58 };

describe('tendril frames', () => {
  it.each<Dock>(['top', 'bottom', 'left', 'right'])('a point goes into the %s frame and back', (dock) => {
    const f = frameFor(dock);
    expect(fromFrame(f, toFrame(f, { x: 12, y: -7 }))).toEqual({ x: 12, y: -7 });
  });

  it('turns a right-docked pill so that its inner edge faces down', () => {
    const box = { left: 945, top: 305, width: 15, height: 150 };
    expect(boxToFrame('right', box)).toEqual({ left: 305, top: -960, width: 150, height: 15 });
    // The middle of the inner (left) edge.
    expect(startState('right', box).base).toEqual({ x: 945, y: 380 });
    expect(startState('right', box).normal).toEqual({ x: -1, y: 0 });
    expect(frameFor('bottom_left')).toBe('bottom');
  });
});

describe('tendril target', () => {
  const s = startState('top', pill);
  it.each<[string, { x: number; y: number } | null, boolean, number]>([
    ['no pointer', null, false, 0],
    ['pointer inside the pill', { x: 480, y: 20 }, false, 0],
    ['pointer at the reach', { x: 480, y: 58 + 170 }, false, 0],
    ['pointer 100 px below', { x: 480, y: 158 }, true, 58 * Math.sqrt(1 - 100 / 170)],
    ['pointer 20 px below', { x: 480, y: 78 }, true, 14.4 * Math.sqrt(1 - 20 / 170)],
  ])('%s', (_, pointer, active, length) => {
    const t = tendrilTarget(s, 'top', pill, 22, pointer);
    expect(t.active).toBe(active);
    expect(t.length).toBeCloseTo(length, 6);
  });

  it('reaches about 37 px at 100 px, with its radius between tip and base', () => {
    const t = tendrilTarget(s, 'top', pill, 22, { x: 480, y: 158 });
    expect(t.length).toBeCloseTo(37.2, 1);
    expect(t.base).toEqual({ x: 480, y: 58 });
    expect(t.normal).toEqual({ x: 0, y: 1 });
    expect(t.radius).toBeCloseTo(TENDRIL.baseRadius + ((TENDRIL.tipRadius - TENDRIL.baseRadius) * t.length) / 58, 6);
  });

  it('leaves from the rounded corner toward a pointer beside it', () => {
    const t = tendrilTarget(s, 'top', pill, 22, { x: 405 - 30, y: 36 + 30 });
    // The corner circle's centre is (427, 36): the base lies on it, the normal points at the pointer.
    expect(t.normal.x).toBeLessThan(0);
    expect(t.normal.y).toBeGreaterThan(0);
    expect(Math.hypot(t.base.x - 427, t.base.y - 36)).toBeCloseTo(22, 6);
  });
});

describe('tendril springs and path', () => {
  it('grows toward an active target, settles, and retracts where it was', () => {
    let s = startState('top', pill);
    const grow = tendrilTarget(s, 'top', pill, 22, { x: 480, y: 158 });
    for (let i = 0; i < 240 && !isSettled(s, grow); i++) s = stepTendril(s, grow, 1 / 60);
    expect(isSettled(s, grow)).toBe(true);
    expect(s.length).toBeCloseTo(grow.length, 1);
    expect(tendrilPath(s)).toMatch(/^M[-\d. ]+C[-\d. ]+A[\d.]+ [\d.]+ 0 1 1 [-\d. ]+C[-\d. ]+Z$/);

    const farAway = tendrilTarget(s, 'top', pill, 22, { x: 900, y: 600 });
    expect(farAway.active).toBe(false);
    for (let i = 0; i < 600 && !isSettled(s, farAway); i++) s = stepTendril(s, farAway, 1 / 60);
    expect(Math.abs(s.radius)).toBeLessThan(0.05);
    expect(tendrilPath(s)).toBe('');
  });

  it('keeps the base of a shrunken tendril where it was while it retracts', () => {
    const s = { ...startState('top', pill), radius: 0.5, length: 3 };
    const away = tendrilTarget(s, 'top', pill, 22, { x: 100, y: 400 });
    expect(away.active).toBe(false);
    expect(stepTendril(s, away, 1 / 60).base).toBe(s.base);
    expect(stepTendril({ ...s, radius: 0.6 }, away, 1 / 60).base).not.toEqual(s.base);
  });

  it('settles when it shrinks below the size that moves its base while the base still slides', () => {
    // The pill shrinks as the panel closes: the base is moving when the pointer falls out of reach.
    let s = { ...startState('top', pill), radius: 0.6, length: 3, baseV: { x: 400, y: -300 } };
    const away = tendrilTarget(s, 'top', pill, 22, { x: 100, y: 400 });
    let frames = 0;
    for (; frames < 600 && !isSettled(s, away); frames++) s = stepTendril(s, away, 1 / 60);
    expect(isSettled(s, away)).toBe(true);
    expect(frames).toBeLessThan(120);
  });

  it('clamps long frames to 1/30 s', () => {
    const s = startState('top', pill);
    const t = tendrilTarget(s, 'top', pill, 22, { x: 480, y: 158 });
    expect(stepTendril(s, t, 5)).toEqual(stepTendril(s, t, 1 / 30));
    expect(stepTendril(s, t, -1)).toEqual(stepTendril(s, t, 0));
  });

  it('draws nothing under a radius of 0.4 and writes at most two decimals', () => {
    const s = { ...startState('top', pill), radius: 0.39 };
    expect(tendrilPath(s)).toBe('');
    const d = tendrilPath({ ...s, radius: 9.123456, length: 20.987654 });
    expect(d).not.toMatch(/\d\.\d{3}/);
  });
});

describe('tendril blobs', () => {
  it('covers the drawn tendril with a few circles out to its tip, and nothing once it is gone', () => {
    let s = startState('top', pill);
    const grow = tendrilTarget(s, 'top', pill, 22, { x: 480, y: 158 });
    for (let i = 0; i < 240 && !isSettled(s, grow); i++) s = stepTendril(s, grow, 1 / 60);
    const blobs = tendrilBlobs(s);
    expect(blobs.length).toBeGreaterThan(1);
    expect(blobs.length).toBeLessThanOrEqual(TENDRIL_BLOBS);
    for (const b of blobs) {
      expect(b.width).toBe(b.height);
      expect(b.width).toBeLessThanOrEqual(36);
    }
    // The tip's round end is the last circle, the stem reaches back to the pill's edge.
    const tipY = s.base.y + s.length + s.radius;
    expect(Math.max(...blobs.map((b) => b.top + b.height))).toBeCloseTo(tipY, 6);
    expect(Math.min(...blobs.map((b) => b.top))).toBeLessThanOrEqual(s.base.y);
    expect(tendrilBlobs({ ...s, radius: 0.39 })).toEqual([]);
  });
});
