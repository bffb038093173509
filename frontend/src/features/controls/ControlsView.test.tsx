import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import type { ControlsSnapshot } from '../../lib/commands';
import { deferred, scriptedBridge } from '../../testing/scriptedBridge';
import { ControlsView } from './ControlsView';
import { networkSubtitle, networkTitle, speedText } from './controlsModel';

const snapshot = (over: Partial<ControlsSnapshot> = {}): ControlsSnapshot => ({
  volume: { volume: 0.5, muted: false, device: 'Speakers' },
  volume_error: null,
  radios: [
    { kind: 'wifi', power: 'on' },
    { kind: 'bluetooth', power: 'off' },
  ],
  radios_error: null,
  dark: false,
  network: { kind: 'ethernet', name: 'eth0', reach: 'internet', speed_bps: 1_000_000_000 },
  airplane: false,
  energy_saver: false,
  has_battery: true,
  display: { mode: 'extend', displays: 1 },
  ...over,
});

const tile = (name: RegExp) => screen.getByRole('button', { name });

describe('network texts', () => {
  it.each([
    [{ kind: 'ethernet', name: 'x', reach: 'internet', speed_bps: 1e9 }, 'Ethernet', 'Connected · 1 Gbps'],
    [{ kind: 'ethernet', name: 'x', reach: 'local', speed_bps: 2.5e9 }, 'Ethernet', 'No internet · 2.5 Gbps'],
    [{ kind: 'wifi', name: 'Home', reach: 'local', speed_bps: 1e8 }, 'Home', 'No internet'],
    [{ kind: 'wifi', name: '', reach: 'none', speed_bps: null }, 'Wi-Fi', 'Connecting'],
    [{ kind: 'other', name: '', reach: 'internet', speed_bps: null }, 'Network', 'Connected'],
    [{ kind: 'none', name: '', reach: 'none', speed_bps: null }, 'Not connected', 'No network'],
  ] as const)('%o reads %s over %s', (n, title, subtitle) => {
    expect(networkTitle(n)).toBe(title);
    expect(networkSubtitle(n)).toBe(subtitle);
  });
  it('writes link speeds', () => {
    expect([1e8, 999_999, 0, -5, Number.NaN, null].map(speedText)).toEqual(['100 Mbps', '1000 Kbps', '', '', '', '']);
  });
});

describe('ControlsView', () => {
  it('shows placeholders until the first snapshot, then the snapshot', async () => {
    const bridge = scriptedBridge();
    const first = deferred<ControlsSnapshot>();
    bridge.answer('controls_state', () => first.promise);
    render(<ControlsView />);
    expect(tile(/^Network, Checking…/)).toBeInTheDocument();
    expect(tile(/^Bluetooth, Not available/)).toBeInTheDocument();
    expect(tile(/^Airplane mode, Unavailable/)).toBeDisabled();
    expect(tile(/^Dark mode, Unavailable/)).toBeDisabled();
    expect(screen.getByText('n/a')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Mute' })).toBeDisabled();

    await act(async () => first.resolve(snapshot()));
    expect(tile(/^Ethernet, Connected · 1 Gbps/)).toBeInTheDocument();
    expect(tile(/^Airplane mode, Off/)).toBeEnabled();
    expect(screen.getByText('50%')).toBeInTheDocument();
    expect(screen.getByText(/Display · Extend/)).toBeInTheDocument();
  });

  it('switches the Bluetooth radio and reads the snapshot again; a failure shows until the next change', async () => {
    const bridge = scriptedBridge().answer('controls_state', snapshot()).answer('radio_set', null).answer('dark_set', null).fail('airplane_set', 'could not change airplane mode');
    render(<ControlsView />);
    await screen.findByRole('button', { name: /^Bluetooth, Off/ });
    await userEvent.click(tile(/^Bluetooth, Off/));
    expect(bridge.callsOf('radio_set')).toEqual([{ name: 'bluetooth', on: true }]);
    await waitFor(() => expect(bridge.callsOf('controls_state')).toHaveLength(2));

    await userEvent.click(tile(/^Airplane mode/));
    expect(await screen.findByRole('alert')).toHaveTextContent('could not change airplane mode');
    await waitFor(() => expect(bridge.callsOf('controls_state')).toHaveLength(3));
    await userEvent.click(tile(/^Dark mode/));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });

  it('opens the network page instead of switching a disabled Wi-Fi radio', async () => {
    const bridge = scriptedBridge()
      .answer('controls_state', snapshot({ radios: [{ kind: 'wifi', power: 'disabled' }] }))
      .answer('wifi_scan', { adapter: true, networks: [] });
    render(<ControlsView />);
    await screen.findByRole('button', { name: /^Ethernet/ });
    await userEvent.click(tile(/^Ethernet/));
    expect(bridge.callsOf('radio_set')).toHaveLength(0);
    expect(await screen.findByText('Turned off by the adapter or a hardware switch')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Back to controls' }));
    expect(await screen.findByRole('button', { name: /^Ethernet/ })).toBeInTheDocument();
  });

  it('sound page: outputs, a muted app at 0, and the row actions', async () => {
    const bridge = scriptedBridge()
      .answer('controls_state', snapshot())
      .answer('audio_outputs', [
        { id: 'a', name: 'Speakers', default: true },
        { id: 'b', name: 'USB Headset', default: false },
      ])
      .answer('mixer_list', [{ id: 's1', name: 'Player', volume: 0.8, muted: true, system: false }])
      .answer('audio_output_set', null)
      .answer('mixer_set_mute', null);
    render(<ControlsView />);
    await userEvent.click(await screen.findByRole('button', { name: 'Sound output and app volumes' }));
    await screen.findByText('USB Headset');
    expect(within(screen.getByRole('slider', { name: 'Player volume' })).getByText('0')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Unmute Player' }));
    expect(bridge.callsOf('mixer_set_mute')).toEqual([{ id: 's1', muted: false }]);
    await userEvent.click(screen.getByText('USB Headset'));
    expect(bridge.callsOf('audio_output_set')).toEqual([{ id: 'b' }]);
    await waitFor(() => expect(bridge.callsOf('audio_outputs').length).toBeGreaterThanOrEqual(2));
  });

  it('display page: with one display only the PC screen is offered', async () => {
    scriptedBridge().answer('controls_state', snapshot());
    render(<ControlsView />);
    await userEvent.click(await screen.findByText(/Display · Extend/));
    expect(await screen.findByText('1 display connected')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /PC screen only/ })).toBeEnabled();
    for (const name of [/Duplicate/, /^Extend/, /Second screen only/]) expect(screen.getByRole('button', { name })).toBeDisabled();
    const pictogram = (mode: string) => document.querySelector(`svg[data-mode="${mode}"]`) as SVGElement;
    expect(pictogram('pc_only').style.opacity).toBe('1');
    for (const mode of ['duplicate', 'extend', 'second_only']) expect(pictogram(mode).style.opacity).toBe('0.4');
    expect(pictogram('extend').querySelectorAll('rect')).toHaveLength(1);
  });

  it('energy page on a desktop: no switch and the battery note', async () => {
    scriptedBridge()
      .answer('controls_state', snapshot({ has_battery: false }))
      .answer('energy_state', { has_battery: false, energy_saver_on: false, can_toggle_energy_saver: false, plans: [{ id: 'p', name: 'Balanced', active: true }] });
    render(<ControlsView />);
    await userEvent.click(await screen.findByRole('button', { name: 'Energy and power plans' }));
    expect(await screen.findByText('Off · it can be switched only on a computer with a battery')).toBeInTheDocument();
    expect(screen.queryByRole('switch', { name: 'Energy saver' })).toBeNull();
    expect(screen.getByText('Active')).toBeInTheDocument();
  });
});
