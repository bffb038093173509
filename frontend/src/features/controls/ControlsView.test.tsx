import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import type { ControlsSnapshot } from '../../lib/commands';
import { deferred, scriptedBridge } from '../../testing/scriptedBridge';
import { ControlsView, SNAPSHOT_POLL_MS } from './ControlsView';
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
// On fake timers: every answer of the scripted bridge is in once the queued work has run.
const flush = () => act(async () => {});
const click = async (el: Element) => {
  fireEvent.click(el);
  await flush();
};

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
    expect(tile(/^Airplane mode, Not available/)).toBeDisabled();
    expect(tile(/^Dark mode, Not available/)).toBeDisabled();
    expect(tile(/^Energy saver, Checking…/)).toBeInTheDocument();
    expect(screen.getByText('…')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Mute' })).toBeDisabled();

    await act(async () => first.resolve(snapshot()));
    expect(tile(/^Ethernet, Connected · 1 Gbps/)).toBeInTheDocument();
    expect(tile(/^Airplane mode, Off/)).toBeEnabled();
    expect(screen.getByText('50%')).toBeInTheDocument();
    expect(screen.getByText(/Display · Extend/)).toBeInTheDocument();
  });

  it('switches the Bluetooth radio and reads the snapshot again; a failure shows until the next change', async () => {
    vi.useFakeTimers();
    const bridge = scriptedBridge().answer('controls_state', snapshot()).answer('radio_set', null).answer('dark_set', null).fail('airplane_set', 'could not change airplane mode');
    render(<ControlsView />);
    await flush();
    await click(tile(/^Bluetooth, Off/));
    expect(bridge.callsOf('radio_set')).toEqual([{ name: 'bluetooth', on: true }]);
    expect(bridge.callsOf('controls_state')).toHaveLength(2);

    await click(tile(/^Airplane mode/));
    expect(screen.getByRole('alert')).toHaveTextContent('could not change airplane mode');
    expect(bridge.callsOf('controls_state')).toHaveLength(3);
    // The poll's read keeps it too.
    await act(async () => vi.advanceTimersByTime(SNAPSHOT_POLL_MS));
    expect(bridge.callsOf('controls_state')).toHaveLength(4);
    expect(screen.getByRole('alert')).toHaveTextContent('could not change airplane mode');
    await click(tile(/^Dark mode/));
    expect(screen.queryByRole('alert')).toBeNull();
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

  it('display page: with one display only the main screen is offered', async () => {
    scriptedBridge().answer('controls_state', snapshot());
    render(<ControlsView />);
    await userEvent.click(await screen.findByText(/Display · Extend/));
    expect(await screen.findByText('1 display connected')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /Main screen only/ })).toBeEnabled();
    for (const name of [/Duplicate/, /^Extend/, /Other screen only/]) expect(screen.getByRole('button', { name })).toBeDisabled();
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

  it('a failed settings page shows in the button row, stays through the reads after it, and goes when a retry opens it', async () => {
    vi.useFakeTimers();
    let failing = true;
    const bridge = scriptedBridge()
      .answer('controls_state', snapshot())
      .answer('open_settings', () => {
        if (failing) throw 'could not open the target';
        return null;
      });
    render(<ControlsView />);
    await flush();
    await click(screen.getByRole('button', { name: /System/ }));
    const alert = screen.getByRole('alert');
    expect(alert).toHaveTextContent('could not open the target');
    // In the row of the button that failed, not under the tab's last row.
    expect(alert.closest('div')).toContainElement(screen.getByRole('button', { name: /System/ }));
    expect(bridge.callsOf('open_settings')).toEqual([{ page: 'control_panel' }]);
    expect(bridge.callsOf('controls_state')).toHaveLength(2);
    await act(async () => vi.advanceTimersByTime(SNAPSHOT_POLL_MS));
    expect(bridge.callsOf('controls_state')).toHaveLength(3);
    expect(screen.getByRole('alert')).toHaveTextContent('could not open the target');
    failing = false;
    await click(screen.getByRole('button', { name: /Settings/ }));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('settings buttons', () => {
  it.each([
    ['everything installed', ['wifi', 'bluetooth', 'sound', 'night_light', 'home', 'cast', 'sound_panel', 'control_panel'], ['Cast', 'System', 'Settings', 'Sound settings', 'Cast to a wireless display']],
    ['a settings program without casting', ['wifi', 'bluetooth', 'sound', 'night_light', 'home', 'sound_panel', 'control_panel'], ['System', 'Settings', 'Sound settings']],
    ['no settings program', [], []],
  ] as const)('with %s, only the buttons that lead somewhere are offered', async (_case, pages, offered) => {
    const bridge = scriptedBridge()
      .answer('controls_state', snapshot())
      .answer('settings_pages', pages)
      .answer('audio_outputs', [])
      .answer('mixer_list', []);
    render(<ControlsView />);
    await screen.findByText(/Display · Extend/);
    await waitFor(() => expect(bridge.callsOf('settings_pages')).toHaveLength(1));
    await act(async () => {});
    const shown = (name: string) => screen.queryByRole('button', { name: new RegExp(`^${name}$`) }) !== null;
    for (const name of ['Cast', 'System', 'Settings']) expect(shown(name)).toBe(offered.includes(name as never));
    await userEvent.click(screen.getByRole('button', { name: 'Sound output and app volumes' }));
    await screen.findByText('Output');
    expect(shown('Sound settings')).toBe(offered.includes('Sound settings' as never));
    await userEvent.click(screen.getByRole('button', { name: 'Back to controls' }));
    await userEvent.click(await screen.findByText(/Display · Extend/));
    await screen.findByText('1 display connected');
    expect(shown('Cast to a wireless display')).toBe(offered.includes('Cast to a wireless display' as never));
    expect(bridge.callsOf('open_settings')).toEqual([]);
  });
});

describe('controls whose service does not answer', () => {
  const noRadios = snapshot({ radios: [], radios_error: 'radio control failed', volume: null, volume_error: 'no audio output device' });
  const unknownRadios = snapshot({ radios: [{ kind: 'wifi', power: 'unknown' }, { kind: 'bluetooth', power: 'unknown' }] });
  const hardwareTexts = /no Wi-Fi adapter|No Bluetooth radio|Turn on Bluetooth|No paired devices/;

  it.each([
    ['radios that cannot be read', noRadios],
    ['radios in the unknown state', unknownRadios],
  ])('%s: both radios read not available, with no switch and no hardware text', async (_case, state) => {
    vi.useFakeTimers();
    const bridge = scriptedBridge()
      .answer('controls_state', state)
      .answer('wifi_scan', { adapter: false, networks: [] })
      .answer('bluetooth_devices', []);
    render(<ControlsView />);
    await flush();
    expect(tile(/^Bluetooth, Not available/)).toBeInTheDocument();
    await click(tile(/^Bluetooth, /));
    expect(bridge.callsOf('radio_set')).toHaveLength(0);
    expect(screen.getByText('Not available')).toBeInTheDocument();
    expect(bridge.callsOf('bluetooth_devices')).toHaveLength(1);
    expect(screen.queryByRole('switch')).toBeNull();
    expect(screen.queryByText('Nearby')).toBeNull();
    expect(document.body.textContent).not.toMatch(hardwareTexts);
    await click(screen.getByRole('button', { name: 'Back to controls' }));
    await click(screen.getByRole('button', { name: 'Network details' }));
    expect(screen.getByText('Not available')).toBeInTheDocument();
    expect(screen.queryByRole('switch')).toBeNull();
    expect(document.body.textContent).not.toMatch(hardwareTexts);
  });

  it('sound without a sound server says the lists are not available, in no failure colour', async () => {
    scriptedBridge()
      .answer('controls_state', snapshot({ volume: null, volume_error: 'no audio output device' }))
      .fail('audio_outputs', 'could not switch the output device')
      .fail('mixer_list', 'the volume mixer is unavailable');
    const { container } = render(<ControlsView />);
    await userEvent.click(await screen.findByRole('button', { name: 'Sound output and app volumes' }));
    await waitFor(() => expect(screen.getAllByText('Not available')).toHaveLength(2));
    expect(container.textContent).not.toMatch(/switch/);
    expect(container.querySelector('.inline-note--error')).toBeNull();
  });

  it('energy without the power profiles: not available, no switch, no plan note', async () => {
    scriptedBridge()
      .answer('controls_state', snapshot())
      .answer('energy_state', { has_battery: true, energy_saver_on: false, can_toggle_energy_saver: true, plans: [] });
    render(<ControlsView />);
    await userEvent.click(await screen.findByRole('button', { name: 'Energy and power plans' }));
    expect(await screen.findByText('Power plans are not available.')).toBeInTheDocument();
    expect(screen.getByText('Not available')).toBeInTheDocument();
    expect(screen.queryByRole('switch', { name: 'Energy saver' })).toBeNull();
    expect(screen.queryByText(/Power saver profile/)).toBeNull();
  });

  it('energy with the battery not read in time: the saver as read, and nothing said of a battery', async () => {
    scriptedBridge()
      .answer('controls_state', { ...snapshot(), has_battery: null })
      .answer('energy_state', { has_battery: null, energy_saver_on: false, can_toggle_energy_saver: false, plans: [{ id: 'b', name: 'Balanced', active: true }] });
    const { container } = render(<ControlsView />);
    await userEvent.click(await screen.findByRole('button', { name: 'Energy and power plans' }));
    expect(await screen.findByText('Balanced')).toBeInTheDocument();
    expect(screen.getByText('Off')).toBeInTheDocument();
    expect(container.textContent).not.toMatch(/with a battery/);
    expect(screen.queryByRole('switch', { name: 'Energy saver' })).toBeNull();
  });

  it('energy saver on this build is the Power saver profile, and says so', async () => {
    scriptedBridge()
      .answer('controls_state', snapshot())
      .answer('energy_state', { has_battery: true, energy_saver_on: true, can_toggle_energy_saver: true, plans: [{ id: 's', name: 'Power saver', active: true }] });
    render(<ControlsView />);
    await userEvent.click(await screen.findByRole('button', { name: 'Energy and power plans' }));
    expect(await screen.findByRole('switch', { name: 'Energy saver' })).toBeChecked();
    expect(screen.queryByText('On while on battery')).toBeNull();
    expect(screen.getByText(/turns on the Power saver profile/)).toHaveTextContent('plugged in');
  });
});

describe('joining a secured network', () => {
  const networks = (connected: boolean) => ({
    adapter: true,
    networks: [
      { ssid: 'Home', bars: 4, secured: false, connected },
      { ssid: 'Cafe', bars: 2, secured: true, connected: false },
    ],
  });

  it('asks for the password as a prompt, shows a failed join in the row, and a good rescan clears it', async () => {
    const scrolled: Element[] = [];
    Element.prototype.scrollIntoView = function scrollIntoView(this: Element) {
      scrolled.push(this);
    };
    let joinFails = true;
    const bridge = scriptedBridge()
      .answer('controls_state', snapshot())
      .answer('wifi_scan', networks(true))
      .answer('wifi_connect', (args: { password: string | null }) => {
        if (args.password === null) throw 'this network needs a password';
        if (joinFails) throw 'could not connect to that network';
        return null;
      });
    render(<ControlsView />);
    await userEvent.click(await screen.findByRole('button', { name: 'Network details' }));
    await userEvent.click(await screen.findByRole('button', { name: /^Cafe/ }));
    const input = await screen.findByPlaceholderText('Password for Cafe');
    await waitFor(() => expect(bridge.callsOf('wifi_connect')).toHaveLength(1));
    expect(screen.queryByText('this network needs a password')).toBeNull();
    expect(document.querySelector('.inline-note--error')).toBeNull();
    // Scrolled into view on the next frame.
    await waitFor(() => expect(scrolled.some((el) => el.contains(input))).toBe(true));

    await userEvent.type(input, 'correct horse{Enter}');
    const failure = await screen.findByText('could not connect to that network');
    // Beside the field, once.
    expect(failure.parentElement).toContainElement(input.parentElement);
    expect(screen.getAllByText('could not connect to that network')).toHaveLength(1);
    await userEvent.click(screen.getByRole('button', { name: 'Scan again' }));
    await waitFor(() => expect(screen.queryByText('could not connect to that network')).toBeNull());
    joinFails = false;
    await userEvent.type(input, 'correct horse{Enter}');
    await waitFor(() => expect(screen.queryByPlaceholderText('Password for Cafe')).toBeNull());
  });
});

