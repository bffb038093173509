// The panel's tabs, their sizes and how far each may be scaled inside the 960 × 760 window.
import { WINDOW_HEIGHT, WINDOW_WIDTH } from './geometry';

export const TAB_IDS = [
  'controls',
  'today',
  'stats',
  'clipboard',
  'apps',
  'wallpaper',
  'voice',
  'power',
  'shortcuts',
  'settings',
] as const;
export type TabId = (typeof TAB_IDS)[number];

export interface TabInfo {
  id: TabId;
  label: string;
  width: number;
  height: number;
}

export const TABS: readonly TabInfo[] = [
  { id: 'controls', label: 'Controls', width: 760, height: 318 },
  { id: 'today', label: 'Today', width: 820, height: 340 },
  { id: 'stats', label: 'Stats', width: 780, height: 360 },
  { id: 'clipboard', label: 'Clipboard', width: 860, height: 360 },
  { id: 'apps', label: 'Apps', width: 680, height: 340 },
  { id: 'wallpaper', label: 'Wallpaper', width: 880, height: 310 },
  { id: 'voice', label: 'Voice', width: 680, height: 330 },
  { id: 'power', label: 'Power', width: 680, height: 118 },
  { id: 'shortcuts', label: 'Shortcuts', width: 820, height: 352 },
  { id: 'settings', label: 'Settings', width: 780, height: 408 },
];

export const DEFAULT_TAB: TabId = 'today';
/** Head and foot of the panel, added to each tab's content height. */
export const CHROME_HEIGHT = 72;
export const MIN_SCALE = 0.8;
export const MAX_SCALE = 1.6;
export const SCALE_STEP = 0.05;

export function tabInfo(id: TabId): TabInfo {
  return TABS.find((t) => t.id === id) ?? TABS[1];
}

export const tabIndex = (id: TabId) => TAB_IDS.indexOf(id);

const twoDecimals = (v: number) => Number(v.toFixed(2));

/** The largest scale at which the tab still fits the window with 8 px to spare on every side. */
export function largestScale(id: TabId): number {
  const t = tabInfo(id);
  const m = Math.min((WINDOW_WIDTH - 16) / t.width, (WINDOW_HEIGHT - 16) / (t.height + CHROME_HEIGHT));
  // The small epsilon keeps an exact multiple (a ratio that lands on 1.15) from flooring one step down.
  const stepped = twoDecimals(Math.floor(m / SCALE_STEP + 1e-9) * SCALE_STEP);
  return Math.max(1, Math.min(MAX_SCALE, stepped));
}

/** A requested value as the tab shows it: on the 0.05 grid, at least 0.8, at most the tab's largest. */
export function effectiveScale(id: TabId, v: number): number {
  const snapped = twoDecimals(Math.round(v / SCALE_STEP) * SCALE_STEP);
  return Math.min(largestScale(id), Math.max(MIN_SCALE, snapped));
}

export function panelSize(id: TabId, scale: number): { width: number; height: number } {
  const t = tabInfo(id);
  return { width: Math.round(t.width * scale), height: Math.round((t.height + CHROME_HEIGHT) * scale) };
}

/** A stored scale as text: a finite number clamped to 0.8..1.6, or null for anything else. */
export function readStoredScale(text: unknown): number | null {
  if (typeof text !== 'string' || text.trim() === '') return null;
  const n = Number(text);
  if (!Number.isFinite(n)) return null;
  return clampScale(n);
}

export function clampScale(v: number): number {
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, twoDecimals(v)));
}
