import { useCallback, useEffect, useRef, useState } from 'react';
import { usePageVisible } from './usePageVisible';

export type TimerPhase = 'idle' | 'running' | 'paused' | 'done';

export interface TimerState {
  phase: TimerPhase;
  totalMs: number;
  remainingMs: number;
  endsAt: number | null;
}

export interface CountdownTimer {
  state: TimerState;
  start: (durationMs?: number) => void;
  pause: () => void;
  reset: () => void;
  /** A view showing the countdown calls this while mounted; it returns the call that ends it. */
  watch: () => () => void;
}

export const IDLE_TIMER: TimerState = { phase: 'idle', totalMs: 0, remainingMs: 0, endsAt: null };
export const MAX_COUNTDOWN_MS = 359_940_000; // 99 h 59 min

export function timerStart(s: TimerState, now: number, durationMs?: number): TimerState {
  const d = durationMs ?? s.totalMs;
  if (!(d > 0)) return s;
  if (s.phase === 'paused') return { ...s, phase: 'running', endsAt: now + s.remainingMs };
  return { phase: 'running', totalMs: d, remainingMs: d, endsAt: now + d };
}

export function timerPause(s: TimerState, now: number): TimerState {
  if (s.phase !== 'running' || s.endsAt === null) return s;
  return { ...s, phase: 'paused', remainingMs: Math.max(0, s.endsAt - now), endsAt: null };
}

export function timerTick(s: TimerState, now: number): TimerState {
  if (s.phase !== 'running' || s.endsAt === null) return s;
  const remaining = s.endsAt - now;
  if (remaining <= 0) return { ...s, phase: 'done', remainingMs: 0, endsAt: null };
  return { ...s, remainingMs: remaining };
}

// Timers cannot wait longer than this.
const LONGEST_WAIT_MS = 2_147_483_647;

/**
 * The countdown the island root owns; it keeps running while no view shows it. The 250 ms
 * refresh runs only while a view watches it on a visible page; otherwise one wake at the end.
 */
export function useCountdownTimer(now: () => number = Date.now): CountdownTimer {
  const [state, setState] = useState<TimerState>(IDLE_TIMER);
  const clock = useRef(now);
  clock.current = now;
  const start = useCallback((d?: number) => setState((s) => timerStart(s, clock.current(), d)), []);
  const pause = useCallback(() => setState((s) => timerPause(s, clock.current())), []);
  const reset = useCallback(() => setState(IDLE_TIMER), []);
  const [watchers, setWatchers] = useState(0);
  const watch = useCallback(() => {
    setWatchers((n) => n + 1);
    return () => setWatchers((n) => n - 1);
  }, []);
  const shown = usePageVisible() && watchers > 0;
  const endsAt = state.phase === 'running' ? state.endsAt : null;
  useEffect(() => {
    if (endsAt === null) return;
    const tick = () => setState((s) => timerTick(s, clock.current()));
    if (shown) {
      tick();
      const id = setInterval(tick, 250);
      return () => clearInterval(id);
    }
    let id: ReturnType<typeof setTimeout>;
    const wait = () => {
      const left = endsAt - clock.current();
      if (left <= 0) return tick();
      id = setTimeout(wait, Math.min(left, LONGEST_WAIT_MS));
    };
    wait();
    return () => clearTimeout(id);
  }, [endsAt, shown]);
  return { state, start, pause, reset, watch };
}

const whole = (v: number) => (Number.isFinite(v) ? Math.max(0, Math.floor(v)) : 0);

/** A duration from hours and minutes fields, at most 99 h 59 min. */
export function durationFromHoursMinutes(hours: number, minutes: number): number {
  return Math.min(MAX_COUNTDOWN_MS, (whole(hours) * 60 + whole(minutes)) * 60_000);
}

export function countdownProgress(totalMs: number, remainingMs: number): number {
  if (!(totalMs > 0)) return 0;
  return Math.min(1, Math.max(0, 1 - remainingMs / totalMs));
}

/** Remaining time in whole seconds rounded up: "h:mm:ss" from one hour up, else "mm:ss". */
export function formatCountdown(remainingMs: number): string {
  const total = Math.max(0, Math.ceil((Number.isFinite(remainingMs) ? remainingMs : 0) / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  return h >= 1 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}
