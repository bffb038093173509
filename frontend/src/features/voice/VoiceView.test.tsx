import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ShortcutConfig, VoiceClipSummary, VoiceSettings } from '../../lib/commands';
import { deferred, scriptedBridge, type ScriptedBridge } from '../../testing/scriptedBridge';
import { ERROR_RECHECK_MS, MIC_FAILED, NOTHING_TO_PLAY, NO_SPEAKER, PRIVACY_NOTE, VoiceView } from './VoiceView';

const clip = (over: Partial<VoiceClipSummary> = {}): VoiceClipSummary => ({
  outcome: 'recorded',
  duration_ms: 2000,
  peak: 0.4,
  silent: false,
  truncated: false,
  overruns: 0,
  ...over,
});

let status: VoiceSettings;
let bridge: ScriptedBridge;

const flush = () => act(async () => {});
const button = (name: string) => screen.getByRole('button', { name });
const click = (el: HTMLElement) => act(async () => void fireEvent.click(el));

async function mount() {
  const view = render(<VoiceView />);
  await flush();
  return view;
}

beforeEach(() => {
  status = {
    enabled: true,
    echo: false,
    hotkey: 'Right Ctrl',
    hold_ms: 300,
    max_seconds: 60,
    input_device: 'Built-in Microphone',
    state: { state: 'idle' },
    last_clip: null,
    keys_note: null,
    keys_everywhere: true,
    output_device: 'Built-in Speakers',
  };
  bridge = scriptedBridge().answer('voice_status', () => structuredClone(status));
});

describe('VoiceView', () => {
  it('says once where the keys come from when the desktop gives them only to X11 apps', async () => {
    await mount();
    expect(document.querySelector('.voice-view__keys-note')).toBeNull();
    status.keys_note = 'On this Wayland desktop the voice shortcuts work only while an X11 app is in front.';
    const view = await mount();
    expect(
      view.getAllByText('On this Wayland desktop the voice shortcuts work only while an X11 app is in front.'),
    ).toHaveLength(1);
  });

  it('follows the note as the keys change source: the portal gone, back, and a bind that bound nothing', async () => {
    const stopped =
      "The desktop's shortcut portal stopped, so the voice shortcuts are read from the keyboards directly and work everywhere.";
    const unbound =
      'The desktop did not bind the voice shortcuts (its answer listed none of them), so they are read from the keyboards directly and work everywhere.';
    const note = () => document.querySelector('.voice-view__keys-note')?.textContent ?? null;
    await mount();
    expect(note()).toBeNull();
    for (const next of [stopped, undefined, unbound]) {
      status.keys_note = next;
      act(() => bridge.emit('voice-note-changed', null));
      await flush();
      expect(note()).toBe(next ?? null);
    }
  });

  it('shows the status once loaded, with the hold time, the device and the privacy note', async () => {
    const read = deferred<VoiceSettings>();
    bridge.answer('voice_status', () => read.promise);
    render(<VoiceView />);
    expect(screen.getByText('…')).toBeInTheDocument();
    expect(screen.getByText('No microphone found')).toBeInTheDocument();
    await act(async () => read.resolve(status));

    expect(screen.getByText('Hold Right Ctrl to talk', { selector: '.voice-view__main' })).toBeInTheDocument();
    expect(screen.getByText('Hold about 0.3 s · Esc cancels · up to 60 s')).toBeInTheDocument();
    expect(screen.getByText('Built-in Microphone')).toBeInTheDocument();
    expect(screen.getByText('Nothing recorded yet.')).toBeInTheDocument();
    expect(screen.getByText(PRIVACY_NOTE)).toBeInTheDocument();
    expect(screen.getByRole('switch', { name: 'Hold Right Ctrl to talk' })).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByRole('switch', { name: 'Play my recording back' })).toHaveAttribute('aria-checked', 'false');
    expect(button('Play')).toBeDisabled();
    expect(screen.getByTestId('voice-circle')).toHaveStyle({ background: '#0a84ff' });
  });

  it.each([
    [300, 'Hold about 0.3 s'],
    [1500, 'Hold about 1.5 s'],
    [150, 'Hold about 0.2 s'],
  ])('writes a hold of %i ms as %s', async (hold, text) => {
    status.hold_ms = hold;
    await mount();
    expect(screen.getByText(new RegExp(`^${text} ·`))).toBeInTheDocument();
  });

  it('follows the runtime live: listening, an error state, and each finished clip', async () => {
    const view = await mount();
    expect(bridge.listening('voice-state')).toBe(1);
    expect(bridge.listening('voice-clip')).toBe(1);

    act(() => bridge.emit('voice-state', { state: 'listening' }));
    expect(screen.getByText('Listening…')).toBeInTheDocument();
    expect(screen.getByTestId('voice-circle')).toHaveStyle({ background: '#ff453a' });
    expect(button('Test mic')).toBeDisabled();
    expect(bridge.listening('voice-level')).toBe(1);
    act(() => bridge.emit('voice-level', 1));
    expect(screen.getByRole('img', { name: /^Microphone level [1-9]\d* percent$/ })).toBeInTheDocument();

    act(() => bridge.emit('voice-clip', clip({ duration_ms: 2400, truncated: true })));
    act(() => bridge.emit('voice-state', { state: 'idle' }));
    await flush();
    expect(screen.getByText('Recorded 2.4 s (limit reached)')).toHaveStyle({ color: '#30d158' });
    expect(button('Play')).toBeEnabled();
    expect(bridge.listening('voice-level')).toBe(0);
    expect(screen.getByRole('img', { name: 'Microphone level 0 percent' })).toBeInTheDocument();

    act(() => bridge.emit('voice-clip', clip({ silent: true })));
    expect(screen.getByText('No sound detected')).toHaveStyle({ color: '#ff9f0a' });
    expect(button('Play')).toBeDisabled();

    act(() => bridge.emit('voice-state', { state: 'error', message: 'No microphone was found.' }));
    expect(screen.getByText('No microphone was found.')).toBeInTheDocument();
    expect(screen.getByTestId('voice-circle')).toHaveStyle({ background: '#ff9f0a' });

    view.unmount();
    expect(bridge.listening('voice-state')).toBe(0);
    expect(bridge.listening('voice-clip')).toBe(0);
  });

  it('with push-to-talk off says so and still plays an earlier recording', async () => {
    status.enabled = false;
    status.last_clip = clip();
    bridge.answer('voice_play_last', true);
    await mount();
    expect(screen.getByText('Voice shortcut is off')).toBeInTheDocument();
    expect(screen.getByText('Recorded 2.0 s')).toBeInTheDocument();
    await click(button('Play'));
    expect(bridge.callsOf('voice_play_last')).toHaveLength(1);
    expect(screen.queryByText(NOTHING_TO_PLAY)).toBeNull();
  });

  it('tells when there was nothing to play or the microphone did not start; a new clip clears the note', async () => {
    status.last_clip = clip();
    bridge.answer('voice_play_last', false).answer('voice_test_record', false);
    await mount();
    await click(button('Play'));
    expect(screen.getByText(NOTHING_TO_PLAY)).toBeInTheDocument();
    await click(button('Test mic'));
    expect(screen.getByText(MIC_FAILED)).toBeInTheDocument();
    expect(screen.queryByText(NOTHING_TO_PLAY)).toBeNull();

    act(() => bridge.emit('voice-clip', clip({ outcome: 'cancelled' })));
    expect(screen.queryByText(MIC_FAILED)).toBeNull();
    expect(screen.getByText('Cancelled')).toBeInTheDocument();
  });

  it('runs every action through one routine: the call, its failure as the error, then a fresh status', async () => {
    bridge
      .answer('voice_set_enabled', (a: { enabled: boolean }) => {
        status.enabled = a.enabled;
        return a.enabled;
      })
      .fail('voice_set_echo', 'database is locked')
      .answer('voice_stop_playback', null)
      .answer('voice_test_tone', null)
      .answer('open_settings', null);
    await mount();
    const loads = () => bridge.callsOf('voice_status').length;

    await click(screen.getByRole('switch', { name: 'Hold Right Ctrl to talk' }));
    expect(bridge.callsOf('voice_set_enabled')).toEqual([{ enabled: false }]);
    expect(loads()).toBe(2);
    expect(screen.getByText('Voice shortcut is off')).toBeInTheDocument();

    // A refused change shows its message, and the reload puts the switch back.
    await click(screen.getByRole('switch', { name: 'Play my recording back' }));
    expect(bridge.callsOf('voice_set_echo')).toEqual([{ echo: true }]);
    expect(screen.getByRole('alert')).toHaveTextContent('database is locked');
    expect(screen.getByRole('switch', { name: 'Play my recording back' })).toHaveAttribute('aria-checked', 'false');
    expect(loads()).toBe(3);

    await click(button('Stop'));
    expect(screen.queryByRole('alert')).toBeNull();
    await click(button('Test speaker'));
    await click(button('Change'));
    expect(bridge.callsOf('voice_stop_playback')).toHaveLength(1);
    expect(bridge.callsOf('voice_test_tone')).toHaveLength(1);
    expect(bridge.callsOf('open_settings')).toEqual([{ page: 'sound' }]);
    // The speaker test reads the status once more to know whether the tone had a speaker.
    expect(loads()).toBe(7);
    expect(screen.queryByText(NO_SPEAKER)).toBeNull();
  });

  it('says when the speaker test has no speaker to play on', async () => {
    status.output_device = null;
    bridge.answer('voice_test_tone', null);
    await mount();
    await click(button('Test speaker'));
    expect(screen.getByText(NO_SPEAKER)).toBeInTheDocument();
    status.output_device = 'Built-in Speakers';
    await click(button('Test speaker'));
    expect(screen.queryByText(NO_SPEAKER)).toBeNull();
  });

  describe('with a microphone error shown', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it('reads the status again until the microphone is back, and then the error goes', async () => {
      status.input_device = null;
      status.state = { state: 'error', message: 'no microphone is available' };
      await mount();
      expect(screen.getByText('no microphone is available')).toBeInTheDocument();
      await act(async () => void vi.advanceTimersByTime(ERROR_RECHECK_MS));
      expect(screen.getByText('no microphone is available')).toBeInTheDocument();

      status.input_device = 'Built-in Microphone';
      status.state = { state: 'idle' };
      await act(async () => void vi.advanceTimersByTime(ERROR_RECHECK_MS));
      expect(screen.queryByText('no microphone is available')).toBeNull();
      expect(screen.getByText('Hold Right Ctrl to talk', { selector: '.voice-view__main' })).toBeInTheDocument();
      // Once clear, the tab stops asking.
      const reads = bridge.callsOf('voice_status').length;
      await act(async () => void vi.advanceTimersByTime(ERROR_RECHECK_MS * 3));
      expect(bridge.callsOf('voice_status')).toHaveLength(reads);
    });

    it('does not read while the page is hidden, and reads at once when it is shown again', async () => {
      status.input_device = null;
      status.state = { state: 'error', message: 'no microphone is available' };
      await mount();
      const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
      try {
        await act(async () => void document.dispatchEvent(new Event('visibilitychange')));
        const reads = bridge.callsOf('voice_status').length;
        await act(async () => void vi.advanceTimersByTime(ERROR_RECHECK_MS * 5));
        expect(bridge.callsOf('voice_status')).toHaveLength(reads);

        status.input_device = 'Built-in Microphone';
        status.state = { state: 'idle' };
        visibility.mockReturnValue('visible');
        await act(async () => void document.dispatchEvent(new Event('visibilitychange')));
        expect(bridge.callsOf('voice_status')).toHaveLength(reads + 1);
        expect(screen.queryByText('no microphone is available')).toBeNull();
      } finally {
        visibility.mockRestore();
      }
    });
  });

  it('keeps "…" and shows the message when the status cannot be read', async () => {
    bridge.fail('voice_status', 'the voice runtime is not running');
    await mount();
    expect(screen.getByText('…')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('the voice runtime is not running');
  });

  it('does not let a status read that started before an event undo it', async () => {
    await mount();
    const read = deferred<VoiceSettings>();
    bridge.answer('voice_status', () => read.promise).answer('voice_test_record', true);
    await click(button('Test mic'));
    act(() => bridge.emit('voice-state', { state: 'listening' }));
    act(() => bridge.emit('voice-clip', clip({ duration_ms: 1900 })));
    await act(async () => read.resolve({ ...status, state: { state: 'idle' }, last_clip: null }));
    expect(screen.getByText('Listening…')).toBeInTheDocument();
    expect(screen.getByText('Recorded 1.9 s')).toBeInTheDocument();
  });

  it('names the talk key from the shortcut configuration, live', async () => {
    const config = (label: string): ShortcutConfig => ({
      talk: { id: 'x', label },
      dictation: { id: 'y', label: 'Ctrl + Win' },
      region: { id: 'z', label: 'Ctrl + Shift' },
      talk_options: [],
      chord_options: [],
    });
    bridge.answer('shortcuts_get', config('Right Alt'));
    await mount();
    expect(screen.getByRole('switch', { name: 'Hold Right Alt to talk' })).toBeInTheDocument();
    act(() => bridge.emit('shortcuts-changed', config('Left Alt')));
    expect(screen.getByText('Hold Left Alt to talk', { selector: '.voice-view__main' })).toBeInTheDocument();
  });
});
