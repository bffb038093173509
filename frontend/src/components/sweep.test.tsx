import { renderHook } from '@testing-library/react';
import { cubicBezier, FRAME_MS, settleCurve, settleProgressAt, useSweep } from './sweep';

describe('cubicBezier', () => {
  it.each([
    // CSS's own keywords at a few points of their run.
    [[0, 0, 1, 1], 0.3, 0.3],
    [[0.25, 0.1, 0.25, 1], 0.5, 0.8024],
    [[0.42, 0, 1, 1], 0.5, 0.3153],
    [[0.42, 0, 0.58, 1], 0.25, 0.1291],
  ])('cubic-bezier(%j) at %s is %s', (points, p, eased) => {
    const [x1, y1, x2, y2] = points;
    expect(cubicBezier(x1, y1, x2, y2)(p)).toBeCloseTo(eased, 3);
  });

  it('the gauges curve starts quickly, never turns back and ends on 1', () => {
    let last = 0;
    for (let i = 1; i <= 100; i++) {
      const v = settleCurve(i / 100);
      expect(v).toBeGreaterThanOrEqual(last);
      last = v;
    }
    expect(settleCurve(0.25)).toBeGreaterThan(0.6);
    expect(settleCurve(1)).toBe(1);
    for (const eased of [0.001, 0.3, 0.9, 0.999]) expect(settleCurve(settleProgressAt(eased))).toBeCloseTo(eased, 5);
  });
});

describe('useSweep', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] }));
  afterEach(() => vi.useRealTimers());

  const sweep = (first: number) => {
    const drawn: number[] = [];
    const hook = renderHook(({ target }) => useSweep(target, { durationMs: 600, step: 0.25, draw: (v) => drawn.push(v) }), {
      initialProps: { target: first },
    });
    return { drawn, hook };
  };

  it.each([
    // A small move draws a handful of frames of the 18 a 600 ms run has at the timer's rate; a long
    // one, no more than that rate allows however many steps it moves.
    [100, 98, 8],
    [100, 0, 19],
  ])('from %s to %s draws at most %s times and ends on the figure', (from, to, most) => {
    const { drawn, hook } = sweep(from);
    expect(drawn).toEqual([from]);
    hook.rerender({ target: to });
    vi.advanceTimersByTime(700);
    expect(drawn.length - 1).toBeLessThanOrEqual(most);
    expect(drawn.length - 1).toBeGreaterThan(1);
    expect(drawn.at(-1)).toBe(to);
    for (let i = 1; i < drawn.length; i++) expect(Math.abs(drawn[i] - drawn[i - 1])).toBeGreaterThan(0);
  });

  it("draws a long move's first step with the change itself, and the last half step with the step before", () => {
    const { drawn, hook } = sweep(100);
    hook.rerender({ target: 0 });
    // No timer has run: the frame of the change carries the sweep's first step.
    expect(drawn).toHaveLength(2);
    expect(drawn[1]).toBeLessThan(100);
    // A move of a few steps is over long before the curve's slow end, and leaves nothing waiting.
    const small = sweep(50);
    small.hook.rerender({ target: 51 });
    vi.advanceTimersByTime(300);
    expect(small.drawn.at(-1)).toBe(51);
    vi.advanceTimersByTime(700);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('gauges that sweep together draw in shared frames, never two frames of the timer within a frame', () => {
    const moments: number[] = [];
    const gauge = (first: number, step: number) =>
      renderHook(({ target }) => useSweep(target, { durationMs: 600, step, draw: () => moments.push(performance.now()) }), {
        initialProps: { target: first },
      });
    const gauges = [gauge(46, 1), gauge(20, 0.5), gauge(70, 0.5), gauge(10, 0.5)];
    moments.length = 0;
    gauges.forEach((g, i) => g.rerender({ target: [40, 21, 68, 11][i] }));
    vi.advanceTimersByTime(700);
    const at = [...new Set(moments)].sort((a, b) => a - b);
    // Apart they take 6 + 2 + 4 + 2 frames.
    expect(at.length).toBeLessThanOrEqual(9);
    for (let i = 1; i < at.length; i++) expect(at[i] - at[i - 1]).toBeGreaterThanOrEqual(FRAME_MS);
  });

  it('a new figure mid-sweep sweeps on from where the gauge stands, and the same figure draws nothing', () => {
    const { drawn, hook } = sweep(0);
    hook.rerender({ target: 100 });
    vi.advanceTimersByTime(100);
    const mid = drawn.at(-1)!;
    expect(mid).toBeGreaterThan(0);
    expect(mid).toBeLessThan(100);
    hook.rerender({ target: 50 });
    vi.advanceTimersByTime(17);
    expect(Math.abs(drawn.at(-1)! - mid)).toBeLessThan(10);
    vi.advanceTimersByTime(700);
    expect(drawn.at(-1)).toBe(50);
    const count = drawn.length;
    hook.rerender({ target: 50 });
    vi.advanceTimersByTime(700);
    expect(drawn.length).toBe(count);
  });
});
