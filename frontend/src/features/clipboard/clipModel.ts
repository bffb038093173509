// Pure pieces of the clipboard panel: labels, grouping, sizes and the picture caches.
import type { IconName } from '../../components';
import type { ClipKind, ClipRecord } from '../../lib/commands';
import { formatBytes } from '../../lib/format';

export type ClipFilter = 'all' | ClipKind;

export const CLIP_FILTERS: ReadonlyArray<{ id: ClipFilter; label: string }> = [
  { id: 'all', label: 'All' },
  { id: 'text', label: 'Text' },
  { id: 'image', label: 'Images' },
  { id: 'link', label: 'Links' },
  { id: 'code', label: 'Code' },
  { id: 'files', label: 'Files' },
];

export const RETENTION_CHOICES = [1, 7, 14, 30, 90, 365] as const;

const KIND_GLYPH: Record<ClipKind, IconName> = {
  text: 'text',
  link: 'link',
  code: 'code',
  image: 'image',
  files: 'folder',
};

export function clipGlyph(item: Pick<ClipRecord, 'kind' | 'pinned'>): IconName {
  return item.pinned ? 'pin' : KIND_GLYPH[item.kind] ?? 'text';
}

export function nextFilter(current: ClipFilter): ClipFilter {
  const at = CLIP_FILTERS.findIndex((f) => f.id === current);
  return CLIP_FILTERS[(at + 1) % CLIP_FILTERS.length].id;
}

/** "now", "5m", "2h", "3d" for an item copied at `createdUtc` (Unix seconds). */
export function ageLabel(createdUtc: number, nowMs: number): string {
  const s = Math.max(0, Math.floor(nowMs / 1000 - createdUtc));
  if (s < 45) return 'now';
  const m = Math.round(s / 60);
  if (m < 60) return `${m}m`;
  const h = Math.round(s / 3600);
  if (h < 24) return `${h}h`;
  return `${Math.round(s / 86_400)}d`;
}

function localMidnight(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

export function groupLabel(item: Pick<ClipRecord, 'pinned' | 'created_utc'>, nowMs: number): string {
  if (item.pinned) return 'Pinned';
  // Rounded because a day across a clock change is 23 or 25 hours long.
  const d = Math.round((localMidnight(nowMs) - localMidnight(item.created_utc * 1000)) / 86_400_000);
  if (d <= 0) return 'Today';
  if (d === 1) return 'Yesterday';
  if (d < 7) return 'This week';
  return 'Earlier';
}

export interface ClipGroup {
  label: string;
  items: ClipRecord[];
}

/** Runs of consecutive items with the same label, in list order. */
export function groupClips(items: ClipRecord[], nowMs: number): ClipGroup[] {
  const groups: ClipGroup[] = [];
  for (const item of items) {
    const label = groupLabel(item, nowMs);
    const last = groups[groups.length - 1];
    if (last && last.label === label) last.items.push(item);
    else groups.push({ label, items: [item] });
  }
  return groups;
}

export function typeText(item: ClipRecord): string {
  if (item.kind === 'image') return 'Picture';
  return item.kind.charAt(0).toUpperCase() + item.kind.slice(1);
}

export function sizeText(item: ClipRecord): string {
  if (item.kind === 'image') {
    return `${item.image_width ?? 0} × ${item.image_height ?? 0} · ${formatBytes(item.image_bytes ?? 0)}`;
  }
  if (item.kind === 'files') {
    const n = item.file_count ?? 0;
    return `${n} ${n === 1 ? 'item' : 'items'}`;
  }
  return `${item.chars} characters · ${item.words} words · ${item.lines} ${item.lines === 1 ? 'line' : 'lines'}`;
}

/** A map that drops its oldest entry when full; reading an entry does not renew it. */
export class FirstInCache<V> {
  private readonly m_entries = new Map<number, V>();

  constructor(private readonly m_capacity: number) {}

  get(key: number): V | undefined {
    return this.m_entries.get(key);
  }

  has(key: number): boolean {
    return this.m_entries.has(key);
  }

  set(key: number, value: V): void {
    if (this.m_entries.has(key)) {
      this.m_entries.set(key, value);
      return;
    }
    if (this.m_entries.size >= this.m_capacity) {
      const first = this.m_entries.keys().next();
      if (!first.done) this.m_entries.delete(first.value);
    }
    this.m_entries.set(key, value);
  }

  clear(): void {
    this.m_entries.clear();
  }
}

// Shared by every mount of the panel for the life of the page.
export const thumbCache = new FirstInCache<string>(200);
export const previewCache = new FirstInCache<string>(200);
