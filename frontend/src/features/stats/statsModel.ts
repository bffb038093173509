// Figures the Stats panel derives from one system sample.
import { percentOf } from '../../lib/format';
import type { AppMemory, DiskSpace, SystemStats } from '../../lib/commands';

export const TOP_APP_COLOURS = ['#0a84ff', '#bf5af2', '#30d158', '#ff9f0a', '#ff375f'] as const;
export const TOP_APPS_SHOWN = 5;

/**
 * The percent a ring or bar is drawn at: the whole number the ring shows. Readings 1.5 s apart
 * rarely keep a figure to the decimal, and each new one would start the gauge's sweep again and
 * keep the page drawing; one that shows the same number leaves the gauge still.
 */
export function drawnPercent(percent: number): number {
  return Number.isFinite(percent) ? Math.round(percent) : 0;
}

export interface TopAppBar {
  name: string;
  memory_bytes: number;
  percent: number;
  colour: string;
}

/** The first five apps as received, each scaled against the largest of the whole list. */
export function topAppBars(apps: readonly AppMemory[]): TopAppBar[] {
  const largest = Math.max(1, ...apps.map((a) => (Number.isFinite(a.memory_bytes) ? a.memory_bytes : 0)));
  return apps.slice(0, TOP_APPS_SHOWN).map((a, i) => ({
    name: a.name,
    memory_bytes: a.memory_bytes,
    percent: percentOf(a.memory_bytes, largest),
    colour: TOP_APP_COLOURS[i % TOP_APP_COLOURS.length],
  }));
}

export interface RamFigures {
  percent: number;
  used: number;
  total: number;
  free: number;
}

export function ramFigures(s: Pick<SystemStats, 'ram_used_bytes' | 'ram_total_bytes'>): RamFigures {
  return {
    percent: percentOf(s.ram_used_bytes, s.ram_total_bytes),
    used: s.ram_used_bytes,
    total: s.ram_total_bytes,
    free: Math.max(0, s.ram_total_bytes - s.ram_used_bytes),
  };
}

export interface DiskFigures {
  mount: string;
  used: number;
  total: number;
  percent: number;
}

/** Only the first disk is shown; none without disks. */
export function firstDisk(disks: readonly DiskSpace[]): DiskFigures | null {
  const d = disks[0];
  if (!d) return null;
  const used = Math.max(0, d.total_bytes - d.available_bytes);
  return { mount: d.mount, used, total: d.total_bytes, percent: percentOf(used, d.total_bytes) };
}

/** "Dec 15, 3:07 PM" in the user's locale: short month, day, hour and two-digit minute. */
export function testedAt(testedUtc: number, locale?: string): string {
  return new Date(testedUtc * 1000).toLocaleString(locale, {
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
}
