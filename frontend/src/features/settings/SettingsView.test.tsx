import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { scriptedBridge } from '../../testing/scriptedBridge';
import { ERASE_WARNING, KEY_NOTE, SettingsView } from './SettingsView';
import { checkKeyDraft, eraseSummary, nearestHold } from './settingsModel';

const voices = [
  { name: 'Zephyr', style: 'Bright' },
  { name: 'Puck', style: 'Upbeat' },
];
const status = (over: Record<string, unknown> = {}) => ({
  enabled: true,
  has_key: true,
  web_search: true,
  voice: '',
  dictation: true,
  memory: true,
  voices,
  offline_speech: true,
  ...over,
});
const voiceStatus = {
  enabled: true,
  echo: false,
  hotkey: 'Right Ctrl',
  hold_ms: 650,
  max_seconds: 60,
  input_device: 'Built-in microphone',
  state: { state: 'idle', message: null },
  last_clip: null,
};

function setup(configure: (b: ReturnType<typeof scriptedBridge>) => void = () => undefined) {
  const bridge = scriptedBridge()
    .answer('settings_get', null)
    .answer('settings_set', null)
    .answer('secret_status', { saved: true, updated_utc: 1767225600 })
    .answer('assistant_status', status())
    .answer('voice_status', voiceStatus)
    .answer('memory_list', [])
    .answer('clipboard_status', { enabled: true, retention_days: 7, count: 3, image_bytes: 0 })
    .answer('shortcuts_get', null);
  configure(bridge);
  render(<SettingsView />);
  return bridge;
}

const card = (title: string) => screen.getByText(title, { selector: '.card-header span' }).closest('section')!;

describe('settings rules', () => {
  it('checks a key draft', () => {
    expect(checkKeyDraft('  ')).toEqual({ ok: false, hint: null });
    expect(checkKeyDraft('k'.repeat(19))).toEqual({ ok: false, hint: 'That looks too short for an API key.' });
    expect(checkKeyDraft('k'.repeat(129))).toEqual({ ok: false, hint: 'That looks too long for an API key.' });
    expect(checkKeyDraft('abcdefghij klmnopqrstuvwx')).toEqual({
      ok: false,
      hint: 'Keys only contain letters, numbers, dots, dashes and underscores.',
    });
    expect(checkKeyDraft(' ' + 'a1'.repeat(10) + ' ')).toEqual({ ok: true, key: 'a1'.repeat(10) });
  });

  it('picks the nearest hold time, the shorter on a tie', () => {
    expect([350, 650, 1500, 250, 0].map((ms) => nearestHold(ms).label)).toEqual(['0.3 s', '0.5 s', '0.8 s', '0.2 s', '0.2 s']);
  });

  it('sums up an erase', () => {
    expect(eraseSummary({ todos: 0, memories: 0 })).toBe('Nothing needed to be erased.');
    expect(eraseSummary({ todos: 3, snippets: 0, clipboard_items: 12, secrets: 1, other: 2 })).toBe(
      'Erased 3 to-dos, 12 clipboard items, 1 saved keys, 2 other.',
    );
  });
});

describe('SettingsView', () => {
  it('saves a key, never shows it again and checks it', async () => {
    const bridge = setup((b) =>
      b
        .answer('secret_status', { saved: false, updated_utc: null })
        .answer('secret_save', null)
        .answer('gemini_check_key', { outcome: 'valid', message: 'The key works.' }),
    );
    const keyCard = card('Gemini API key');
    await within(keyCard).findByText('No key saved');
    const input = within(keyCard).getByLabelText('Gemini API key') as HTMLInputElement;
    expect(input.type).toBe('password');
    expect(within(keyCard).getByText(KEY_NOTE)).toBeInTheDocument();
    expect(KEY_NOTE).toContain('encrypted for your user account');
    const save = within(keyCard).getByRole('button', { name: 'Save key' });
    expect(within(keyCard).getByRole('button', { name: 'Check key' })).toBeDisabled();

    await userEvent.type(input, 'k'.repeat(19));
    expect(within(keyCard).getByText('That looks too short for an API key.')).toBeInTheDocument();
    expect(save).toBeDisabled();
    await userEvent.type(input, 'k');
    expect(save).toBeEnabled();

    bridge.answer('secret_status', { saved: true, updated_utc: 1767225600 });
    await userEvent.click(save);
    expect(bridge.callsOf('secret_save')).toEqual([{ name: 'gemini_api_key', value: 'k'.repeat(20) }]);
    await within(keyCard).findByText('Saved. The key is hidden and cannot be shown again.');
    expect(input.value).toBe('');
    expect(input.type).toBe('password');
    expect(within(keyCard).getByText(/^Key saved /)).toBeInTheDocument();

    await userEvent.click(within(keyCard).getByRole('button', { name: 'Check key' }));
    const verdict = await within(keyCard).findByText('The key works.');
    expect(verdict).toHaveClass('check-result--good');
  });

  it('removes a key only after the second step', async () => {
    const bridge = setup((b) => b.answer('secret_remove', true));
    const keyCard = card('Gemini API key');
    await userEvent.click(await within(keyCard).findByRole('button', { name: 'Remove' }));
    expect(bridge.callsOf('secret_remove')).toHaveLength(0);
    await userEvent.click(within(keyCard).getByRole('button', { name: 'Keep' }));
    await userEvent.click(within(keyCard).getByRole('button', { name: 'Remove' }));
    bridge.answer('secret_status', { saved: false, updated_utc: null });
    await userEvent.click(within(keyCard).getByRole('button', { name: 'Remove key' }));
    await within(keyCard).findByText('Key removed.');
    expect(bridge.callsOf('secret_remove')).toEqual([{ name: 'gemini_api_key' }]);
    await within(keyCard).findByText('No key saved');
  });

  it('edits, forgets and clears memories', async () => {
    const bridge = setup((b) =>
      b
        .answer('memory_list', [
          { id: 1, text: 'Prefers metric units', created_utc: 1, updated_utc: 1 },
          { id: 2, text: 'Walks the dog', created_utc: 1, updated_utc: 1 },
        ])
        .answer('memory_update', {})
        .answer('memory_remove', true)
        .answer('memory_clear', 2)
        .answer('assistant_set_memory', null),
    );
    const memoryCard = card('Memory');
    await within(memoryCard).findByText('2 saved · click one to edit');

    await userEvent.click(within(memoryCard).getByRole('button', { name: 'Prefers metric units' }));
    const edit = within(memoryCard).getByLabelText('Edit memory');
    await userEvent.clear(edit);
    await userEvent.type(edit, '   {Enter}');
    expect(bridge.callsOf('memory_update')).toHaveLength(0);

    await userEvent.click(within(memoryCard).getByRole('button', { name: 'Prefers metric units' }));
    await userEvent.type(within(memoryCard).getByLabelText('Edit memory'), ' always{Enter}');
    expect(bridge.callsOf('memory_update')).toEqual([{ id: 1, text: 'Prefers metric units always' }]);

    await userEvent.click(within(memoryCard).getByRole('button', { name: 'Forget Walks the dog' }));
    expect(bridge.callsOf('memory_remove')).toEqual([{ id: 2 }]);

    const forgetAll = within(memoryCard).getByRole('button', { name: 'Forget all' });
    await userEvent.click(forgetAll);
    expect(forgetAll).toHaveTextContent('Tap again to forget all');
    await userEvent.click(document.body);
    expect(forgetAll).toHaveTextContent('Forget all');
    await userEvent.click(forgetAll);
    await userEvent.click(forgetAll);
    expect(bridge.callsOf('memory_clear')).toHaveLength(1);

    bridge.fail('assistant_set_memory', 'database is locked');
    await userEvent.click(within(memoryCard).getByRole('switch', { name: 'Remember things about me' }));
    await within(memoryCard).findByText('database is locked');
    expect(bridge.callsOf('assistant_set_memory')).toEqual([{ enabled: false }]);
  });

  it("shows the program's own version in the footer", async () => {
    setup();
    expect(await screen.findByText('Brimvale 1.0.0 · your data stays on this computer')).toBeInTheDocument();
  });

  it('shows an empty memory list with its hint', async () => {
    setup();
    expect(await screen.findByText('Nothing saved yet. Say "remember that I prefer Celsius".')).toBeInTheDocument();
  });

  it.each([
    ['the status', 'assistant_status', 'list shown'],
    ['the list', 'memory_list', 'switch shown'],
  ])('a memory card whose read of %s fails shows its text and keeps the other', async (_what, failing, kept) => {
    setup((b) =>
      b
        .answer('memory_list', [{ id: 1, text: 'Walks the dog', created_utc: 1, updated_utc: 1 }])
        .fail(failing, `${failing} failed`),
    );
    const memoryCard = card('Memory');
    expect(await within(memoryCard).findByText(`${failing} failed`)).toBeInTheDocument();
    const remember = within(memoryCard).getByRole('switch', { name: 'Remember things about me' });
    if (kept === 'list shown') {
      expect(within(memoryCard).getByRole('button', { name: 'Walks the dog' })).toBeInTheDocument();
      expect(remember).toHaveAttribute('aria-checked', 'false');
    } else {
      await waitFor(() => expect(remember).toHaveAttribute('aria-checked', 'true'));
      expect(within(memoryCard).queryByRole('button', { name: 'Walks the dog' })).toBeNull();
    }
  });

  it('reads the voice status even when the assistant status fails', async () => {
    const bridge = setup((b) => b.fail('assistant_status', 'assistant unavailable'));
    const voiceCard = card('Voice');
    expect(await within(voiceCard).findByText('assistant unavailable')).toBeInTheDocument();
    await waitFor(() => expect(bridge.callsOf('voice_status')).toHaveLength(1));
    expect(await within(voiceCard).findByText('Built-in microphone')).toBeInTheDocument();
    expect(within(voiceCard).getByRole('tab', { name: '0.5 s' })).toHaveAttribute('aria-selected', 'true');
    expect(within(voiceCard).getByRole('switch', { name: 'Hold Right Ctrl to talk' })).toHaveAttribute('aria-checked', 'true');
    expect(within(voiceCard).getByRole('combobox', { name: 'Assistant voice' })).toBeDisabled();
  });

  it('drives the voice card and the assistant test', async () => {
    const bridge = setup((b) =>
      b
        .answer('assistant_set_voice', null)
        .answer('assistant_set_web_search', null)
        .answer('voice_set_hold', 800)
        .answer('assistant_test', {
          ok: true,
          message: 'Gemini answered out loud.',
          report: { you_said: '', answer: 'It is noon.', audio_ms: 900, tools: ['get_status'], search_enabled: false },
        }),
    );
    const voiceCard = card('Voice');
    const select = await within(voiceCard).findByRole('combobox', { name: 'Assistant voice' });
    await waitFor(() => expect(select).toBeEnabled());
    await userEvent.click(select);
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Default', 'Zephyr · Bright', 'Puck · Upbeat']);
    await userEvent.click(screen.getByRole('option', { name: 'Puck · Upbeat' }));
    expect(bridge.callsOf('assistant_set_voice')).toEqual([{ voice: 'Puck' }]);

    await waitFor(() => expect(within(voiceCard).getByRole('tab', { name: '0.5 s' })).toHaveAttribute('aria-selected', 'true'));
    await userEvent.click(within(voiceCard).getByRole('tab', { name: '0.8 s' }));
    expect(bridge.callsOf('voice_set_hold')).toEqual([{ holdMs: 800 }]);

    await userEvent.click(within(voiceCard).getByRole('switch', { name: 'Let it search the web' }));
    expect(bridge.callsOf('assistant_set_web_search')).toEqual([{ enabled: false }]);

    await userEvent.click(within(voiceCard).getByRole('button', { name: 'Try it' }));
    expect(await within(voiceCard).findByText('Gemini answered out loud. It is noon.')).toBeInTheDocument();
    expect(within(voiceCard).getByText('Built-in microphone')).toBeInTheDocument();
  });

  it('without a key shows the switches as they are, keeps dictation (offline) switchable, and follows a saved or removed key', async () => {
    const bridge = setup((b) =>
      b.answer('assistant_status', status({ has_key: false })).answer('secret_status', { saved: false, updated_utc: null }),
    );
    const voiceCard = card('Voice');
    await within(voiceCard).findByText('Save a Gemini key above first');
    const talk = within(voiceCard).getByRole('switch', { name: 'Talk to Gemini' });
    expect(talk).toBeDisabled();
    expect(talk).toHaveAttribute('aria-checked', 'true');
    expect(within(voiceCard).getByRole('button', { name: 'Try it' })).toBeDisabled();
    const dictation = within(voiceCard).getByRole('switch', { name: 'Dictation' });
    expect(dictation).toBeEnabled();
    expect(dictation).toHaveAttribute('aria-checked', 'true');
    expect(within(voiceCard).getByText(/to type, offline without a key$/)).toBeInTheDocument();
    await userEvent.click(dictation);
    expect(bridge.callsOf('assistant_set_dictation')).toEqual([{ enabled: false }]);

    // Saving a key refreshes the voice card at once, without showing the tab again.
    bridge.answer('secret_save', null).answer('assistant_status', status()).answer('secret_status', { saved: true, updated_utc: 1767225600 });
    const keyCard = card('Gemini API key');
    await userEvent.type(within(keyCard).getByLabelText('Gemini API key'), 'a1'.repeat(12));
    await userEvent.click(within(keyCard).getByRole('button', { name: 'Save key' }));
    await within(voiceCard).findByText('Your recording is sent to Google when you hold the key');
    expect(within(voiceCard).getByRole('switch', { name: 'Talk to Gemini' })).toBeEnabled();
    expect(within(voiceCard).getByRole('button', { name: 'Try it' })).toBeEnabled();
    expect(within(voiceCard).getByText(/, speak, release to type$/)).toBeInTheDocument();

    // And so does removing it.
    bridge.answer('secret_remove', null).answer('assistant_status', status({ has_key: false }));
    await userEvent.click(within(keyCard).getByRole('button', { name: 'Remove' }));
    await userEvent.click(within(keyCard).getByRole('button', { name: 'Remove key' }));
    await within(voiceCard).findByText('Save a Gemini key above first');
    expect(within(voiceCard).getByRole('switch', { name: 'Talk to Gemini' })).toBeDisabled();
  });

  it('without a key or the offline recogniser says dictation needs a key, and keeps it switchable', async () => {
    const bridge = setup((b) =>
      b
        .answer('assistant_status', status({ has_key: false, offline_speech: false }))
        .answer('secret_status', { saved: false, updated_utc: null }),
    );
    const voiceCard = card('Voice');
    await within(voiceCard).findByText('Needs a Gemini key: the offline recogniser is not installed');
    expect(within(voiceCard).queryByText(/offline without a key/)).toBeNull();
    const dictation = within(voiceCard).getByRole('switch', { name: 'Dictation' });
    expect(dictation).toHaveAttribute('aria-checked', 'true');
    await userEvent.click(dictation);
    expect(bridge.callsOf('assistant_set_dictation')).toEqual([{ enabled: false }]);
  });

  it('erases local data after confirming, with or without the key', async () => {
    const bridge = setup((b) =>
      b.answer('local_data_erase', { todos: 0, snippets: 0, memories: 2, settings: 4, secrets: 1 }),
    );
    const privacy = card('Privacy and data');
    await userEvent.click(within(privacy).getByRole('button', { name: 'Erase local data…' }));
    expect(within(privacy).getByText(ERASE_WARNING)).toBeInTheDocument();
    await userEvent.click(within(privacy).getByRole('button', { name: 'Cancel' }));
    expect(bridge.callsOf('local_data_erase')).toHaveLength(0);

    await userEvent.click(within(privacy).getByRole('button', { name: 'Erase local data…' }));
    await userEvent.click(within(privacy).getByLabelText('Also remove my saved API key'));
    await userEvent.click(within(privacy).getByRole('button', { name: 'Erase everything' }));
    await within(privacy).findByText('Erased 2 memories, 4 settings, 1 saved keys.');
    expect(bridge.callsOf('local_data_erase')).toEqual([{ includeSecrets: true }]);

    bridge.fail('local_data_erase', 'database error');
    await userEvent.click(within(privacy).getByRole('button', { name: 'Erase local data…' }));
    expect(within(privacy).getByLabelText('Also remove my saved API key')).not.toBeChecked();
    await userEvent.click(within(privacy).getByRole('button', { name: 'Erase everything' }));
    await within(privacy).findByText('database error');
    expect(within(privacy).getByRole('button', { name: 'Erase everything' })).toBeInTheDocument();
    expect(bridge.callsOf('local_data_erase').at(-1)).toEqual({ includeSecrets: false });
  });
});
