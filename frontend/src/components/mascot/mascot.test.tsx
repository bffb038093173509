import { Profiler } from 'react';
import { act, render, renderHook, screen } from '@testing-library/react';
import { scriptedBridge } from '../../testing/scriptedBridge';
import { setReducedMotion } from '../../testing/media';
import { EYES, buildFigure, gazeToward, listeningBars, type FigureInput } from './figure';
import { COLOR_ERROR, NAME_ERROR, createMascotIdentityStore, mascotIdentityStore } from './identity';
import { useTick } from './hooks';
import { Mascot, MascotEyes } from './Mascot';
import { cueForModeChange, moodFor, type Mood } from './moods';
import { paletteFor, toneColor } from './palette';
import { PointerFeedContext, createPointerFeed } from './pointerFeed';

describe('palette', () => {
  it.each([
    ['#ffffff', true, '#141414'],
    ['#000000', false, '#f4f8ff'],
    ['#8fd0ff', true, undefined],
  ])('%s is light=%s with ink %s', (color, light, ink) => {
    const p = paletteFor(color);
    expect(p.light).toBe(light);
    if (ink) expect(p.ink).toBe(ink);
    expect(p.legs).toMatch(/^#[0-9a-f]{6}$/);
  });

  it('dark colours get lighter legs, light colours darker ones', () => {
    expect(paletteFor('#000000').legs).toBe('#4d4d4d');
    const sky = paletteFor('#8fd0ff');
    expect(parseInt(sky.legs.slice(1, 3), 16)).toBeLessThan(0x8f);
  });

  it.each([
    ['own', '#8fd0ff'],
    ['offline', '#9aa5b1'],
    ['error', '#ff9d92'],
    ['muted', '#7da4c2'],
  ] as const)('tone %s gives %s', (tone, color) => {
    expect(toneColor(tone, '#8fd0ff')).toBe(color);
  });
});

describe('moods and cues', () => {
  it.each([
    ['error', 'near', true, true, true, 'error'],
    ['offline', 'rest', true, false, false, 'offline'],
    ['idle', 'rest', true, false, false, 'listening'],
    ['speaking', 'near', false, true, false, 'speaking'],
    ['thinking', 'near', false, false, true, 'thinking'],
    ['idle', 'near', false, true, true, 'alert'],
    ['muted', 'near', false, true, false, 'muted'],
    ['sleeping', 'near', false, true, false, 'happy'],
    ['sleeping', 'rest', false, false, false, 'sleeping'],
    ['idle', 'rest', false, false, false, 'idle'],
    ['idle', 'expanded', false, false, false, 'curious'],
  ] as const)('%s/%s listening=%s hovering=%s alert=%s → %s', (a, mode, l, h, al, mood) => {
    expect(moodFor(a, mode, l, h, al)).toBe(mood);
  });

  it.each([
    ['rest', 'rest', null],
    ['rest', 'expanded', 'jump'],
    ['expanded', 'near', 'tuck'],
    ['rest', 'near', 'pop'],
    ['near', 'rest', 'duck'],
  ] as const)('%s → %s plays %s', (from, to, move) => {
    expect(cueForModeChange(from, to)).toBe(move);
  });
});

const base = (over: Partial<FigureInput>): FigureInput => ({
  mood: 'idle',
  palette: paletteFor('#8fd0ff'),
  tick: 1,
  level: 0,
  motion: true,
  frame: null,
  frameIndex: 0,
  blinking: false,
  fidget: null,
  gaze: null,
  ...over,
});
const layer = (input: FigureInput, name: string) => buildFigure(input).layers.find((l) => l.name === name);

describe('figure', () => {
  it.each([
    [0.3, [5, 6], false],
    [0.7, [5, 6, 4], true],
    [0.8, [5, 6, 4, 7], true],
    [0, [], false],
  ])('level %s lights rows %j (outer pixels: %s)', (level, rows, outer) => {
    const px = listeningBars(level);
    expect([...new Set(px.filter(([x]) => x === -2).map(([, y]) => y))]).toEqual(rows);
    expect(px.filter(([x]) => x === 20)).toHaveLength(rows.length);
    expect(px.some(([x]) => x === -4 || x === 22)).toBe(outer);
  });

  it('draws the bars only while listening, the drop only offline or in error', () => {
    expect(layer(base({ mood: 'listening', level: 0.8 }), 'bars')?.pixels).toHaveLength(12);
    expect(layer(base({ mood: 'idle', level: 0.8 }), 'bars')).toBeUndefined();
    expect(layer(base({ mood: 'error', tick: 3 }), 'drop')).toMatchObject({ opacity: 0.4, pixels: [[15, 4], [15, 5]] });
    expect(layer(base({ mood: 'offline', tick: 5 }), 'drop')).toMatchObject({ opacity: 0.9, pixels: [[15, 2], [15, 3]] });
  });

  it('mirrors the eyes, shifts them with the gaze but never the closed ones, and blinks only eyes that close', () => {
    const wide = layer(base({ mood: 'curious', gaze: { x: 1, y: -1 } }), 'eyes')!.pixels;
    expect(wide).toContainEqual([7, 4]);
    expect(wide).toContainEqual([19 - 6, 4]);
    const happy = layer(base({ mood: 'happy', gaze: { x: 1, y: 1 } }), 'eyes')!.pixels;
    expect(happy).toEqual([...EYES.happy, ...EYES.happy.map(([x, y]) => [18 - x, y])]);
    expect(layer(base({ mood: 'idle', blinking: true }), 'eyes')!.pixels).toEqual(layer(base({ mood: 'sleeping' }), 'eyes')!.pixels);
    expect(layer(base({ mood: 'error', blinking: true }), 'eyes')!.pixels).toHaveLength(10);
  });

  it('bobs on multiples of the period, and a move offset wins over the bob', () => {
    expect(buildFigure(base({ mood: 'happy', tick: 4 })).offset).toEqual({ dx: 0, dy: -1 });
    expect(buildFigure(base({ mood: 'happy', tick: 5 })).offset).toEqual({ dx: 0, dy: 0 });
    expect(buildFigure(base({ mood: 'happy', tick: 4, frame: { dx: 2, dy: -2, step: false } })).offset).toEqual({ dx: 2, dy: -2 });
    expect(buildFigure(base({ mood: 'happy', tick: 4, motion: false })).offset).toEqual({ dx: 0, dy: 0 });
  });

  it('raises alternate legs on step frames and tucks half of each leg when tucked', () => {
    const step = layer(base({ frame: { dx: 0, dy: 0, step: true }, frameIndex: 0 }), 'legs')!.pixels;
    // left top leg (index 0) raised: its second pixel moved up; right top leg stands.
    expect(step).toContainEqual([3, 2]);
    expect(step).toContainEqual([18 - 3, 3]);
    const tucked = layer(base({ mood: 'sleeping' }), 'legs')!.pixels;
    expect(tucked).toHaveLength(2 * (3 + 3 + 2 + 1));
  });

  it('looks toward the pointer only once it is far enough from the centre', () => {
    expect(gazeToward({ x: 0, y: 0 }, { x: 10, y: 0 })).toEqual({ x: 0, y: 0 });
    expect(gazeToward({ x: 0, y: 0 }, { x: 200, y: -200 })).toEqual({ x: 1, y: -1 });
  });
});

describe('identity', () => {
  it.each([
    ['  Mi   Lo  ', '#ABCDEF', 'Mi Lo', '#abcdef'],
    ['abcdefghijklmnopqrstu', '#abcde', 'Filo', '#8fd0ff'],
    ['Hey!', 'red', 'Filo', '#8fd0ff'],
    ["Ünïcode-名前_.'", null, "Ünïcode-名前_.'", '#8fd0ff'],
  ])('stored %j and %j load as %j %j', async (name, color, wantName, wantColor) => {
    scriptedBridge().answer('settings_get', ({ key }: Record<string, unknown>) => (key === 'mascot_name' ? name : color));
    const store = createMascotIdentityStore();
    await store.load();
    expect(store.get()).toEqual({ name: wantName, color: wantColor });
  });

  it('a failed read counts as absent', async () => {
    scriptedBridge().fail('settings_get', 'database error');
    const store = createMascotIdentityStore();
    await store.load();
    expect(store.get()).toEqual({ name: 'Filo', color: '#8fd0ff' });
  });

  it('saves optimistically and puts the old identity back when the save fails', async () => {
    let fail = false;
    const bridge = scriptedBridge().answer('settings_set', () => {
      if (fail) throw 'database error';
      return null;
    });
    const store = createMascotIdentityStore();
    await store.saveName('  Nova  Bee ');
    await store.saveColor('#FFB38A');
    expect(bridge.callsOf('settings_set')).toEqual([
      { key: 'mascot_name', value: 'Nova Bee' },
      { key: 'mascot_color', value: '#ffb38a' },
    ]);
    fail = true;
    const seen: string[] = [];
    store.subscribe(() => seen.push(store.get().name));
    await expect(store.saveName('Pip')).rejects.toBe('database error');
    expect(seen).toEqual(['Pip', 'Nova Bee']);
    await expect(store.saveName('Bad!')).rejects.toBe(NAME_ERROR);
    await expect(store.saveColor('#fff')).rejects.toBe(COLOR_ERROR);
    expect(bridge.callsOf('settings_set')).toHaveLength(3);
    expect(store.get()).toEqual({ name: 'Nova Bee', color: '#ffb38a' });
  });
});

describe('useTick', () => {
  const hook = (of: (t: number) => string) =>
    renderHook(({ frameOf }) => useTick(true, frameOf), { initialProps: { frameOf: of } });

  it('sleeps in one timeout until the first tick whose frame differs, on the interval\'s beat', () => {
    vi.useFakeTimers();
    const timeouts = vi.spyOn(window, 'setTimeout');
    const { result } = hook((t) => (t >= 12 ? 'changed' : 'same'));
    expect(timeouts).toHaveBeenCalledTimes(1);
    expect(timeouts.mock.calls[0][1]).toBe(12 * 250);
    act(() => vi.advanceTimersByTime(12 * 250 - 1));
    expect(result.current).toBe(0);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current).toBe(12);
  });

  it('with no change in sight it wakes once per look-ahead without drawing', () => {
    vi.useFakeTimers();
    const frameOf = vi.fn(() => 'still');
    let renders = 0;
    renderHook(() => {
      renders += 1;
      return useTick(true, frameOf);
    });
    const timeouts = vi.spyOn(window, 'setTimeout');
    act(() => vi.advanceTimersByTime(16 * 250 * 3));
    expect(timeouts).toHaveBeenCalledTimes(3);
    expect(renders).toBe(1);
  });

  it('a render with unchanged frames reads a few frames and keeps the timer; a changed one plans anew', () => {
    vi.useFakeTimers();
    const calls: number[] = [];
    const counted = (of: (t: number) => string) => (t: number) => (calls.push(t), of(t));
    const { result, rerender } = hook(counted((t) => (t >= 12 ? 'b' : 'a')));
    act(() => vi.advanceTimersByTime(1000)); // tick 4, still asleep
    const timeouts = vi.spyOn(window, 'setTimeout');
    for (let i = 0; i < 5; i++) {
      calls.length = 0;
      rerender({ frameOf: counted((t) => (t >= 12 ? 'b' : 'a')) }); // a pointer move
      expect(calls.length).toBeLessThanOrEqual(3);
    }
    expect(timeouts).not.toHaveBeenCalled();
    // The next tick now differs (a fidget started): drawn at tick 5, on time.
    rerender({ frameOf: counted((t) => (t % 2 === 0 ? 'up' : 'down')) });
    act(() => vi.advanceTimersByTime(249));
    expect(result.current).toBe(4);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current).toBe(5);
  });

  it('a render that changes the drawn frame finds an earlier change than the planned one', () => {
    vi.useFakeTimers();
    const { result, rerender } = hook((t) => (t >= 15 ? 'b' : 'a'));
    act(() => vi.advanceTimersByTime(250 * 2));
    rerender({ frameOf: (t) => (t >= 6 ? 'later' : 'now') });
    expect(result.current).toBe(2);
    act(() => vi.advanceTimersByTime(250 * 4 - 1));
    expect(result.current).toBe(2);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current).toBe(6);
  });
});

describe('Mascot', () => {
  const markup = () => screen.getByRole('img').innerHTML;

  it('names itself after the identity and mood', () => {
    render(<Mascot mood="error" scale={2} />);
    expect(screen.getByRole('img')).toHaveAccessibleName(`${mascotIdentityStore.get().name} is having a problem`);
  });

  it('talks, plays cues and fidgets with motion allowed', () => {
    vi.useFakeTimers();
    vi.spyOn(Math, 'random').mockReturnValue(0); // first fidget: a blink after 2200 ms
    const { rerender } = render(<Mascot mood="speaking" scale={3} />);
    const first = markup();
    act(() => vi.advanceTimersByTime(250));
    expect(markup()).not.toBe(first); // the talking mouth changed with the tick
    rerender(<Mascot mood="idle" scale={3} />);
    act(() => vi.advanceTimersByTime(2200 - 250 - 10));
    const open = screen.getByRole('img').querySelectorAll('[data-layer="eyes"] rect').length;
    act(() => vi.advanceTimersByTime(20));
    const blinking = screen.getByRole('img').querySelectorAll('[data-layer="eyes"] rect').length;
    expect([open, blinking]).toEqual([4, 6]); // open eyes are 2 px each, closed 3 px each
    rerender(<Mascot mood="idle" scale={3} cue={{ kind: 'jump', id: 1 }} />);
    expect(screen.getByRole('img').querySelector('g[transform]')).toHaveAttribute('transform', 'translate(0 1)');
  });

  it('redraws only when a tick changes what is drawn, and not at all while the page is hidden', () => {
    vi.useFakeTimers();
    vi.spyOn(Math, 'random').mockReturnValue(0.99); // the first fidget waits almost 6 s
    let commits = 0;
    render(
      <Profiler id="mascot" onRender={() => (commits += 1)}>
        <Mascot mood="idle" scale={3} />
      </Profiler>,
    );
    const up = markup(); // tick 0 bobs: an idle figure bobs every 12 ticks
    commits = 0;
    act(() => vi.advanceTimersByTime(250));
    const still = markup();
    expect(commits).toBe(1);
    expect(still).not.toBe(up);
    act(() => vi.advanceTimersByTime(10 * 250)); // ticks 2 to 11 draw the same frame
    expect([commits, markup()]).toEqual([1, still]);
    act(() => vi.advanceTimersByTime(250));
    expect([commits, markup()]).toEqual([2, up]);

    const hidden = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    act(() => document.dispatchEvent(new Event('visibilitychange')));
    const timers = vi.getTimerCount();
    act(() => vi.advanceTimersByTime(250));
    expect(vi.getTimerCount()).toBe(timers); // no interval is left waking the page
    hidden.mockRestore();
    act(() => document.dispatchEvent(new Event('visibilitychange')));
    expect(vi.getTimerCount()).toBe(timers + 1);
    commits = 0;
    act(() => vi.advanceTimersByTime(250)); // tick 13: back on the ground
    expect([commits, markup()]).toEqual([1, still]);
  });

  it('on a hidden page neither the tick nor the fidgets leave a timer; both resume when shown', () => {
    vi.useFakeTimers();
    vi.spyOn(Math, 'random').mockReturnValue(0); // fidgets every 2200 ms
    render(<Mascot mood="idle" scale={3} />);
    expect(vi.getTimerCount()).toBe(2);
    const hidden = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    act(() => document.dispatchEvent(new Event('visibilitychange')));
    act(() => vi.advanceTimersByTime(10_000));
    expect(vi.getTimerCount()).toBe(0);
    hidden.mockRestore();
    act(() => document.dispatchEvent(new Event('visibilitychange')));
    expect(vi.getTimerCount()).toBe(2);
  });

  it('the eyes alone take no render for a tap or a stretch, which they do not show', () => {
    vi.useFakeTimers();
    vi.spyOn(Math, 'random').mockReturnValue(0.8); // a tap after 5240 ms, and the next the same
    let eyes = 0;
    let figure = 0;
    render(
      <>
        <Profiler id="eyes" onRender={() => (eyes += 1)}>
          <MascotEyes mood="listening" />
        </Profiler>
        <Profiler id="figure" onRender={() => (figure += 1)}>
          <Mascot mood="listening" scale={3} thread={false} />
        </Profiler>
      </>,
    );
    eyes = 0;
    figure = 0;
    act(() => vi.advanceTimersByTime(5240 + 1000));
    expect(figure).toBeGreaterThan(0); // the whole figure taps its leg
    expect(eyes).toBe(0);
  });

  it('two cues of the same kind both play', () => {
    vi.useFakeTimers();
    const { rerender } = render(<Mascot mood="sleeping" scale={3} cue={{ kind: 'wiggle', id: 1 }} />);
    const moved = () => screen.getByRole('img').querySelector('g[transform]')!.getAttribute('transform');
    expect(moved()).toBe('translate(-1 0)');
    for (let i = 0; i < 5; i++) act(() => vi.advanceTimersByTime(90));
    expect(moved()).toBe('translate(0 0)');
    rerender(<Mascot mood="sleeping" scale={3} cue={{ kind: 'wiggle', id: 2 }} />);
    expect(moved()).toBe('translate(-1 0)');
  });

  it.each<Mood>(['speaking', 'sleeping', 'error', 'idle'])(
    'with reduced motion a %s figure stands still: no tick, no move, no fidget',
    (mood) => {
      setReducedMotion(true);
      vi.useFakeTimers();
      vi.spyOn(Math, 'random').mockReturnValue(0);
      const { rerender } = render(<Mascot mood={mood} scale={3} dropIn />);
      const first = markup();
      rerender(<Mascot mood={mood} scale={3} dropIn cue={{ kind: 'jump', id: 7 }} />);
      for (let i = 0; i < 40; i++) {
        act(() => vi.advanceTimersByTime(250));
        expect(markup()).toBe(first);
      }
    },
  );

  it('the resting eyes still follow the pointer with reduced motion', () => {
    setReducedMotion(true);
    const feed = createPointerFeed();
    render(
      <PointerFeedContext.Provider value={feed}>
        <MascotEyes mood="idle" />
      </PointerFeedContext.Provider>,
    );
    const svg = screen.getByRole('img');
    svg.getBoundingClientRect = () => ({ left: 0, top: 0, width: 45, height: 9, right: 45, bottom: 9, x: 0, y: 0, toJSON: () => ({}) });
    const xs = () => [...svg.querySelectorAll('rect')].map((r) => Number(r.getAttribute('x')));
    const still = xs();
    act(() => feed.push({ x: 22.5 + 1000, y: 4.5 }));
    expect(xs()).toEqual(still.map((x) => x + 3));
    act(() => feed.push({ x: 22.5 - 100, y: 4.5 }));
    expect(xs()).toEqual(still.map((x) => x - 1));
  });
});
