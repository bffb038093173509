import { act, render, renderHook, screen } from '@testing-library/react';
import { scriptedBridge } from '../testing/scriptedBridge';
import type { ShortcutConfig } from './commands';
import {
  IDLE_TIMER,
  countdownProgress,
  durationFromHoursMinutes,
  formatCountdown,
  timerPause,
  timerStart,
  timerTick,
  useCountdownTimer,
} from './useCountdownTimer';
import { useShortcutConfig, useShortcutLabels } from './useShortcutConfig';
import { cleanLevel, useVoiceLevel } from './useVoiceLevel';
import { LevelBars, levelBarHeight } from '../components/LevelBars';

describe('useVoiceLevel', () => {
  it.each([
    [Number.NaN, 0],
    [-0.4, 0],
    [1.7, 1],
    [0.5, 0.5],
    ['0.5', 0],
  ])('reads %s as %s', (v, want) => {
    expect(cleanLevel(v)).toBe(want);
  });

  it('rises by 60 % of the gap, falls by 25 %, and decays to exactly 0 without events', async () => {
    vi.useFakeTimers();
    const bridge = scriptedBridge();
    const { result, rerender } = renderHook(({ active }) => useVoiceLevel(active), { initialProps: { active: true } });
    await act(async () => {});
    act(() => bridge.emit('voice-level', 1));
    expect(result.current).toBeCloseTo(0.6);
    act(() => bridge.emit('voice-level', 0.2));
    expect(result.current).toBeCloseTo(0.6 - 0.4 * 0.25);
    act(() => bridge.emit('voice-level', Number.NaN));
    expect(result.current).toBeCloseTo(0.5 * 0.75);
    act(() => vi.advanceTimersByTime(5000));
    expect(result.current).toBe(0);
    expect(vi.getTimerCount()).toBe(0); // at 0 the decay no longer wakes the page
    act(() => bridge.emit('voice-level', 0.5));
    expect(vi.getTimerCount()).toBe(1); // a new level starts it again
    act(() => vi.advanceTimersByTime(5000));
    expect([result.current, vi.getTimerCount()]).toEqual([0, 0]);
    rerender({ active: false });
    expect(bridge.listening('voice-level')).toBe(0);
    act(() => bridge.emit('voice-level', 1));
    expect(result.current).toBe(0);
  });

  it('draws level bars tallest in the middle with an accessible level', () => {
    render(<LevelBars level={0.456} />);
    expect(screen.getByRole('img')).toHaveAccessibleName('Microphone level 46 percent');
    expect(levelBarHeight(2, 5, 1, 22)).toBeCloseTo(22);
    expect(levelBarHeight(0, 5, 1, 22)).toBeCloseTo((0.18 + 0.82 * (1 - 2 / 3.5)) * 22);
    expect(levelBarHeight(0, 5, 0, 10)).toBe(3);
  });
});

describe('countdown timer', () => {
  it('follows its start, pause and tick rules', () => {
    const running = timerStart(IDLE_TIMER, 1000, 60_000);
    expect(running).toEqual({ phase: 'running', totalMs: 60_000, remainingMs: 60_000, endsAt: 61_000 });
    expect(timerStart(IDLE_TIMER, 1000, 0)).toBe(IDLE_TIMER);
    expect(timerStart(IDLE_TIMER, 1000)).toBe(IDLE_TIMER);
    const paused = timerPause(running, 21_000);
    expect(paused).toEqual({ phase: 'paused', totalMs: 60_000, remainingMs: 40_000, endsAt: null });
    expect(timerPause(paused, 30_000)).toBe(paused);
    // A paused timer resumes its old countdown whatever duration is given.
    expect(timerStart(paused, 50_000, 5_000)).toEqual({ phase: 'running', totalMs: 60_000, remainingMs: 40_000, endsAt: 90_000 });
    // Starting again after it ran uses the last total.
    const done = timerTick(running, 999_999);
    expect(done).toEqual({ phase: 'done', totalMs: 60_000, remainingMs: 0, endsAt: null });
    expect(timerStart(done, 0)).toMatchObject({ phase: 'running', totalMs: 60_000, endsAt: 60_000 });
  });

  it('reports done with 0 remaining when the end passed while the page was busy', () => {
    vi.useFakeTimers();
    let now = 0;
    const { result } = renderHook(() => useCountdownTimer(() => now));
    act(() => void result.current.watch()); // the Today tab shows it
    act(() => result.current.start(1000));
    now = 5000; // the page was busy well past the end
    act(() => vi.advanceTimersByTime(250));
    expect(result.current.state).toEqual({ phase: 'done', totalMs: 1000, remainingMs: 0, endsAt: null });
    act(() => result.current.reset());
    expect(result.current.state).toEqual(IDLE_TIMER);
  });

  it('while no view shows it, it sets one timeout for the end instead of refreshing every 250 ms', () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useCountdownTimer());
    act(() => result.current.start(60_000));
    expect(vi.getTimerCount()).toBe(1);
    act(() => vi.advanceTimersByTime(30_000));
    expect(result.current.state.remainingMs).toBe(60_000); // nobody looks: nothing redrawn
    let stop = () => {};
    act(() => void (stop = result.current.watch())); // the Today tab opens: fresh at once
    expect(result.current.state.remainingMs).toBe(30_000);
    act(() => vi.advanceTimersByTime(1000));
    expect(result.current.state.remainingMs).toBe(29_000);
    act(() => stop());
    act(() => vi.advanceTimersByTime(29_000 - 1));
    expect(result.current.state.phase).toBe('running');
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.state).toEqual({ phase: 'done', totalMs: 60_000, remainingMs: 0, endsAt: null });
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    [1, 30, 5_400_000],
    [1.9, 30.7, 5_400_000],
    [-2, 5, 300_000],
    [120, 0, 359_940_000],
    [99, 59, 359_940_000],
  ])('%s h %s min is %s ms', (h, m, ms) => {
    expect(durationFromHoursMinutes(h, m)).toBe(ms);
  });

  it.each([
    [0, 0, 0],
    [60_000, 15_000, 0.75],
    [60_000, 90_000, 0],
    [60_000, -1, 1],
  ])('progress of total %s remaining %s is %s', (total, remaining, p) => {
    expect(countdownProgress(total, remaining)).toBe(p);
  });

  it.each([
    [0, '00:00'],
    [-500, '00:00'],
    [1, '00:01'],
    [59_001, '01:00'],
    [3_599_000, '59:59'],
    [3_600_000, '1:00:00'],
    [359_940_000, '99:59:00'],
  ])('%s ms reads %s', (ms, text) => {
    expect(formatCountdown(ms)).toBe(text);
  });
});

const config = (talk: string, region: string): ShortcutConfig => ({
  talk: { id: 'x', label: talk },
  dictation: { id: 'ctrl+win', label: 'Ctrl + Win' },
  region: { id: 'y', label: region },
  talk_options: [],
  chord_options: [],
});

describe('shortcut labels', () => {
  it('fall back to the defaults, then follow the read and every change', async () => {
    const bridge = scriptedBridge().fail('shortcuts_get', 'database error');
    const { result } = renderHook(() => useShortcutLabels());
    expect(result.current).toEqual({ talk: 'Right Ctrl', dictation: 'Ctrl + Super', region: 'Ctrl + Shift' });
    await act(async () => {});
    expect(result.current.talk).toBe('Right Ctrl');
    act(() => bridge.emit('shortcuts-changed', config('Left Alt', 'Alt + Shift')));
    expect(result.current).toEqual({ talk: 'Left Alt', dictation: 'Ctrl + Super', region: 'Alt + Shift' });
  });

  it('a slow first read does not overwrite a newer change', async () => {
    let answer!: (c: ShortcutConfig) => void;
    const bridge = scriptedBridge().answer('shortcuts_get', () => new Promise((r) => (answer = r)));
    const { result } = renderHook(() => useShortcutConfig());
    await act(async () => {});
    act(() => bridge.emit('shortcuts-changed', config('Right Alt', 'Ctrl + Alt')));
    await act(async () => answer(config('Right Ctrl', 'Ctrl + Shift')));
    expect(result.current.config?.talk.label).toBe('Right Alt');
    expect(bridge.callsOf('shortcuts_get')).toHaveLength(1);
  });
});
