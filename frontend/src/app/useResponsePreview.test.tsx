import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { scriptedBridge } from '../testing/scriptedBridge';
import { useResponsePreview } from './useResponsePreview';

describe('useResponsePreview', () => {
  it('replaces texts per turn, starts a new exchange after a finished answer, and times out', async () => {
    vi.useFakeTimers();
    const bridge = scriptedBridge();
    const { result, rerender } = renderHook(({ inside }) => useResponsePreview(inside), { initialProps: { inside: false } });
    await act(async () => {});
    const say = (role: string, text: string, done = false) =>
      act(() => bridge.emit('assistant-transcript', { role, text, done }));

    say('user', 'what is');
    say('user', 'what is the time');
    expect(result.current).toMatchObject({ heard: 'what is the time', answer: '', visible: true });
    say('assistant', 'It is ten past three in the afternoon here today, friend', true);
    expect(result.current.done).toBe(true);

    // Ten words stay 5700 ms, but never while the pointer rests inside the pill.
    rerender({ inside: true });
    await act(async () => vi.advanceTimersByTime(20_000));
    expect(result.current.visible).toBe(true);
    rerender({ inside: false });
    await act(async () => vi.advanceTimersByTime(1799));
    expect(result.current.visible).toBe(true);
    await act(async () => vi.advanceTimersByTime(1));
    expect(result.current.visible).toBe(false);

    say('user', 'first');
    say('assistant', 'Done.', true);
    say('user', 'second');
    expect(result.current).toMatchObject({ heard: 'second', answer: '', done: false });
    act(() => result.current.pin());
    say('assistant', 'Answer', true);
    await act(async () => vi.advanceTimersByTime(20_000));
    expect(result.current.visible).toBe(true);
    act(() => result.current.dismiss());
    expect(result.current).toMatchObject({ heard: '', answer: '', visible: false, pinned: false });
  });
});
