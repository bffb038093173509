import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { TAB_VIEWS } from '../app/tabViews';
import { ControlsView } from '../features/controls/ControlsView';
import { IDLE_TIMER, type CountdownTimer } from './useCountdownTimer';
import type { ControlsSnapshot, ShortcutConfig } from './commands';
import { scriptedBridge } from '../testing/scriptedBridge';
import { errorText } from './bridge';
import { keysLabel, LINUX_WORDS, pageText } from './linuxWords';

// The failure texts of the commands that name Windows or the PC, as the program sends them.
const WINDOWS_FAILURES = Object.keys(LINUX_WORDS).filter(
  (k) => (k.includes('Windows') && k !== 'Windows' && k !== 'Windows Settings') || /^[a-z].*\bPC\b/.test(k),
);
// What this desktop does not call its parts: the Windows build's words, as words.
const WINDOWS_WORDS = /\b(Windows|Win|PC)\b/;

// A configuration read from the program: its labels name the Win key.
const shortcuts: ShortcutConfig = {
  talk: { id: 'right_ctrl', label: 'Right Ctrl' },
  dictation: { id: 'ctrl_win', label: 'Ctrl + Win' },
  region: { id: 'alt_win', label: 'Alt + Win' },
  talk_options: [{ id: 'right_ctrl', label: 'Right Ctrl' }],
  chord_options: [
    { id: 'ctrl_win', label: 'Ctrl + Win' },
    { id: 'alt_win', label: 'Alt + Win' },
    { id: 'ctrl_shift', label: 'Ctrl + Shift' },
  ],
};

const timer: CountdownTimer = {
  state: IDLE_TIMER,
  start: () => undefined,
  pause: () => undefined,
  reset: () => undefined,
  watch: () => () => undefined,
};

const flush = () => act(() => new Promise((r) => setTimeout(r, 30)));

// Every text a person can see or hear of the page: its text, and the names and hints on elements.
function shownTexts(root: HTMLElement): string {
  const attributes = [...root.querySelectorAll('*')].flatMap((el) =>
    ['aria-label', 'title', 'placeholder', 'alt'].map((a) => el.getAttribute(a) ?? ''),
  );
  return [root.textContent ?? '', ...attributes].join('\n');
}

describe('the Linux words table', () => {
  it('turns every Windows text into one that names no Windows, and leaves other texts alone', () => {
    for (const [windows, linux] of Object.entries(LINUX_WORDS)) {
      expect(pageText(windows)).toBe(linux);
      expect(linux).not.toMatch(/Windows|Control Panel/);
      expect(linux).not.toMatch(WINDOWS_WORDS);
    }
    expect(keysLabel('Ctrl + Win')).toBe('Ctrl + Super');
    expect(keysLabel('Right Ctrl')).toBe('Right Ctrl');
    // Only whole keys: a key that merely contains the letters stays.
    expect(keysLabel('Twin + Shift')).toBe('Twin + Shift');
    expect(pageText('could not open the target')).toBe('could not open the target');
    expect(pageText('constructor')).toBe('constructor');
    expect(errorText('Windows denied radio access')).toBe('the system did not allow switching the radio');
    expect(errorText(new Error('Windows did not accept the display mode'))).toBe('the display did not accept that mode');
  });

  it('is listed whole in the README', () => {
    // The tests run from the frontend folder.
    const readme = readFileSync(resolve(process.cwd(), '../README.md'), 'utf8');
    for (const [windows, linux] of Object.entries(LINUX_WORDS)) {
      expect(readme).toContain(`"${windows}"`);
      expect(readme).toContain(`"${linux}"`);
    }
  });
});

describe('no Windows on the page', () => {
  it.each(Object.entries(TAB_VIEWS))('the %s tab, with every command failing in Windows words', async (_id, View) => {
    let n = 0;
    scriptedBridge()
      .answer('shortcuts_get', shortcuts)
      .answer('power_request', (args: { action: string }) => ({ token: 't', action: args.action, expires_in_ms: 15000 }))
      .failOthers(() => WINDOWS_FAILURES[n++ % WINDOWS_FAILURES.length]);
    const { container } = render(<View timer={timer} onDone={() => undefined} />);
    await flush();
    for (const button of screen.queryAllByRole('button')) {
      if (button.hasAttribute('disabled')) continue;
      await userEvent.click(button).catch(() => undefined);
      await flush();
      expect(shownTexts(container)).not.toMatch(WINDOWS_WORDS);
      if (!container.contains(button)) break;
    }
    expect(shownTexts(container)).not.toMatch(WINDOWS_WORDS);
  });

  it.each(['sleep', 'restart', 'shutdown'])('the %s confirmation', async (action) => {
    scriptedBridge().answer('power_request', { token: 't', action, expires_in_ms: 15000 });
    const Power = TAB_VIEWS.power!;
    const { container } = render(<Power timer={timer} onDone={() => undefined} />);
    const label = { sleep: 'Sleep', restart: 'Restart', shutdown: 'Shut down' }[action]!;
    await userEvent.click(screen.getByRole('button', { name: new RegExp(`^${label}`) }));
    expect(await screen.findByRole('alertdialog')).toHaveTextContent(/the computer\?/);
    expect(shownTexts(container)).not.toMatch(WINDOWS_WORDS);
  });

  const snapshot: ControlsSnapshot = {
    volume: { volume: 0.5, muted: false, device: 'Speakers' },
    volume_error: null,
    radios: [
      { kind: 'wifi', power: 'on' },
      { kind: 'bluetooth', power: 'off' },
    ],
    radios_error: null,
    dark: false,
    network: { kind: 'wifi', name: 'Home', reach: 'internet', speed_bps: null },
    airplane: false,
    energy_saver: false,
    has_battery: true,
    display: { mode: 'extend', displays: 2 },
  };

  it('the network page of a computer with no Wi-Fi adapter', async () => {
    scriptedBridge()
      .answer('controls_state', snapshot)
      .answer('wifi_scan', { adapter: false, networks: [] })
      .failOthers(() => 'this PC has no Wi-Fi adapter');
    const { container } = render(<ControlsView />);
    await userEvent.click(await screen.findByRole('button', { name: 'Network details' }));
    expect(await screen.findByText('No Wi-Fi adapter found')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    expect(await screen.findByText('no Wi-Fi adapter found')).toBeInTheDocument();
    expect(shownTexts(container)).not.toMatch(WINDOWS_WORDS);
  });

  it.each([
    ['network', 'Network details', 'Cafe'],
    ['bluetooth', 'Bluetooth devices', 'Bluetooth'],
    ['sound', 'Sound output and app volumes', 'Phones'],
    ['energy', 'Energy and power plans', 'Energy saver'],
    ['display', /^Display ·/, 'Duplicate'],
  ] as const)('the controls %s page and its failures', async (_page, opener, control) => {
    let n = 0;
    scriptedBridge()
      .answer('controls_state', snapshot)
      .answer('wifi_scan', { adapter: true, networks: [{ ssid: 'Cafe', bars: 3, secured: true, connected: false }] })
      .answer('bluetooth_devices', [])
      .answer('audio_outputs', [
        { id: 'a', name: 'Speakers', default: true },
        { id: 'b', name: 'Phones', default: false },
      ])
      .answer('mixer_list', [])
      .answer('energy_state', {
        has_battery: true,
        energy_saver_on: true,
        can_toggle_energy_saver: true,
        plans: [
          { id: 'b', name: 'Balanced', active: true },
          { id: 's', name: 'Power saver', active: false },
        ],
      })
      .failOthers(() => WINDOWS_FAILURES[n++ % WINDOWS_FAILURES.length]);
    const { container } = render(<ControlsView />);
    await flush();
    await userEvent.click(typeof opener === 'string' ? await screen.findByRole('button', { name: opener }) : await screen.findByText(opener));
    await flush();
    const target = screen.queryByRole('switch', { name: control }) ?? (await screen.findAllByText(control)).at(-1)!;
    await userEvent.click(target);
    await flush();
    for (const button of screen.queryAllByRole('button')) {
      if (button.hasAttribute('disabled') || button.getAttribute('aria-label') === 'Back to controls') continue;
      await userEvent.click(button);
      await flush();
      expect(shownTexts(container)).not.toMatch(WINDOWS_WORDS);
    }
    expect(shownTexts(container)).not.toMatch(WINDOWS_WORDS);
  });
});
