import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBridge, type ScriptedBridge } from '../testing/scriptedBridge';
import { IslandApp } from './IslandApp';
import { loadTabViews } from './tabViewsLoader';

// A closed panel asks nothing: every poll of a view ends when the panel collapses and starts again,
// with a read at once, when the panel shows the view again.

beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const [left, top, width, height] = (this.dataset.shape ?? '0,0,0,0').split(',').map(Number);
    const box = { left, top, width, height };
    return { ...box, x: box.left, y: box.top, right: box.left + box.width, bottom: box.top + box.height, toJSON: () => box } as DOMRect;
  });
});
afterEach(() => vi.restoreAllMocks());

const VOICE_ERROR = {
  enabled: true, echo: false, hotkey: 'Right Ctrl', hold_ms: 300, max_seconds: 60, input_device: null,
  state: { state: 'error', message: 'no microphone is available' }, last_clip: null, keys_note: null,
  keys_everywhere: true, output_device: null,
};

interface PollCase {
  tab: string;
  cmd: string;
  everyMs: number;
  script?: (b: ScriptedBridge) => void;
}

const CASES: PollCase[] = [
  { tab: 'Controls', cmd: 'controls_state', everyMs: 5000 },
  { tab: 'Controls', cmd: 'media_state', everyMs: 1500, script: (b) => b.answer('media_state', { available: false }) },
  { tab: 'Today', cmd: 'tasks_next', everyMs: 30_000, script: (b) => b.answer('tasks_next', null) },
  { tab: 'Stats', cmd: 'get_stats', everyMs: 1500 },
  // The microphone's error is read again while it shows.
  { tab: 'Voice', cmd: 'voice_status', everyMs: 2000, script: (b) => b.answer('voice_status', VOICE_ERROR) },
];

function setup(script?: (b: ScriptedBridge) => void) {
  const bridge = scriptedBridge()
    .answer('island_placement', { dock: 'top', dragging: false, pill: { x: 480, y: 0 }, area: { left: 0, top: 0, right: 960, bottom: 760 } })
    .answer('get_assistant_state', 'idle')
    .answer('settings_get', null)
    .answer('settings_set', null)
    .answer('publish_hit_area', null)
    .answer('set_island_expanded', null)
    .failOthers(() => 'not available here');
  script?.(bridge);
  render(<IslandApp />);
  return bridge;
}

const flush = () => act(async () => {});
const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const pill = () => document.querySelector('.island-pill') as HTMLElement;

describe('a view polls only while the panel shows it', () => {
  it.each(CASES)('$tab: $cmd every $everyMs ms, none once the panel closes, again when shown', async ({ tab, cmd, everyMs, script }) => {
    vi.useFakeTimers();
    await loadTabViews();
    const bridge = setup(script);
    await flush();
    const reads = () => bridge.callsOf(cmd).length;
    expect(reads()).toBe(0);

    fireEvent.click(pill());
    await flush();
    // The view shows once the one before it has faded out.
    if (tab !== 'Today') fireEvent.click(screen.getByRole('tab', { name: tab }));
    await wait(400);
    const first = reads();
    expect(first).toBeGreaterThan(0);
    await wait(everyMs * 2);
    expect(reads()).toBe(first + 2);

    fireEvent.keyDown(window, { key: 'Escape' });
    await flush();
    const atClose = reads();
    await wait(everyMs * 4);
    expect(reads()).toBe(atClose);

    fireEvent.click(pill());
    await flush();
    expect(screen.getByRole('tab', { name: tab })).toHaveAttribute('aria-selected', 'true');
    expect(reads()).toBe(atClose + 1);
    await wait(everyMs);
    expect(reads()).toBe(atClose + 2);

    // A blur closes it the same way.
    fireEvent.blur(window);
    await flush();
    const atBlur = reads();
    await wait(everyMs * 4);
    expect(reads()).toBe(atBlur);
  });
});
