// Whether the pointer alone may grow the island. One value for the page, shared with the settings tab.
import { useSyncExternalStore } from 'react';
import { errorText } from '../lib/bridge';
import { invoke } from '../lib/commands';

export interface HoverOpenStore {
  get(): boolean;
  subscribe(listener: () => void): () => void;
  /** Reads the setting; anything but exactly "0" (and a failed read) counts as on. */
  load(): Promise<void>;
  /** Shows the value at once and saves it; a failed save puts the old value back and rejects with its text. */
  save(on: boolean): Promise<void>;
}

export function createHoverOpenStore(): HoverOpenStore {
  let value = true;
  const listeners = new Set<() => void>();
  const set = (v: boolean) => {
    if (v === value) return;
    value = v;
    for (const l of [...listeners]) l();
  };
  return {
    get: () => value,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    async load() {
      try {
        set((await invoke('settings_get', { key: 'island_hover_open' })) !== '0');
      } catch {
        set(true);
      }
    },
    async save(on) {
      const old = value;
      set(on);
      try {
        await invoke('settings_set', { key: 'island_hover_open', value: on ? '1' : '0' });
      } catch (err) {
        set(old);
        throw errorText(err);
      }
    },
  };
}

export const hoverOpenStore = createHoverOpenStore();

export function useHoverOpen(store: HoverOpenStore = hoverOpenStore): boolean {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
