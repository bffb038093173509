import { useEffect, useState } from 'react';
import { useEvent } from './useEvent';

/** One "voice-level" value as the meters use it: anything not finite counts as 0, then 0..1. */
export function cleanLevel(v: unknown): number {
  const n = typeof v === 'number' && Number.isFinite(v) ? v : 0;
  return Math.min(1, Math.max(0, n));
}

/** Moves the shown level toward a new value: quickly up, slowly down. */
export function approachLevel(level: number, v: number): number {
  if (v > level) return level + (v - level) * 0.6;
  if (v < level) return level + (v - level) * 0.25;
  return level;
}

/** One decay step of the 120 ms timer. */
export function decayLevel(level: number): number {
  const next = level * 0.85;
  return next < 0.01 ? 0 : next;
}

/** The microphone level 0..1 while `active`; 0 and no subscription otherwise. */
export function useVoiceLevel(active: boolean): number {
  const [level, setLevel] = useState(0);
  useEvent('voice-level', (v) => setLevel((l) => approachLevel(l, cleanLevel(v))), active);
  useEffect(() => {
    if (!active) setLevel(0);
  }, [active]);
  // The decay wakes only while there is a level to bring down; the next event starts it again.
  const decaying = active && level > 0;
  useEffect(() => {
    if (!decaying) return;
    const timer = setInterval(() => setLevel((l) => (l === 0 ? 0 : decayLevel(l))), 120);
    return () => clearInterval(timer);
  }, [decaying]);
  return active ? level : 0;
}
