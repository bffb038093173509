// A gauge's sweep from the figure it shows to a new one, drawn by the page itself.
//
// A CSS transition draws every frame of its whole run, however little the gauge moves: a ring
// moved by one percent is 2 px of arc spread over 36 frames, and each frame is a repaint the
// window's process has to take in and put on the screen. The sweep here follows the same curve
// over the same time but writes the gauge only when its drawn position has moved by a step a
// viewer can see, and no more often than every other frame of the screen, so a small change costs
// a handful of repaints and a large one half of what the transition did.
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

// No two draws of the page's timer closer than two frames of a 60 Hz screen. Each draw is a frame
// the window's process takes in and puts on the screen, and a sample on the Stats panel starts
// sweeps of several gauges at once, the bars' for tens of steps: drawn at the screen's full rate
// they kept that process at twice the work of a still panel. Half the rate halves those frames,
// and a gauge a sweep moves fast still steps only a few pixels at a time.
export const FRAME_MS = 33;

/** One gauge's way from the figure it showed to a new one. */
class SweepRun {
  drawn: number;
  constructor(
    readonly from: number,
    readonly target: number,
    readonly start: number,
    readonly durationMs: number,
    readonly step: number,
    readonly draw: (value: number) => void,
  ) {
    this.drawn = from;
  }

  /** Where the gauge stands on the curve at `now`: on its figure once less than half a step is left. */
  at(now: number): number {
    const p = (now - this.start) / this.durationMs;
    if (p >= 1) return this.target;
    const value = this.from + (this.target - this.from) * settleCurve(Math.max(0, p));
    // Half a step, less the rounding of the moment nextMove() gives for it.
    return Math.abs(this.target - value) <= this.step * (0.5 + 1e-6) ? this.target : value;
  }

  /** When it stands a step beyond where it was last drawn, or where the rest is under half a step. */
  nextMove(): number {
    const span = Math.abs(this.target - this.from);
    const want = Math.min(span - this.step / 2, Math.abs(this.drawn - this.from) + this.step);
    return this.start + settleProgressAt(want / span) * this.durationMs;
  }

  /** Draws it where it stands when that is at least `share` of a step from its last draw, or its figure. */
  drawAt(now: number, share: number): boolean {
    const value = this.at(now);
    const moved = Math.abs(value - this.drawn);
    if (moved === 0 || (moved < this.step * share && value !== this.target)) return false;
    this.drawn = value;
    this.draw(value);
    return true;
  }
}

/**
 * The page's sweeps draw in shared frames, on one timer. A frame falls due when the first gauge
 * has moved a step since its last draw; every other gauge that has moved half a step or more
 * draws in it too, so gauges that move together (a new sample moves several) repaint the page
 * about as often as the fastest of them alone. Each repaint is a frame the window's process has
 * to take in.
 */
interface SweepClock {
  /** Starts a sweep at `now`, drawn at once when it is already a step along; gives the cancel. */
  start(run: SweepRun, now: number): () => void;
}

function createSweepClock(): SweepClock {
  const running = new Set<SweepRun>();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let armedFor = Infinity;
  let lastFrame = -Infinity;
  const frame = (now: number) => {
    lastFrame = now;
    for (const run of running) {
      run.drawAt(now, 0.5);
      if (run.drawn === run.target) running.delete(run);
    }
  };
  const arm = () => {
    let first = Infinity;
    for (const run of running) first = Math.min(first, run.nextMove());
    if (first !== Infinity) first = Math.max(first, Math.min(lastFrame, performance.now()) + FRAME_MS);
    if (first === armedFor) return;
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    armedFor = first;
    // Timers take whole milliseconds: rounded down, one would fire before its step is due.
    if (first !== Infinity) timer = setTimeout(fire, Math.max(0, Math.ceil(first - performance.now())));
  };
  function fire() {
    timer = undefined;
    armedFor = Infinity;
    frame(performance.now());
    arm();
  }
  return {
    start(run, now) {
      running.add(run);
      // The change that started it is drawn in this moment's frame: a step already due goes with it.
      if (run.drawAt(now, 1)) frame(now);
      arm();
      return () => {
        if (running.delete(run)) arm();
      };
    },
  };
}

// Every gauge on the page shares it.
const pageClock = createSweepClock();

/**
 * Keeps a gauge at `target`: drawn there at once when it first shows, swept there over
 * `durationMs` along the gauges' curve when it changes, from the frame of the change on (the
 * curve's first frame is drawn with the change itself). A sweep that is under way when the target
 * changes again starts the new one from where the gauge stands. The last half step is drawn at
 * once with the step before it rather than crept over through the curve's slow end. Gives the
 * value last drawn.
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
    if (from === target) return;
    if (from === null) {
      shown.current = target;
      drawRef.current(target);
      return;
    }
    const now = performance.now();
    const run = new SweepRun(from, target, now - FRAME_MS, durationMs, step, (value) => {
      shown.current = value;
      drawRef.current(value);
    });
    return pageClock.start(run, now);
  }, [target, durationMs, step]);
  return shown;
}
