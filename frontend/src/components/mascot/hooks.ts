import { useEffect, useReducer, useRef, useState, type RefObject } from 'react';
import type { Fidget, Gaze } from './figure';
import { MOVES, DROP_IN, type Move, type MoveFrame } from './moves';
import type { Cue, Mood } from './moods';
import { pageVisible as visible } from '../../lib/usePageVisible';
import { usePointerFeed, type Point } from './pointerFeed';

const TICK_MS = 250;
// A monotonic clock, so a change of the wall clock neither stalls nor races the count.
const monotonic = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());
/** How far ahead a still figure is searched for its next change before looking again. */
const LOOKAHEAD = 16;

interface TickClock {
  now(): number;
  /** After a render of tick `shown`: plans again when it brought frames other than the planned ones. */
  check(shown: number): void;
}

/**
 * A counter that rises every 250 ms while the page is visible; stays 0 without motion. With
 * `frameOf`, the hook sleeps until the first tick whose frame differs from the one drawn (at most
 * 16 ticks ahead, then it looks again), so an idle figure costs neither rendering nor wake-ups
 * between its changes. The count follows the clock: tick n falls 250 ms × n after the count
 * began, as a steady interval would place it, and pauses while the page is hidden.
 */
export function useTick(motion: boolean, frameOf?: (tick: number) => string): number {
  const frame = useRef(frameOf);
  frame.current = frameOf;
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const clock = useRef<TickClock | null>(null);
  useEffect(() => {
    if (!motion) return;
    let id: ReturnType<typeof setTimeout> | undefined;
    let at = monotonic(); // when tick 0 fell due
    let frozen: number | null = null; // the count while the page is hidden
    // The plan: the frame drawn now, the tick the timer wakes at and that tick's frame.
    let drawn: string | undefined;
    let target = 1;
    let targetFrame: string | undefined;
    const now = () => frozen ?? Math.max(0, Math.floor((monotonic() - at) / TICK_MS));
    const stop = () => {
      if (id !== undefined) clearTimeout(id);
      id = undefined;
    };
    const replan = () => {
      const t = now();
      const of = frame.current;
      target = t + 1;
      if (of) {
        drawn = of(t);
        let f = of(target);
        while (f === drawn && target < t + LOOKAHEAD) f = of(++target);
        targetFrame = f;
      }
      stop();
      if (frozen === null) id = setTimeout(wake, Math.max(0, at + target * TICK_MS - monotonic()));
    };
    // Draws when the frame for the current count differs from the drawn one; the render plans.
    const refresh = () => {
      const of = frame.current;
      if (!of || of(now()) !== drawn) redraw();
      else replan();
    };
    function wake() {
      id = undefined;
      refresh();
    }
    const check = (shown: number) => {
      const of = frame.current;
      const t = now();
      if (t !== shown) return redraw(); // a tick fell due between the render and now
      if (!of) return replan();
      const current = of(t);
      if (current !== drawn) return replan();
      // The very next tick first: it is the change most inputs bring (a tap, a thinking step).
      const nextDiffers = of(t + 1) !== current;
      if (nextDiffers !== (target === t + 1) || of(target) !== targetFrame) replan();
    };
    // No wake-ups while the page is hidden; counting resumes where it stopped.
    const follow = () => {
      if (visible() && frozen !== null) {
        at = monotonic() - frozen * TICK_MS;
        frozen = null;
        refresh();
      } else if (!visible() && frozen === null) {
        frozen = now();
        stop();
      }
    };
    clock.current = { now, check };
    if (visible()) replan();
    else frozen = 0;
    if (typeof document !== 'undefined') document.addEventListener('visibilitychange', follow);
    return () => {
      if (typeof document !== 'undefined') document.removeEventListener('visibilitychange', follow);
      stop();
      clock.current = null;
    };
  }, [motion]);
  // Every render may bring new inputs (mood, gaze, fidget, move): a few reads decide whether the
  // plan still holds, so a pointer move that changes nothing costs no scan.
  const shown = motion ? (clock.current?.now() ?? 0) : 0;
  useEffect(() => clock.current?.check(shown));
  return shown;
}

export interface PlayingFrame {
  frame: MoveFrame;
  index: number;
}

/** Plays a cue's move (or the drop-in at mount); a cue with a new id replaces whatever runs. */
export function useMovePlayer(cue: Cue | null | undefined, dropIn: boolean, motion: boolean): PlayingFrame | null {
  const [playing, setPlaying] = useState<{ move: Move; index: number } | null>(() => {
    if (!motion) return null;
    if (cue) return { move: MOVES[cue.kind], index: 0 };
    return dropIn ? { move: DROP_IN, index: 0 } : null;
  });
  const seen = useRef(cue?.id);
  const cueId = cue?.id;
  const cueKind = cue?.kind;
  useEffect(() => {
    if (cueId === undefined || cueId === seen.current || !cueKind) return;
    seen.current = cueId;
    if (motion) setPlaying({ move: MOVES[cueKind], index: 0 });
  }, [cueId, cueKind, motion]);
  useEffect(() => {
    if (!motion) setPlaying(null);
  }, [motion]);
  useEffect(() => {
    if (!playing) return;
    const id = setTimeout(() => {
      setPlaying((p) => (p && p.index + 1 < p.move.frames.length ? { ...p, index: p.index + 1 } : null));
    }, playing.move.frameMs);
    return () => clearTimeout(id);
  }, [playing]);
  return playing ? { frame: playing.move.frames[playing.index], index: playing.index } : null;
}

const FIDGET_WEIGHTS: Array<[Fidget, number]> = [
  ['blink', 0.46],
  ['double-blink', 0.12],
  ['look', 0.2],
  ['tap', 0.14],
  ['stretch', 0.08],
];

/** The idle fidget for a uniform draw r in 0..1. */
export function pickFidget(r: number): Fidget {
  let acc = 0;
  for (const [kind, w] of FIDGET_WEIGHTS) {
    acc += w;
    if (r < acc) return kind;
  }
  return 'stretch';
}

export function fidgetDelay(mood: Mood, r: number): number {
  return Math.round(mood === 'sleeping' ? 6000 + r * 6000 : 2200 + r * 3800);
}

export interface FidgetState {
  blinking: boolean;
  fidget: Fidget | null;
  look: Gaze | null;
}

/**
 * Idle fidgets at random intervals; none without motion. A figure that shows only its eyes
 * (`eyesOnly`) draws no tap or stretch, so those leave its state alone and cost it no render; the
 * schedule is the same either way.
 */
export function useFidgets(mood: Mood, motion: boolean, eyesOnly = false): FidgetState {
  const moodRef = useRef(mood);
  moodRef.current = mood;
  const [blinking, setBlinking] = useState(false);
  const [fidget, setFidget] = useState<Fidget | null>(null);
  const [look, setLook] = useState<Gaze | null>(null);
  useEffect(() => {
    setBlinking(false);
    setFidget(null);
    setLook(null);
    if (!motion) return;
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const later = (ms: number, fn: () => void) => {
      const id = setTimeout(() => {
        timers.delete(id);
        fn();
      }, ms);
      timers.add(id);
    };
    const blink = () => {
      setBlinking(true);
      later(130, () => setBlinking(false));
    };
    const run = (kind: Fidget) => {
      switch (kind) {
        case 'blink':
          blink();
          break;
        case 'double-blink':
          blink();
          later(260, blink);
          break;
        case 'look':
          setLook({ x: Math.random() < 0.5 ? -1 : 1, y: Math.random() < 0.3 ? -1 : 0 });
          later(1300, () => setLook(null));
          break;
        case 'tap':
          if (eyesOnly) break;
          setFidget('tap');
          later(1000, () => setFidget(null));
          break;
        case 'stretch':
          if (eyesOnly) break;
          setFidget('stretch');
          later(900, () => setFidget(null));
          break;
      }
    };
    // A hidden page draws no fidgets, so it waits for none: the next is drawn when it shows again.
    let waiting = false;
    const schedule = () => {
      waiting = visible();
      if (!waiting) return;
      const m = moodRef.current;
      const delay = fidgetDelay(m, Math.random());
      const kind = m === 'sleeping' ? 'stretch' : pickFidget(Math.random());
      later(delay, () => {
        if (visible()) run(kind);
        schedule();
      });
    };
    const follow = () => {
      if (!waiting) schedule();
    };
    schedule();
    if (typeof document !== 'undefined') document.addEventListener('visibilitychange', follow);
    return () => {
      if (typeof document !== 'undefined') document.removeEventListener('visibilitychange', follow);
      for (const id of timers) clearTimeout(id);
      timers.clear();
    };
  }, [motion, eyesOnly]);
  return { blinking, fidget, look };
}

/** The pointer point while the feed holds one, re-read on every push. */
export function usePointerPoint(): Point | null {
  const feed = usePointerFeed();
  const [point, setPoint] = useState<Point | null>(() => feed?.current() ?? null);
  useEffect(() => {
    if (!feed) return;
    setPoint(feed.current());
    return feed.subscribe(() => setPoint(feed.current()));
  }, [feed]);
  return point;
}

/** The centre of an element in page pixels, or null while it is not laid out. */
export function centreOf(ref: RefObject<Element | null>): Point | null {
  const rect = ref.current?.getBoundingClientRect();
  if (!rect || !(rect.width > 0) || !(rect.height > 0)) return null;
  return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
}
