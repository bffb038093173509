// What the controls panel derives from a snapshot: radio states, network texts, mode labels.
import type { ControlsSnapshot, NetworkStatus } from '../../lib/commands';
import { linuxLabel } from '../../lib/linuxWords';

// `missing`: the system reports no such radio. `unavailable`: the service behind it does not answer
// (the radios cannot be read, or the radio's state is unknown), so nothing is known of the hardware.
export type RadioView = 'missing' | 'unavailable' | 'on' | 'disabled' | 'off';
export type PageId = 'network' | 'bluetooth' | 'sound' | 'energy' | 'display';

export const PAGE_TITLES: Record<PageId, string> = {
  network: 'Network',
  bluetooth: 'Bluetooth',
  sound: 'Sound',
  energy: 'Energy',
  display: 'Display',
};

/** The not-available form of a control whose service does not answer. */
export const NOT_AVAILABLE = 'Not available';

/** The subtitle of a tile that switches one thing: its state, or that nothing answers for it. */
export function switchText(on: boolean | null | undefined): string {
  return on == null ? NOT_AVAILABLE : on ? 'On' : 'Off';
}

/** The energy tile's subtitle: the snapshot's energy saver, which is null where the power plans are not available. */
export function energyTileText(snapshot: ControlsSnapshot | null): string {
  if (!snapshot) return 'Checking…';
  if (snapshot.energy_saver == null) return NOT_AVAILABLE;
  return snapshot.energy_saver ? 'On' : 'Off · power plans';
}

export const MODES = ['pc_only', 'duplicate', 'extend', 'second_only'] as const;
const MODE_LABELS: Record<string, string> = {
  pc_only: linuxLabel('PC screen only'),
  duplicate: 'Duplicate',
  extend: 'Extend',
  second_only: linuxLabel('Second screen only'),
};

export function modeLabel(mode: string | null | undefined): string {
  return (mode && MODE_LABELS[mode]) || 'Unknown';
}

export function radioView(snapshot: ControlsSnapshot | null, kind: 'wifi' | 'bluetooth'): RadioView {
  const radio = snapshot?.radios.find((r) => r.kind === kind);
  if (!radio) return snapshot?.radios_error ? 'unavailable' : 'missing';
  if (radio.power === 'on') return 'on';
  if (radio.power === 'disabled') return 'disabled';
  if (radio.power === 'unknown') return 'unavailable';
  return 'off';
}

export function speedText(bps: number | null | undefined): string {
  if (bps === null || bps === undefined || !Number.isFinite(bps) || bps <= 0) return '';
  if (bps >= 1e9) {
    const g = bps / 1e9;
    return `${Number.isInteger(g) ? g : g.toFixed(1)} Gbps`;
  }
  if (bps >= 1e6) return `${Math.round(bps / 1e6)} Mbps`;
  return `${Math.round(bps / 1e3)} Kbps`;
}

export function networkTitle(n: NetworkStatus): string {
  switch (n.kind) {
    case 'ethernet':
      return 'Ethernet';
    case 'wifi':
      return n.name || 'Wi-Fi';
    case 'cellular':
      return 'Cellular';
    case 'other':
      return n.name || 'Network';
    default:
      return 'Not connected';
  }
}

export function networkSubtitle(n: NetworkStatus): string {
  if (n.kind === 'none') return 'No network';
  const reach = n.reach === 'internet' ? 'Connected' : n.reach === 'local' ? 'No internet' : 'Connecting';
  const speed = n.kind === 'ethernet' ? speedText(n.speed_bps) : '';
  return speed ? `${reach} · ${speed}` : reach;
}
