// The Apps panel's model: its sections and keys, keyboard movement, letter tiles and the icon cache
// that outlives the panel.
import { invoke, type AppSummary, type LauncherView, type Snippet } from '../../lib/commands';

export const EMPTY_VIEW: LauncherView = { starred: [], recent: [], results: [], total_apps: 0 };

export type Entry =
  | { kind: 'app'; key: string; app: AppSummary }
  | { kind: 'snippet'; key: string; snippet: Snippet };

export interface Section {
  id: 'starred' | 'recent' | 'apps' | 'snippets';
  label: string;
  entries: Entry[];
}

const appEntries = (section: 'starred' | 'recent' | 'apps', apps: AppSummary[]): Entry[] =>
  apps.map((app) => ({ kind: 'app', key: `${section}:app:${app.id}`, app }));

export function buildSections(view: LauncherView, snippets: Snippet[], query: string): Section[] {
  const q = query.trim();
  const blank = q === '';
  const out: Section[] = [];
  if (blank && view.starred.length) out.push({ id: 'starred', label: 'Pinned', entries: appEntries('starred', view.starred) });
  if (blank && view.recent.length) out.push({ id: 'recent', label: 'Recent', entries: appEntries('recent', view.recent) });
  if (view.results.length)
    out.push({ id: 'apps', label: blank ? 'All apps' : 'Apps', entries: appEntries('apps', view.results) });
  const needle = q.toLowerCase();
  const matching = blank
    ? snippets
    : snippets.filter((s) => s.name.toLowerCase().includes(needle) || s.body.toLowerCase().includes(needle));
  if (matching.length)
    out.push({
      id: 'snippets',
      label: 'Snippets',
      entries: matching.map((snippet) => ({ kind: 'snippet', key: `snippets:snippet:${snippet.id}`, snippet })),
    });
  return out;
}

/** Where a key moves the selection in the flat list, or null when the key is not the panel's. */
export function moveSelection(entries: Entry[], selected: number, key: string, columns: number): number | null {
  if (entries.length === 0) return null;
  const current = selected >= 0 ? entries[selected] : undefined;
  const onApp = current?.kind === 'app';
  const clamp = (i: number) => Math.max(0, Math.min(entries.length - 1, i));
  switch (key) {
    case 'ArrowDown':
      return clamp(selected + (onApp ? columns : 1));
    case 'ArrowUp':
      return clamp(selected - (onApp ? columns : 1));
    case 'ArrowRight':
      return onApp ? clamp(selected + 1) : null;
    case 'ArrowLeft':
      return onApp ? clamp(selected - 1) : null;
    default:
      return null;
  }
}

export const TILE_COLOURS = ['#0a84ff', '#bf5af2', '#30d158', '#ff9f0a', '#ff375f', '#64d2ff', '#ffd60a'];

export function tileColour(name: string): string {
  let h = 0;
  // Every UTF-16 code unit counts once per character: the first unit of a surrogate pair stands for it.
  for (const ch of name) h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0;
  return TILE_COLOURS[h % TILE_COLOURS.length];
}

/** Tiles of 82 px across the list's width less 8 px, at least 3. */
export function columnCount(width: number): number {
  return Math.max(3, Math.floor((width - 8) / 82));
}

export const ICON_BATCH = 24;

type Listener = () => void;

/** App icons for the life of the page: a data URL, or null once an app is known to have none. */
export class IconCache {
  private readonly m_icons = new Map<string, string | null>();
  private readonly m_fetching = new Set<string>();
  private m_queue: string[] = [];
  private m_busy = false;
  private readonly m_listeners = new Set<Listener>();

  has(id: string): boolean {
    return this.m_icons.has(id);
  }
  get(id: string): string | null | undefined {
    return this.m_icons.get(id);
  }

  subscribe(listener: Listener): () => void {
    this.m_listeners.add(listener);
    return () => this.m_listeners.delete(listener);
  }

  /** Asks for the icons not yet known, ahead of older requests. */
  request(ids: string[]): void {
    const fresh = [...new Set(ids)].filter((id) => !this.m_icons.has(id) && !this.m_fetching.has(id));
    if (fresh.length === 0) return;
    for (const id of fresh) this.m_fetching.add(id);
    this.m_queue = [...fresh, ...this.m_queue];
    void this.pump();
  }

  clear(): void {
    this.m_icons.clear();
    this.m_fetching.clear();
    this.m_queue = [];
  }

  private async pump(): Promise<void> {
    if (this.m_busy) return;
    this.m_busy = true;
    try {
      while (this.m_queue.length) {
        const batch = this.m_queue.splice(0, ICON_BATCH);
        let answer: Record<string, unknown> = {};
        try {
          const got = await invoke('launcher_icons', { ids: batch });
          if (got && typeof got === 'object') answer = got as Record<string, unknown>;
        } catch {
          answer = {};
        }
        for (const id of batch) {
          const url = answer[id];
          this.m_icons.set(id, typeof url === 'string' ? url : null);
          this.m_fetching.delete(id);
        }
        for (const listener of [...this.m_listeners]) listener();
      }
    } finally {
      this.m_busy = false;
    }
  }
}

export const iconCache = new IconCache();
