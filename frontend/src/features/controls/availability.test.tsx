import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ControlsSnapshot } from '../../lib/commands';
import { scriptedBridge, type ScriptedBridge } from '../../testing/scriptedBridge';
import { ControlsView } from './ControlsView';
import { NOT_AVAILABLE } from './controlsModel';

const snapshot = (up: Record<Service, boolean>): ControlsSnapshot => ({
  volume: up.sound ? { volume: 0.5, muted: false, device: 'Speakers' } : null,
  volume_error: up.sound ? null : 'no audio output device',
  radios: [
    { kind: 'wifi', power: 'on' },
    { kind: 'bluetooth', power: up.bluetooth ? 'on' : 'unknown' },
  ],
  radios_error: null,
  dark: false,
  network: { kind: 'ethernet', name: 'eth0', reach: 'internet', speed_bps: null },
  airplane: false,
  energy_saver: up.energy ? false : null,
  has_battery: true,
  display: { mode: 'extend', displays: 1 },
});

type Service = 'bluetooth' | 'energy' | 'sound';

// Each service: how its tile (or the volume row) and its page read it, and what its page asks for.
const SERVICES: Array<{
  service: Service;
  opener: string;
  tile: () => string;
  page: () => boolean;
  script: (b: ScriptedBridge, up: () => boolean) => void;
}> = [
  {
    service: 'bluetooth',
    opener: 'Bluetooth devices',
    tile: () => screen.getByRole('button', { name: /^Bluetooth, / }).getAttribute('aria-label')!.replace('Bluetooth, ', ''),
    page: () => screen.queryByText('On, visible to paired devices') !== null,
    script: (b, up) =>
      b.answer('bluetooth_devices', () => {
        if (!up()) throw 'Bluetooth is not available';
        return [];
      }),
  },
  {
    service: 'energy',
    opener: 'Energy and power plans',
    tile: () => screen.getByRole('button', { name: /^Energy saver, / }).getAttribute('aria-label')!.replace('Energy saver, ', ''),
    page: () => screen.queryByRole('switch', { name: 'Energy saver' }) !== null,
    script: (b, up) =>
      b.answer('energy_state', () => ({
        has_battery: true,
        energy_saver_on: false,
        can_toggle_energy_saver: true,
        plans: up() ? [{ id: 'b', name: 'Balanced', active: true }] : [],
      })),
  },
  {
    service: 'sound',
    opener: 'Sound output and app volumes',
    tile: () => screen.getByRole('slider', { name: 'Volume' }).textContent!,
    page: () => screen.queryByText('Speakers') !== null,
    script: (b, up) =>
      b
        .answer('audio_outputs', () => {
          if (!up()) throw 'could not switch the output device';
          return [{ id: 'a', name: 'Speakers', default: true }];
        })
        .answer('mixer_list', () => {
          if (!up()) throw 'the volume mixer is unavailable';
          return [];
        }),
  },
];

// On fake timers, so that the only reads are those the test asks for; this runs what they started.
const flush = () => act(async () => {});

// Hidden and shown again: every reading on screen is taken afresh at once.
async function showAgain() {
  const hidden = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
  act(() => document.dispatchEvent(new Event('visibilitychange')));
  hidden.mockRestore();
  act(() => document.dispatchEvent(new Event('visibilitychange')));
  await flush();
}

async function click(el: Element) {
  fireEvent.click(el);
  await flush();
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.restoreAllMocks());

describe('a tile and its page read the same state', () => {
  it.each(SERVICES.flatMap((s) => (['present', 'missing', 'stopped mid-view'] as const).map((when) => [s.service, when, s] as const)))(
    '%s %s',
    async (_name, when, { service, opener, tile, page, script }) => {
      const up = { bluetooth: true, energy: true, sound: true };
      up[service] = when !== 'missing';
      // The snapshot lags one read behind the service, as a poll taken before it stopped would.
      let seen = { ...up };
      const bridge = scriptedBridge().answer('controls_state', () => {
        const s = snapshot(seen);
        seen = { ...up };
        return s;
      });
      script(bridge, () => up[service]);
      render(<ControlsView />);
      await flush();
      expect(screen.getByRole('button', { name: /^Airplane mode, Off/ })).toBeInTheDocument();
      const tileBefore = tile();
      await click(screen.getByRole('button', { name: opener }));

      if (when === 'stopped mid-view') {
        expect(page()).toBe(true);
        up[service] = false;
        await showAgain();
      }
      const gone = when !== 'present';
      expect(page()).toBe(!gone);
      expect(screen.queryAllByText(NOT_AVAILABLE).length > 0).toBe(gone);
      await click(screen.getByRole('button', { name: 'Back to controls' }));
      expect(tile().includes(NOT_AVAILABLE)).toBe(gone);
      if (when !== 'stopped mid-view') expect(tile()).toBe(tileBefore);
      expect(document.body.textContent).not.toMatch(/Unavailable/);
    },
  );
});

describe('the volume without a sound server', () => {
  it('cannot be moved or muted, and a failed change goes with the first good read once the server is back', async () => {
    let server = false;
    const bridge = scriptedBridge()
      .answer('controls_state', () => snapshot({ bluetooth: true, energy: true, sound: server }))
      .answer('volume_set', () => {
        throw 'audio control failed';
      });
    render(<ControlsView />);
    await flush();
    const slider = screen.getByRole('slider', { name: 'Volume' });
    expect(slider).toHaveTextContent(NOT_AVAILABLE);
    expect(slider).toHaveAttribute('aria-disabled', 'true');
    expect(screen.getByRole('button', { name: 'Mute' })).toBeDisabled();
    fireEvent.pointerDown(slider, { pointerId: 1, clientX: 10 });
    fireEvent.pointerUp(slider, { pointerId: 1, clientX: 10 });
    fireEvent.keyDown(slider, { key: 'ArrowRight' });
    await flush();
    expect(bridge.callsOf('volume_set')).toEqual([]);
    expect(slider).toHaveAttribute('aria-valuenow', '0');

    // The server is there, but the change fails: the failure shows, through the read the change asked for.
    server = true;
    await showAgain();
    expect(slider).toHaveTextContent('50%');
    const reads = bridge.callsOf('controls_state').length;
    fireEvent.keyDown(slider, { key: 'ArrowRight' });
    await flush();
    expect(bridge.callsOf('volume_set')).toEqual([{ volume: 0.55 }]);
    expect(bridge.callsOf('controls_state')).toHaveLength(reads + 1);
    expect(screen.getByRole('alert')).toHaveTextContent('audio control failed');
    // The next good read of the sound takes it away.
    await showAgain();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
