// A gauge's sweep from the figure it shows to a new one, drawn by the page itself.
//
// A CSS transition draws every frame of its whole run, however little the gauge moves: a ring
// moved by one percent is 2 px of arc spread over 36 frames, and each frame is a repaint the
// window's process has to take in and put on the screen. The sweep here follows the same curve
// over the same time but writes the gauge only when its drawn position has moved by a step a
// viewer can see, so a small change costs a handful of repaints and a large one no more than the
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

/** The progress 0..1 at which the gauges' curve first reaches `eased` (it never turns back). */
export function settleProgressAt(eased: number): number {
  if (eased <= 0) return 0;
  if (eased >= 1) return 1;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 30; i++) {
    const mid = (lo + hi) / 2;
    if (settleCurve(mid) < eased) lo = mid;
    else hi = mid;
  }
  return hi;
}

export interface SweepOptions {
  /** How long a sweep takes. */
  durationMs: number;
  /** The smallest move worth drawing, in the value's own units. */
  step: number;
  /** Draws the gauge at a value. */
  draw: (value: number) => void;
}

// No two draws closer than a frame of a 60 Hz screen.
export const FRAME_MS = 16;

/**
 * The page's sweeps wake on one timer: when one draw falls due, every sweep whose next draw falls
 * due within the same frame draws with it, up to a frame early. Gauges that move together (a new
 * sample moves several) then repaint the page once a frame between them, not once each at moments
 * of their own: each repaint is a frame the window's process has to take in.
 */
interface SweepClock {
  /** Runs `run` at `at` (on `performance.now()`'s clock), or up to a frame before it beside another draw; gives the cancel. */
  at(at: number, run: () => void): () => void;
}

function createSweepClock(): SweepClock {
  const waiting = new Set<{ at: number; run: () => void }>();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let armedFor = Infinity;
  const arm = () => {
    let first = Infinity;
    for (const w of waiting) first = Math.min(first, w.at);
    if (first === armedFor) return;
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    armedFor = first;
    if (first !== Infinity) timer = setTimeout(fire, Math.max(0, first - performance.now()));
  };
  function fire() {
    timer = undefined;
    armedFor = Infinity;
    const now = performance.now();
    const due = [...waiting].filter((w) => w.at <= now + FRAME_MS);
    for (const w of due) waiting.delete(w);
    for (const w of due) w.run();
    arm();
  }
  return {
    at(at, run) {
      const entry = { at, run };
      waiting.add(entry);
      arm();
      return () => {
        if (waiting.delete(entry)) arm();
      };
    },
  };
}

// Every gauge on the page shares it.
const pageClock = createSweepClock();

/**
 * Keeps a gauge at `target`: drawn there at once when it first shows, swept there over
 * `durationMs` along the gauges' curve when it changes. A sweep that is under way when the target
 * changes again starts the new one from where the gauge stands. Gives the value last drawn.
 *
 * Between draws the page waits on a timer for the moment the next step is due rather than on
 * every frame of the screen: a page that asks for frames keeps the window's process ticking at
 * the screen's rate, drawn or not.
 */
export function useSweep(target: number, { durationMs, step, draw }: SweepOptions): RefObject<number | null> {
  const shown = useRef<number | null>(null);
  const drawRef = useRef(draw);
  drawRef.current = draw;
  useLayoutEffect(() => {
    const from = shown.current;
    if (from === null || from === target) {
      shown.current = target;
      drawRef.current(target);
      return;
    }
    const span = Math.abs(target - from);
    const start = performance.now();
    let cancel = () => {};
    const tick = () => {
      const elapsed = performance.now() - start;
      const p = Math.min(1, elapsed / durationMs);
      const eased = p >= 1 ? 1 : settleCurve(p);
      const value = p >= 1 ? target : from + (target - from) * eased;
      shown.current = value;
      drawRef.current(value);
      if (p >= 1) return;
      // The next draw when the gauge will have moved a step further, or at the end.
      const next = settleProgressAt(eased + Math.max(step / span, 1e-6)) * durationMs;
      cancel = pageClock.at(performance.now() + Math.max(FRAME_MS, Math.min(durationMs, next) - elapsed), tick);
    };
    cancel = pageClock.at(start + Math.max(FRAME_MS, settleProgressAt(Math.min(1, step / span)) * durationMs), tick);
    return () => cancel();
  }, [target, durationMs, step]);
  return shown;
}
