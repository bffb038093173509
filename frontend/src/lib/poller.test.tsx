import { act, renderHook } from '@testing-library/react';
import { useActionRunner } from './useActionRunner';
import { usePoller } from './usePoller';

describe('usePoller', () => {
  it('keeps the old data beside the error when a later fetch fails', async () => {
    vi.useFakeTimers();
    const answers: Array<() => Promise<number>> = [() => Promise.resolve(1), () => Promise.reject('database error'), () => Promise.resolve(3)];
    let n = 0;
    const { result } = renderHook(() => usePoller(() => answers[n++](), 1000));
    expect(result.current).toMatchObject({ data: null, error: null, loading: true });
    await act(async () => {});
    expect(result.current).toMatchObject({ data: 1, error: null, loading: false });
    await act(async () => vi.advanceTimersByTime(1000));
    expect(result.current).toMatchObject({ data: 1, error: 'database error', loading: false });
    await act(async () => vi.advanceTimersByTime(1000));
    expect(result.current).toMatchObject({ data: 3, error: null });
  });

  it('fetches once with interval 0, then at once and every 15 s after switching, always with the newest closure', async () => {
    vi.useFakeTimers();
    const calls: string[] = [];
    const { result, rerender } = renderHook(({ tag, ms }) => usePoller(async () => (calls.push(tag), tag), ms), {
      initialProps: { tag: 'a', ms: 0 },
    });
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(calls).toEqual(['a']);
    rerender({ tag: 'b', ms: 15_000 });
    await act(async () => {});
    expect(calls).toEqual(['a', 'b']);
    rerender({ tag: 'c', ms: 15_000 });
    await act(async () => vi.advanceTimersByTime(30_000));
    expect(calls).toEqual(['a', 'b', 'c', 'c']);
    await act(async () => result.current.refresh());
    expect(calls).toHaveLength(5);
    expect(result.current.data).toBe('c');
  });
});

describe('usePoller on a hidden page', () => {
  it('sets no interval while the page is hidden and fetches at once when it is shown again', async () => {
    vi.useFakeTimers();
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    let calls = 0;
    renderHook(() => usePoller(async () => ++calls, 1000));
    await act(async () => {});
    expect(calls).toBe(1); // the first fetch fills the view
    expect(vi.getTimerCount()).toBe(0);
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(calls).toBe(1);
    visibility.mockReturnValue('visible');
    await act(async () => document.dispatchEvent(new Event('visibilitychange')));
    expect([calls, vi.getTimerCount()]).toEqual([2, 1]);
    await act(async () => vi.advanceTimersByTime(1000));
    expect(calls).toBe(3);
    visibility.mockReturnValue('hidden');
    await act(async () => document.dispatchEvent(new Event('visibilitychange')));
    await act(async () => vi.advanceTimersByTime(10_000));
    expect([calls, vi.getTimerCount()]).toEqual([3, 0]);
  });
});

describe('useActionRunner', () => {
  it.each([
    ['success', () => Promise.resolve('ok'), null],
    ['failure', () => Promise.reject('the password was not accepted'), 'the password was not accepted'],
  ])('after %s: clears busy, stores the error text and calls after', async (_name, action, error) => {
    const after = vi.fn();
    const { result } = renderHook(() => useActionRunner(after));
    let done!: Promise<void>;
    act(() => {
      done = result.current.run(action);
    });
    expect(result.current.busy).toBe(true);
    await act(async () => done);
    expect(result.current).toMatchObject({ busy: false, error });
    expect(after).toHaveBeenCalledTimes(1);
  });
});
