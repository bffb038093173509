import { describe, expect, it } from 'vitest';
import { clipNotice, previewStayMs } from './alerts';

describe('clip notice', () => {
  const clip = { outcome: 'recorded', duration_ms: 0, silent: false, truncated: false };
  it.each<[Partial<typeof clip>, string, string, number]>([
    [{ outcome: 'cancelled', silent: true }, 'Cancelled', 'neutral', 1800],
    [{ outcome: 'failed' }, 'Microphone unavailable', 'bad', 5000],
    [{ silent: true }, 'No sound detected', 'bad', 3500],
    [{ duration_ms: 9960 }, 'Recorded 10.0 s', 'good', 3000],
    [{ duration_ms: 10_400 }, 'Recorded 10 s', 'good', 3000],
    [{ duration_ms: 60_000, truncated: true }, 'Recorded 60 s (limit reached)', 'good', 3000],
    [{ duration_ms: -5 }, 'Recorded 0.0 s', 'good', 3000],
  ])('%j', (over, text, tone, durationMs) => {
    expect(clipNotice({ ...clip, ...over })).toEqual({ text, tone, durationMs });
  });
});

describe('how long a finished answer stays', () => {
  const words = (n: number) => Array.from({ length: n }, () => 'word').join(' ');
  it.each<[string, boolean, number]>([
    [words(10), false, 5700],
    [words(1), false, 5000],
    ['', false, 5000],
    [words(100), false, 15000],
    [`  ${words(20)}\n`, false, 7900],
    [words(100), true, 1800],
  ])('%#', (answer, left, ms) => {
    expect(previewStayMs(answer, left)).toBe(ms);
  });
});
