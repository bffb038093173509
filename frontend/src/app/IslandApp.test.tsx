import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBridge, type ScriptedBridge } from '../testing/scriptedBridge';
import { IslandApp } from './IslandApp';
import { loadTabViews } from './tabViewsLoader';
import { PANEL_CLOSING_EVENT } from '../lib/panelClosing';
import type { AppSummary } from '../lib/commands';

function domRect(left: number, top: number, width: number, height: number): DOMRect {
  const box = { left, top, width, height };
  return { ...box, x: left, y: top, right: left + width, bottom: top + height, toJSON: () => box } as DOMRect;
}

// jsdom lays nothing out: the pill reports the box its motion is heading for.
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const [left, top, width, height] = (this.dataset.shape ?? '0,0,0,0').split(',').map(Number);
    return domRect(left, top, width, height);
  });
});
afterEach(() => vi.restoreAllMocks());

function setup(over: (b: ScriptedBridge) => void = () => {}) {
  const bridge = scriptedBridge()
    .answer('island_placement', { dock: 'top', dragging: false, pill: { x: 480, y: 0 }, area: { left: 0, top: 0, right: 960, bottom: 760 } })
    .answer('get_assistant_state', 'idle')
    .answer('settings_get', null)
    .answer('settings_set', null)
    .answer('publish_hit_area', null)
    .answer('set_island_expanded', null)
    .answer('island_drag_begin', true);
  over(bridge);
  render(<IslandApp />);
  return bridge;
}

const clipboardAnswers = (b: ScriptedBridge) =>
  b
    .answer('clipboard_list', [1, 2].map((id) => ({ id, created_utc: 1, pinned: false, kind: 'text', preview: `clip ${id}`, text: `clip ${id}`, truncated: false, chars: 6, words: 2, lines: 1 })))
    .answer('clipboard_status', { enabled: true, retention_days: 30, count: 2, image_bytes: 0 });
const app = (id: string, name: string): AppSummary => ({ id, name, starred: false, launches: 0 });
const pill = () => document.querySelector('.island-pill') as HTMLElement;
// The tab shown after the one before has gone, and its list loaded.
const showTab = async () => {
  for (let i = 0; i < 10; i++) await act(async () => void (await vi.advanceTimersByTimeAsync(100)));
};
const mode = () => document.querySelector('main')!.getAttribute('data-mode');
const flush = () => act(async () => {});
const expandedCalls = (b: ScriptedBridge) => b.callsOf('set_island_expanded').map((a) => a.expanded);

describe('IslandApp', () => {
  it('opens on a click, and Escape collapses it, telling the window 450 ms later', async () => {
    vi.useFakeTimers();
    const bridge = setup();
    await flush();
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.blur(window);
    expect(expandedCalls(bridge)).toEqual([]);

    fireEvent.click(pill());
    expect(mode()).toBe('rest');
    await flush();
    expect(mode()).toBe('expanded');
    expect(expandedCalls(bridge)).toEqual([true]);
    expect(screen.getByRole('tab', { name: 'Today' })).toHaveAttribute('aria-selected', 'true');

    fireEvent.keyDown(window, { key: 'Escape' });
    expect(mode()).toBe('rest');
    await act(async () => vi.advanceTimersByTime(449));
    expect(expandedCalls(bridge)).toEqual([true]);
    await act(async () => vi.advanceTimersByTime(1));
    expect(expandedCalls(bridge)).toEqual([true, false]);
  });

  it('Escape or the window left before the panel is open closes it as it opens, by a click or the wheel', async () => {
    vi.useFakeTimers();
    let answer: (v: null) => void = () => {};
    const bridge = setup((b) => b.answer('set_island_expanded', (a: { expanded: boolean }) => (a.expanded ? new Promise((r) => (answer = r)) : null)));
    await flush();
    const openings = {
      click: () => fireEvent.click(pill()),
      wheel: () => fireEvent.wheel(window, { deltaY: 10, deltaMode: 0 }),
    };
    const leavings = {
      Escape: () => fireEvent.keyDown(window, { key: 'Escape' }),
      // The host's own, for another window made active meanwhile.
      blur: () => window.dispatchEvent(new FocusEvent('blur')),
    };
    const calls: boolean[] = [];
    for (const [how, open] of Object.entries(openings)) {
      for (const [left, leave] of Object.entries(leavings)) {
        open();
        leave();
        await act(async () => answer(null));
        await act(async () => vi.advanceTimersByTime(240));
        expect(mode(), `${how}, ${left}`).not.toBe('expanded');
        await act(async () => vi.advanceTimersByTime(450));
        calls.push(true, false);
        expect(expandedCalls(bridge), `${how}, ${left}`).toEqual(calls);
      }
      // The next opening is not closed by the one before.
      open();
      await act(async () => answer(null));
      await act(async () => vi.advanceTimersByTime(240));
      expect(mode(), how).toBe('expanded');
      fireEvent.keyDown(window, { key: 'Escape' });
      await act(async () => vi.advanceTimersByTime(450));
      calls.push(true, false);
    }
  });

  it('Escape or the window left just after the opening is answered, before the open panel renders, closes it', async () => {
    vi.useFakeTimers();
    let answer: (v: null) => void = () => {};
    const bridge = setup((b) => b.answer('set_island_expanded', (a: { expanded: boolean }) => (a.expanded ? new Promise((r) => (answer = r)) : null)));
    await flush();
    const leavings = [() => fireEvent.keyDown(window, { key: 'Escape' }), () => window.dispatchEvent(new FocusEvent('blur'))];
    const calls: boolean[] = [];
    for (const leave of leavings) {
      fireEvent.click(pill());
      await act(async () => {
        answer(null);
        // The answer is taken in; the open panel renders only once this turn is over.
        for (let i = 0; i < 20; ++i) await Promise.resolve();
        leave();
      });
      await act(async () => vi.advanceTimersByTime(240));
      expect(mode()).not.toBe('expanded');
      await act(async () => vi.advanceTimersByTime(450));
      calls.push(true, false);
      expect(expandedCalls(bridge)).toEqual(calls);
    }
  });

  it('reopening within 450 ms of a collapse never tells the window to collapse; blur collapses too', async () => {
    vi.useFakeTimers();
    const bridge = setup();
    await flush();
    fireEvent.click(pill());
    await flush();
    // The button's click goes on up to the pill, which must not take it for a click to open.
    fireEvent.click(screen.getByRole('button', { name: 'Collapse island' }));
    await flush();
    expect(mode()).toBe('rest');
    await act(async () => vi.advanceTimersByTime(300));
    fireEvent.click(pill());
    await flush();
    await act(async () => vi.advanceTimersByTime(1000));
    expect(expandedCalls(bridge)).toEqual([true, true]);
    // A page element's focus event that travels up to the window is no loss of the window's focus.
    const inner = screen.getByRole('button', { name: 'Collapse island' });
    inner.dispatchEvent(new FocusEvent('blur', { bubbles: true }));
    inner.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
    expect(mode()).toBe('expanded');
    fireEvent.blur(window);
    expect(mode()).toBe('rest');
    await act(async () => vi.advanceTimersByTime(450));
    expect(expandedCalls(bridge)).toEqual([true, true, false]);
  });

  it('a press made on the open panel never reopens it once a loss of focus has closed it, heard before or after the press', async () => {
    vi.useFakeTimers();
    const bridge = setup();
    await flush();
    fireEvent.click(pill());
    await flush();
    // Heard in order: the press on a tab, then the loss of focus before the release. The panel and the
    // tab go, and the click lands on what is left of the pill.
    fireEvent.pointerDown(screen.getByRole('tab', { name: 'Stats' }), { button: 0 });
    fireEvent.blur(window);
    await flush();
    expect(mode()).toBe('rest');
    fireEvent.pointerUp(pill(), { button: 0 });
    fireEvent.click(pill());
    await flush();
    await act(async () => vi.advanceTimersByTime(1000));
    expect(mode()).toBe('rest');
    expect(expandedCalls(bridge)).toEqual([true, false]);

    // A press on the closed pill opens it again.
    fireEvent.pointerDown(pill(), { button: 0 });
    fireEvent.pointerUp(pill(), { button: 0 });
    fireEvent.click(pill());
    await flush();
    expect(mode()).toBe('expanded');
    expect(expandedCalls(bridge)).toEqual([true, false, true]);

    // A busy page hears the loss of focus ahead of two presses on the open panel made before it, as
    // the program tells: their clicks on the closed pill open nothing, and the next press opens it.
    fireEvent.pointerDown(pill(), { button: 0 });
    fireEvent.pointerUp(pill(), { button: 0 });
    fireEvent.click(pill());
    (window as unknown as { __brimvalePressesBeforeLeaving?: number }).__brimvalePressesBeforeLeaving = 3;
    fireEvent.blur(window);
    await flush();
    expect(mode()).toBe('rest');
    for (let i = 0; i < 2; ++i) {
      fireEvent.pointerDown(pill(), { button: 0 });
      fireEvent.pointerUp(pill(), { button: 0 });
      fireEvent.click(pill());
      await flush();
    }
    await act(async () => vi.advanceTimersByTime(1000));
    expect(mode()).toBe('rest');
    expect(expandedCalls(bridge)).toEqual([true, false, true, false]);
    fireEvent.pointerDown(pill(), { button: 0 });
    fireEvent.pointerUp(pill(), { button: 0 });
    fireEvent.click(pill());
    await flush();
    expect(mode()).toBe('expanded');
    expect(expandedCalls(bridge)).toEqual([true, false, true, false, true]);
  });

  // The program numbers each press on the open panel since it opened, as the page counts them.
  const tell = (press: number) => window.dispatchEvent(new CustomEvent('brimvale-panel-press', { detail: press }));
  const pressPill = (phase: 'down' | 'up' | 'click') => {
    if (phase === 'down') fireEvent.pointerDown(pill(), { button: 0, pointerId: 1 });
    if (phase === 'up') fireEvent.pointerUp(pill(), { button: 0, pointerId: 1 });
    if (phase === 'click') fireEvent.click(pill());
  };

  it.each([
    ['before its press', ['tell', 'blur', 'down', 'up', 'click']],
    ['after its press, before its click', ['blur', 'down', 'tell', 'up', 'click']],
    ['after its press, the loss of focus after the press too', ['down', 'blur', 'up', 'tell', 'click']],
  ])('a press the program tells was on the open panel never reopens it, though the loss of focus reaches the page first: told %s', async (_, order) => {
    vi.useFakeTimers();
    const bridge = setup();
    await flush();
    fireEvent.click(pill());
    await flush();
    for (const step of order) {
      if (step === 'tell') tell(1);
      else if (step === 'blur') fireEvent.blur(window);
      else pressPill(step as 'down' | 'up' | 'click');
    }
    await flush();
    await act(async () => vi.advanceTimersByTime(450));
    expect(mode()).toBe('rest');
    expect(expandedCalls(bridge)).toEqual([true, false]);
    // Told once: the next press on the pill opens it.
    for (const phase of ['down', 'up', 'click'] as const) pressPill(phase);
    await flush();
    expect(mode()).toBe('expanded');
    expect(expandedCalls(bridge)).toEqual([true, false, true]);
  });

  it('a press told on the open panel is never taken for a later press on the closed pill', async () => {
    vi.useFakeTimers();
    const bridge = setup();
    await flush();
    const close = async () => {
      fireEvent.blur(window);
      await act(async () => vi.advanceTimersByTime(450));
      expect(mode()).toBe('rest');
    };
    fireEvent.click(pill());
    await flush();
    // Told only once the press's click has come: the panel's own, it stays open.
    for (const phase of ['down', 'up', 'click'] as const) pressPill(phase);
    tell(1);
    await flush();
    expect(mode()).toBe('expanded');
    await close();
    for (const phase of ['down', 'up', 'click'] as const) pressPill(phase);
    await flush();
    expect(mode()).toBe('expanded');
    // Nor is a told number the page has no press for.
    tell(0);
    tell(Number.NaN);
    await close();
    for (const phase of ['down', 'up', 'click'] as const) pressPill(phase);
    await flush();
    expect(mode()).toBe('expanded');
    expect(expandedCalls(bridge)).toEqual([true, false, true, false, true]);
  });

  it('closing the panel takes the focus from its element with a focusout, Escape or a loss of focus alike', async () => {
    vi.useFakeTimers();
    setup();
    await flush();
    for (const close of [() => fireEvent.keyDown(window, { key: 'Escape' }), () => fireEvent.blur(window)]) {
      fireEvent.click(pill());
      await flush();
      expect(mode()).toBe('expanded');
      const tab = screen.getByRole('tab', { name: 'Today' });
      tab.focus();
      expect(document.activeElement).toBe(tab);
      const left = vi.fn();
      tab.addEventListener('focusout', left);
      close();
      expect(left).toHaveBeenCalledTimes(1);
      expect(document.activeElement).toBe(document.body);
      await act(async () => vi.advanceTimersByTime(450));
    }
  });

  it('gives the keys back as the panel starts to close, whichever way it closes', async () => {
    vi.useFakeTimers();
    const bridge = setup();
    await flush();
    const told: string[] = [];
    const onClosing = () => told.push(`closing after ${expandedCalls(bridge).join(',')}`);
    window.addEventListener(PANEL_CLOSING_EVENT, onClosing);
    const ways = {
      Escape: () => fireEvent.keyDown(window, { key: 'Escape' }),
      'the collapse button': () => fireEvent.click(screen.getByRole('button', { name: 'Collapse island' })),
      blur: () => fireEvent.blur(window),
    };
    for (const [way, close] of Object.entries(ways)) {
      told.length = 0;
      fireEvent.click(pill());
      await flush();
      expect(mode()).toBe('expanded');
      const calls = expandedCalls(bridge).join(',');
      close();
      // Told at once, before the closing motion; the window hears the panel has closed 450 ms later.
      expect(told, way).toEqual([`closing after ${calls}`]);
      await act(async () => vi.advanceTimersByTime(450));
      expect(told, way).toHaveLength(1);
      expect(expandedCalls(bridge).at(-1), way).toBe(false);
    }
    window.removeEventListener(PANEL_CLOSING_EVENT, onClosing);
  });

  it('after a copy on a tab the keys are back at once, and the blur that follows closes nothing sooner', async () => {
    vi.useFakeTimers();
    const bridge = setup((b) => clipboardAnswers(b).answer('clipboard_copy', null));
    await flush();
    await act(async () => void (await loadTabViews()));
    const closing = vi.fn();
    window.addEventListener(PANEL_CLOSING_EVENT, closing);
    fireEvent.click(pill());
    await flush();
    fireEvent.click(screen.getByRole('tab', { name: 'Clipboard' }));
    await showTab();
    fireEvent.keyDown(document.activeElement!, { key: 'Enter' });
    await flush();
    expect(bridge.callsOf('clipboard_copy')).toEqual([{ id: 1 }]);
    expect(closing).toHaveBeenCalledTimes(1);
    // The keyboard given back makes the window lose the focus: the copy's note stays its time.
    fireEvent.blur(window);
    expect(mode()).toBe('expanded');
    await act(async () => void (await vi.advanceTimersByTimeAsync(650)));
    expect(mode()).toBe('rest');
    await act(async () => void (await vi.advanceTimersByTimeAsync(450)));
    expect(expandedCalls(bridge)).toEqual([true, false]);
    // Opened again, a blur closes the panel as before.
    fireEvent.click(pill());
    await flush();
    fireEvent.blur(window);
    expect(mode()).toBe('rest');
    window.removeEventListener(PANEL_CLOSING_EVENT, closing);
  });

  it.each([
    ['Clipboard', 'Search clipboard'],
    ['Apps', 'Search apps and snippets'],
  ])('after the %s tab is clicked, its keys act on its content, clicked again too', async (name, field) => {
    vi.useFakeTimers();
    setup((b) => clipboardAnswers(b).answer('launcher_view', { starred: [], recent: [], results: [app('a1', 'Alpha'), app('b1', 'Beta')], total_apps: 2 }).answer('snippets_list', []).answer('launcher_icons', {}));
    await flush();
    await act(async () => void (await loadTabViews()));
    fireEvent.click(pill());
    await flush();
    const selected = () => screen.queryAllByRole('option').findIndex((o) => o.getAttribute('aria-selected') === 'true');
    for (let click = 0; click < 2; click++) {
      // A press on another tab's button gives it the focus, as a browser does; on the tab shown the
      // focus stays where it is, and wherever it was the click gives the search the keys.
      const tab = screen.getByRole('tab', { name });
      expect(fireEvent.mouseDown(tab), `click ${click}`).toBe(click === 0);
      tab.focus();
      fireEvent.click(tab);
      await showTab();
      expect(document.activeElement, `click ${click}`).toBe(screen.getByRole('textbox', { name: field }));
      const before = selected();
      expect(before).toBeGreaterThanOrEqual(0);
      fireEvent.keyDown(document.activeElement!, { key: click === 0 ? 'ArrowDown' : 'ArrowUp' });
      await flush();
      expect(selected(), `click ${click}`).not.toBe(before);
    }
  });

  it('the lock screen closes the open panel as a blur does, and ends an opening it came in the middle of', async () => {
    vi.useFakeTimers();
    let letOpen: () => void = () => {};
    let holdOpening = false;
    const bridge = setup((b) =>
      b.answer('set_island_expanded', (a: { expanded: boolean }) =>
        a.expanded && holdOpening ? new Promise<null>((done) => (letOpen = () => done(null))) : null,
      ),
    );
    await flush();
    fireEvent.click(pill());
    await flush();
    expect(mode()).toBe('expanded');
    act(() => bridge.emit('session-locked', { locked: true }));
    expect(mode()).toBe('rest');
    await act(async () => vi.advanceTimersByTime(450));
    expect(expandedCalls(bridge)).toEqual([true, false]);
    // Nothing opens it while locked.
    fireEvent.click(pill());
    await flush();
    expect(mode()).toBe('rest');
    expect(expandedCalls(bridge)).toEqual([true, false]);

    act(() => bridge.emit('session-locked', { locked: false }));
    holdOpening = true;
    fireEvent.click(pill());
    await flush();
    act(() => bridge.emit('session-locked', { locked: true }));
    await act(async () => letOpen());
    expect(mode()).toBe('rest');
    expect(expandedCalls(bridge)).toEqual([true, false, true, false]);
  });

  it('locked while open, the hit area is at once the closed pill alone, though the hidden page draws no frame', async () => {
    vi.useFakeTimers();
    const bridge = setup();
    await flush();
    fireEvent.click(pill());
    await flush();
    expect(mode()).toBe('expanded');
    // Hidden, the page writes no frame of the closing motion: the pill still paints the open panel.
    const open = pill().dataset.shape!.split(',').map(Number);
    vi.mocked(HTMLElement.prototype.getBoundingClientRect).mockImplementation(function (this: HTMLElement) {
      const [left, top, width, height] = this.classList.contains('island-pill') ? open : [0, 0, 0, 0];
      return domRect(left, top, width, height);
    });
    act(() => bridge.emit('session-locked', { locked: true }));
    await flush();
    const [left, top, width, height] = pill().dataset.shape!.split(',').map(Number);
    expect(width).toBeLessThan(open[2]);
    const closed = { rects: [{ x: left, y: top, width, height }], shown: [] };
    expect(bridge.callsOf('publish_hit_area').at(-1)).toMatchObject(closed);

    // Shown again: until a frame has written the jump the pill still has the panel's box, and every
    // hit area sent meanwhile is the closed pill's, never the panel's.
    const sent = bridge.callsOf('publish_hit_area').length;
    act(() => bridge.emit('session-locked', { locked: false }));
    await act(async () => {
      vi.advanceTimersByTime(50);
    });
    act(() => window.dispatchEvent(new Event('resize')));
    for (const call of bridge.callsOf('publish_hit_area').slice(sent)) expect(call).toMatchObject(closed);
    // Once its box is the pill's, the hit area follows the box again.
    vi.mocked(HTMLElement.prototype.getBoundingClientRect).mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('island-pill') ? domRect(left, top, width, height) : domRect(0, 0, 0, 0);
    });
    act(() => window.dispatchEvent(new Event('resize')));
    vi.mocked(HTMLElement.prototype.getBoundingClientRect).mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('island-pill') ? domRect(left, top, width, height + 20) : domRect(0, 0, 0, 0);
    });
    act(() => window.dispatchEvent(new Event('resize')));
    expect(bridge.callsOf('publish_hit_area').at(-1)).toMatchObject({ rects: [{ height: height + 20 }] });
  });

  it('"island-open" opens the panel as a click does; while open, or locked, it changes nothing', async () => {
    vi.useFakeTimers();
    const bridge = setup();
    await flush();
    act(() => bridge.emit('island-open', null));
    await flush();
    expect(mode()).toBe('expanded');
    act(() => bridge.emit('island-open', null));
    await flush();
    expect(mode()).toBe('expanded');
    expect(expandedCalls(bridge)).toEqual([true]);

    fireEvent.keyDown(window, { key: 'Escape' });
    act(() => bridge.emit('session-locked', { locked: true }));
    act(() => bridge.emit('island-open', null));
    await flush();
    await act(async () => vi.advanceTimersByTime(450));
    expect(mode()).toBe('rest');
    expect(expandedCalls(bridge)).toEqual([true, false]);
  });

  it('shows the tab view, read from a bundle of its own, when the panel opens', async () => {
    setup((b) => b.answer('todos_list', []));
    await flush();
    fireEvent.click(pill());
    // However long the bundle takes to read here, the panel shows its view once it is in.
    await act(async () => void (await loadTabViews()));
    await flush();
    const panel = screen.getByRole('tabpanel', { name: 'Today' });
    expect(within(panel).getByRole('region', { name: 'To-dos' })).toBeInTheDocument();
  });

  it('starts a drag after 5 px of movement and then opens nothing; 4 px is still a click', async () => {
    const bridge = setup();
    await flush();
    fireEvent.pointerDown(pill(), { button: 0, screenX: 100, screenY: 100, pointerId: 1 });
    fireEvent.pointerMove(pill(), { screenX: 104, screenY: 100, pointerId: 1 });
    fireEvent.pointerUp(pill(), { pointerId: 1 });
    fireEvent.click(pill());
    await flush();
    expect(bridge.callsOf('island_drag_begin')).toHaveLength(0);
    expect(mode()).toBe('expanded');
    fireEvent.keyDown(window, { key: 'Escape' });

    fireEvent.pointerDown(pill(), { button: 0, screenX: 100, screenY: 100, pointerId: 1 });
    fireEvent.pointerMove(pill(), { screenX: 103, screenY: 104, pointerId: 1 });
    fireEvent.pointerMove(pill(), { screenX: 110, screenY: 104, pointerId: 1 });
    fireEvent.pointerUp(pill(), { pointerId: 1 });
    fireEvent.click(pill());
    await flush();
    expect(bridge.callsOf('island_drag_begin')).toHaveLength(1);
    expect(mode()).toBe('rest');

    fireEvent.pointerDown(pill(), { button: 2, screenX: 100, screenY: 100, pointerId: 1 });
    fireEvent.pointerMove(pill(), { screenX: 140, screenY: 100, pointerId: 1 });
    expect(bridge.callsOf('island_drag_begin')).toHaveLength(1);
  });

  it('grows on a near pointer with hysteresis, and not at all with hover-to-grow off', async () => {
    const bridge = setup();
    await flush();
    // The rest pill spans 375..585 × 0..15.
    const frame = (y: number, present = true) => act(() => bridge.emit('cursor-frame', { present, x: 480, y }));
    await frame(15 + 71);
    expect(mode()).toBe('rest');
    await frame(15 + 70);
    expect(mode()).toBe('near');
    // The near pill is 58 high now: 100 px below it keeps it near, 101 does not.
    await frame(58 + 100);
    expect(mode()).toBe('near');
    await frame(58 + 101);
    expect(mode()).toBe('rest');
    await frame(20, false);
    expect(mode()).toBe('rest');
  });

  it('reports the tendril as a few shown circles that take no clicks, and none once it is drawn back', async () => {
    // Animation frames run when the test says, each 1/60 s after the one before.
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
    let time = 0;
    const runFrames = (n: number) =>
      act(() => {
        for (let i = 0; i < n && frames.length; i++) {
          time += 1000 / 60;
          frames.shift()!(time);
        }
      });
    const bridge = setup();
    await flush();
    const last = () => bridge.callsOf('publish_hit_area').at(-1) as { rects: unknown[]; shown: { x: number; y: number; width: number; height: number }[] };
    act(() => bridge.emit('cursor-frame', { present: true, x: 480, y: 140 }));
    await flush();
    const before = bridge.callsOf('publish_hit_area').length;
    runFrames(240);
    expect(frames).toHaveLength(0);
    const grown = last();
    expect(grown.rects).toHaveLength(1);
    expect(grown.shown.length).toBeGreaterThan(1);
    expect(grown.shown.length).toBeLessThanOrEqual(5);
    for (const c of grown.shown) expect(c.width).toBe(c.height);
    // Reported at a low rate while it moves and once settled, never at every frame.
    const reports = bridge.callsOf('publish_hit_area').length - before;
    expect(reports).toBeGreaterThan(0);
    expect(reports).toBeLessThan(12);

    act(() => bridge.emit('cursor-frame', { present: false, x: 0, y: 0 }));
    runFrames(600);
    expect(last().shown).toEqual([]);
  });

  it('says it is ready once its handlers are in place: a reminder held for the page shows', async () => {
    // The host sends what it held in answer to the ready call, before the answer itself.
    const bridge = setup((b) =>
      b.answer('event:ready', () => {
        b.emit('reminder-fired', { title: 'Water the plants' });
        return null;
      }),
    );
    await flush();
    expect(bridge.callsOf('event:ready')).toHaveLength(1);
    expect(mode()).toBe('near');
    expect(screen.getAllByText('Water the plants').length).toBeGreaterThan(0);
  });

  it('with hover-to-grow off the pointer grows nothing, but a reminder still does', async () => {
    const bridge = setup((b) => b.answer('settings_get', ({ key }: { key?: string }) => (key === 'island_hover_open' ? '0' : null)));
    await flush();
    act(() => bridge.emit('cursor-frame', { present: true, x: 480, y: 5 }));
    expect(mode()).toBe('rest');
    expect(screen.getByRole('img', { name: /is resting$/ })).toBeInTheDocument();
    act(() => bridge.emit('reminder-fired', { title: 'Stretch' }));
    expect(mode()).toBe('near');
    expect(pill().dataset.shape).toBe('355,0,250,58');
  });

  it('opens on a wheel sum of 8 px after the growth, and ignores a second burst', async () => {
    vi.useFakeTimers();
    const bridge = setup();
    await flush();
    const wheel = (deltaY: number) => fireEvent.wheel(window, { deltaY, deltaMode: 0 });
    wheel(3);
    wheel(3);
    expect(mode()).toBe('rest');
    wheel(3);
    expect(mode()).toBe('near');
    expect(pill().getAttribute('data-mode')).toBe('near');
    wheel(10);
    await act(async () => vi.advanceTimersByTime(239));
    expect(mode()).toBe('near');
    await act(async () => vi.advanceTimersByTime(1));
    expect(mode()).toBe('expanded');
    expect(expandedCalls(bridge)).toEqual([true]);
  });

  it('stores the scale a tab allows, and shows a stored scale at each tab limit', async () => {
    const bridge = setup((b) => b.answer('settings_get', ({ key }: { key?: string }) => (key === 'panel_scale' ? '1' : null)));
    await flush();
    fireEvent.click(pill());
    await flush();
    fireEvent.click(screen.getByRole('tab', { name: 'Clipboard' }));
    for (let i = 0; i < 4; i++) fireEvent.keyDown(window, { key: '+', ctrlKey: true });
    expect(screen.getByRole('group', { name: 'Panel size' })).toHaveTextContent('105%');
    expect(bridge.callsOf('settings_set').at(-1)).toEqual({ key: 'panel_scale', value: '1.05' });
    expect(screen.getByRole('button', { name: 'Make bigger' })).toBeDisabled();

    fireEvent.click(screen.getByRole('tab', { name: 'Apps' }));
    expect(screen.getByRole('group', { name: 'Panel size' })).toHaveTextContent('105%');
    for (let i = 0; i < 6; i++) fireEvent.click(screen.getByRole('button', { name: 'Make bigger' }));
    expect(screen.getByRole('group', { name: 'Panel size' })).toHaveTextContent('135%');
    expect(bridge.callsOf('settings_set').at(-1)).toEqual({ key: 'panel_scale', value: '1.35' });
    expect(pill().dataset.shape).toBe('21,0,918,556');

    fireEvent.keyDown(window, { key: '+', ctrlKey: true, altKey: true });
    fireEvent.keyDown(window, { key: '0', ctrlKey: true });
    expect(screen.getByRole('group', { name: 'Panel size' })).toHaveTextContent('100%');
  });

  it('shows one alert at a time: a notice replaces a reminder and keeps its own 5 s', async () => {
    vi.useFakeTimers();
    const bridge = setup();
    await flush();
    act(() => bridge.emit('reminder-fired', { title: 'Call the bank' }));
    expect(pill()).toHaveTextContent('Call the bank');
    await act(async () => vi.advanceTimersByTime(1000));
    act(() => bridge.emit('assistant-notice', 'Model key missing'));
    expect(pill()).not.toHaveTextContent('Call the bank');
    await act(async () => vi.advanceTimersByTime(4999));
    expect(pill()).toHaveTextContent('Model key missing');
    await act(async () => vi.advanceTimersByTime(1));
    expect(mode()).toBe('rest');
  });

  it('follows the assistant: its state, the collapsed preview, the whole answer in the panel, and their dismissal', async () => {
    const bridge = setup();
    await flush();
    const say = (role: string, text: string, done = false) =>
      act(() => bridge.emit('assistant-transcript', { role, text, done }));
    act(() => bridge.emit('assistant-state', 'thinking'));
    expect(document.querySelector('main')).toHaveAttribute('data-assistant', 'thinking');

    say('user', 'what is the weather');
    expect(mode()).toBe('near');
    expect(screen.getByText('what is the weather')).toBeInTheDocument();
    expect(screen.getByText('…')).toBeInTheDocument();
    say('assistant', 'Sunny and warm.', true);
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss response' }));
    expect(screen.queryByText('Sunny and warm.')).toBeNull();
    expect(mode()).toBe('rest');

    // A click on the preview opens the answer in the panel; closing it dismisses the preview.
    say('user', 'and tomorrow');
    say('assistant', 'Rain later.', true);
    fireEvent.click(screen.getByText('Rain later.'));
    await flush();
    expect(mode()).toBe('expanded');
    expect(screen.getByText('You asked')).toBeInTheDocument();
    expect(screen.getByText('and tomorrow')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Close response' }));
    expect(screen.queryByText('You asked')).toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(mode()).toBe('rest');
    expect(screen.queryByText('Rain later.')).toBeNull();

    // Collapsing while the answer is open dismisses it too.
    say('user', 'thanks');
    say('assistant', 'Any time.', true);
    fireEvent.click(screen.getByText('Any time.'));
    await flush();
    expect(screen.getByText('You asked')).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(mode()).toBe('rest');
    expect(screen.queryByText('Any time.')).toBeNull();
  });

  it('publishes the pill box as its hit area, and follows only valid placements', async () => {
    const bridge = setup();
    await flush();
    expect(bridge.callsOf('publish_hit_area')[0]).toEqual({ version: 1, rects: [{ x: 375, y: 0, width: 210, height: 15 }], shown: [] });
    act(() => bridge.emit('island-placement', { dock: 'center', dragging: false, pill: { x: 0, y: 0 }, area: { left: 0, top: 0, right: 960, bottom: 760 } } as never));
    expect(pill().getAttribute('data-dock')).toBe('top');
    act(() => bridge.emit('island-placement', { dock: 'bottom_left', dragging: false, pill: { x: 0, y: 760 }, area: { left: 0, top: 0, right: 960, bottom: 760 } }));
    expect(pill().getAttribute('data-dock')).toBe('bottom_left');
    expect(pill().dataset.shape).toBe('0,716,44,44');
  });
});
