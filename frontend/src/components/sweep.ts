// A gauge's sweep from the figure it shows to a new one, drawn by the page's own frames.
//
// A CSS transition draws every frame of its whole run, however little the gauge moves: a ring
// moved by one percent is 2 px of arc spread over 36 frames, and each frame is a repaint the
// window's process has to take in and put on the screen. The sweep here follows the same curve
// over the same time but writes the gauge only when its drawn position moves by a step a viewer
// can see, so a small change costs a handful of repaints and a large one no more than the
// transition did.
import { useLayoutEffect, useRef, type RefObject } from 'react';

/** The CSS cubic-bezier(x1, y1, x2, y2) timing function, as progress 0..1 → eased 0..1. */
export function cubicBezier(x1: number, y1: number, x2: number, y2: number): (p: number) => number {
  const at = (a: number, b: number, t: number) => 3 * a * t * (1 - t) * (1 - t) + 3 * b * t * t * (1 - t) + t * t * t;
  const slope = (a: number, b: number, t: number) => 3 * a * (1 - t) * (1 - t) + 6 * (b - a) * t * (1 - t) + 3 * (1 - b) * t * t;
  return (p) => {
    if (p <= 0) return 0;
    if (p >= 1) return 1;
    // x(t) rises from 0 to 1 when x1 and x2 lie in 0..1: Newton's steps, bisection where they stall.
    let t = p;
    for (let i = 0; i < 8; i++) {
      const d = slope(x1, x2, t);
      if (Math.abs(d) < 1e-6) break;
      const next = t - (at(x1, x2, t) - p) / d;
      if (next < 0 || next > 1) break;
      t = next;
    }
    if (Math.abs(at(x1, x2, t) - p) > 1e-5) {
      let lo = 0;
      let hi = 1;
      t = p;
      for (let i = 0; i < 40 && hi - lo > 1e-7; i++) {
        if (at(x1, x2, t) < p) lo = t;
        else hi = t;
        t = (lo + hi) / 2;
      }
    }
    return at(y1, y2, t);
  };
}

/** The gauges' curve: a quick start that settles softly. */
export const settleCurve = cubicBezier(0.22, 1, 0.36, 1);

export interface SweepOptions {
  /** How long a sweep takes. */
  durationMs: number;
  /** The smallest move worth drawing, in the value's own units. */
  step: number;
  /** Draws the gauge at a value. */
  draw: (value: number) => void;
}

/**
 * Keeps a gauge at `target`: drawn there at once when it first shows, swept there over
 * `durationMs` along the gauges' curve when it changes. A sweep that is under way when the target
 * changes again starts the new one from where the gauge stands. Gives the value last drawn.
 */
export function useSweep(target: number, { durationMs, step, draw }: SweepOptions): RefObject<number | null> {
  const shown = useRef<number | null>(null);
  const frame = useRef(0);
  const drawRef = useRef(draw);
  drawRef.current = draw;
  useLayoutEffect(() => {
    const from = shown.current;
    if (from === null || from === target || typeof requestAnimationFrame === 'undefined') {
      shown.current = target;
      drawRef.current(target);
      return;
    }
    let start: number | null = null;
    const tick = (now: number) => {
      start ??= now;
      const p = Math.min(1, (now - start) / durationMs);
      const value = p >= 1 ? target : from + (target - from) * settleCurve(p);
      const last = shown.current ?? from;
      if (p >= 1 || Math.abs(value - last) >= step) {
        shown.current = value;
        drawRef.current(value);
      }
      frame.current = p >= 1 ? 0 : requestAnimationFrame(tick);
    };
    frame.current = requestAnimationFrame(tick);
    return () => {
      if (frame.current) cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, [target, durationMs, step]);
  return shown;
}
