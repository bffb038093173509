import { act, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { ShortcutConfig } from '../../lib/commands';
import { chooseOption } from '../../testing/listSelect';
import { deferred, scriptedBridge } from '../../testing/scriptedBridge';
import { SAVED_NOTICE, ShortcutsView } from './ShortcutsView';

const talk = [
  { id: 'right_ctrl', label: 'Right Ctrl' },
  { id: 'right_alt', label: 'Right Alt' },
];
const chords = [
  { id: 'ctrl_win', label: 'Ctrl + Win' },
  { id: 'ctrl_shift', label: 'Ctrl + Shift' },
  { id: 'ctrl_alt', label: 'Ctrl + Alt' },
];
const config = (over: Partial<ShortcutConfig> = {}): ShortcutConfig => ({
  talk: talk[0],
  dictation: chords[0],
  region: chords[1],
  talk_options: talk,
  chord_options: chords,
  ...over,
});

const select = (title: string) => screen.getByRole('combobox', { name: `${title} shortcut` });
const caps = (title: string) =>
  [...screen.getByText(title).parentElement!.querySelectorAll('kbd')].map((k) => k.textContent);

describe('ShortcutsView', () => {
  it('shows the default labels with every select disabled until a configuration arrives', async () => {
    const bridge = scriptedBridge();
    const answer = deferred<ShortcutConfig>();
    bridge.answer('shortcuts_get', () => answer.promise);
    render(<ShortcutsView />);
    expect(caps('Talk to Brimvale')).toEqual(['Right Ctrl']);
    expect(caps('Dictate')).toEqual(['Ctrl', 'Super']);
    expect(caps('Ask about your screen')).toEqual(['Ctrl', 'Shift']);
    for (const t of ['Talk to Brimvale', 'Dictate', 'Ask about your screen']) expect(select(t)).toBeDisabled();

    await act(async () => answer.resolve(config({ talk: talk[1] })));
    expect(caps('Talk to Brimvale')).toEqual(['Right Alt']);
    expect(select('Talk to Brimvale')).toHaveTextContent('Right Alt');
    expect(select('Dictate')).toHaveTextContent('Ctrl + Super');
    expect(select('Ask about your screen')).toBeEnabled();
    expect(screen.getByText(/Next, hold Right Alt and ask about it\./)).toBeInTheDocument();
  });

  it('leaves the fallbacks and empty, disabled selects when the read fails', async () => {
    const bridge = scriptedBridge().fail('shortcuts_get', 'no shortcuts');
    render(<ShortcutsView />);
    await waitFor(() => expect(bridge.callsOf('shortcuts_get')).toHaveLength(1));
    await act(async () => {});
    expect(select('Dictate')).toBeDisabled();
    expect(select('Dictate')).toHaveTextContent('');
    expect(screen.getByRole('status')).toHaveTextContent('');
  });

  it('saves a pick, shows the answer at once and keeps every select disabled while it is under way', async () => {
    const bridge = scriptedBridge().answer('shortcuts_get', config());
    const saved = deferred<ShortcutConfig>();
    bridge.answer('shortcuts_set', () => saved.promise);
    render(<ShortcutsView />);
    await waitFor(() => expect(select('Talk to Brimvale')).toBeEnabled());

    await chooseOption(select('Talk to Brimvale'), 'Right Alt');
    expect(bridge.callsOf('shortcuts_set')).toEqual([{ action: 'talk', choice: 'right_alt' }]);
    for (const t of ['Talk to Brimvale', 'Dictate', 'Ask about your screen']) expect(select(t)).toBeDisabled();

    await act(async () => saved.resolve(config({ talk: talk[1] })));
    expect(screen.getByRole('status')).toHaveTextContent(SAVED_NOTICE);
    expect(caps('Talk to Brimvale')).toEqual(['Right Alt']);
    expect(screen.getByText(/Next, hold Right Alt and ask about it\./)).toBeInTheDocument();
    expect(select('Dictate')).toBeEnabled();
  });

  it('shows a refusal and falls back to the held chords', async () => {
    const refusal = 'That shortcut is already used for dictation';
    const bridge = scriptedBridge().answer('shortcuts_get', config()).fail('shortcuts_set', refusal);
    render(<ShortcutsView />);
    await waitFor(() => expect(select('Ask about your screen')).toBeEnabled());
    await chooseOption(select('Ask about your screen'), 'Ctrl + Super');
    expect(bridge.callsOf('shortcuts_set')).toEqual([{ action: 'region', choice: 'ctrl_win' }]);
    const status = screen.getByRole('status');
    await waitFor(() => expect(status).toHaveTextContent(refusal));
    expect(within(status).getByText(refusal)).toHaveStyle({ color: '#ff8a80' });
    expect(select('Ask about your screen')).toHaveTextContent('Ctrl + Shift');
    expect(select('Dictate')).toHaveTextContent('Ctrl + Super');
  });

  it('follows "shortcuts-changed" from elsewhere, and draws one cap for a one-key label', async () => {
    const bridge = scriptedBridge().answer('shortcuts_get', config());
    render(<ShortcutsView />);
    await waitFor(() => expect(select('Talk to Brimvale')).toBeEnabled());
    act(() => bridge.emit('shortcuts-changed', config({ dictation: chords[2] })));
    expect(caps('Dictate')).toEqual(['Ctrl', 'Alt']);
    expect(select('Dictate')).toHaveTextContent('Ctrl + Alt');
    const esc = screen.getByText('Cancel a recording or a screen selection').parentElement!;
    expect(esc.querySelectorAll('kbd')).toHaveLength(1);
    expect(esc.textContent).not.toContain('+');
    expect(screen.getByText('“Open Spotify”')).toBeInTheDocument();
  });
});
