// The mascot's name and colour: one module-level store, saved optimistically through settings_set.
import { useSyncExternalStore } from 'react';
import { errorText } from '../../lib/bridge';
import { invoke } from '../../lib/commands';

export interface MascotIdentity {
  name: string;
  color: string;
}

export const DEFAULT_IDENTITY: MascotIdentity = { name: 'Filo', color: '#8fd0ff' };
export const NAME_ERROR = "Use 1 to 20 letters, numbers, spaces or - _ ' .";
export const COLOR_ERROR = 'Pick a colour like #8fd0ff';

export const COLOR_PRESETS = [
  { id: 'sky', label: 'Sky', color: '#8fd0ff' },
  { id: 'mint', label: 'Mint', color: '#7ee8b5' },
  { id: 'lilac', label: 'Lilac', color: '#c3a6ff' },
  { id: 'peach', label: 'Peach', color: '#ffb38a' },
  { id: 'lemon', label: 'Lemon', color: '#ffe27a' },
  { id: 'rose', label: 'Rose', color: '#ff9ec7' },
] as const;

const NAME_CHARS = /^[\p{L}\p{Nd} '._-]+$/u;
const COLOR = /^#[0-9a-fA-F]{6}$/;

export function cleanName(raw: string): string {
  return raw.replace(/\s+/gu, ' ').trim();
}

/** The cleaned name when it is valid, otherwise null. */
export function validName(raw: string): string | null {
  const name = cleanName(raw);
  const length = [...name].length;
  return length >= 1 && length <= 20 && NAME_CHARS.test(name) ? name : null;
}

export function validColor(raw: string): string | null {
  return COLOR.test(raw) ? raw.toLowerCase() : null;
}

export interface MascotIdentityStore {
  get(): MascotIdentity;
  subscribe(listener: () => void): () => void;
  load(): Promise<void>;
  saveName(raw: string): Promise<void>;
  saveColor(raw: string): Promise<void>;
}

export function createMascotIdentityStore(): MascotIdentityStore {
  let identity = DEFAULT_IDENTITY;
  const listeners = new Set<() => void>();
  const set = (next: MascotIdentity) => {
    identity = next;
    for (const l of [...listeners]) l();
  };
  const read = (key: 'mascot_name' | 'mascot_color') =>
    invoke('settings_get', { key }).then(
      (v) => (typeof v === 'string' ? v : null),
      () => null,
    );
  const save = async (key: 'mascot_name' | 'mascot_color', next: MascotIdentity, value: string) => {
    const previous = identity;
    set(next);
    try {
      await invoke('settings_set', { key, value });
    } catch (err) {
      set(previous);
      throw errorText(err);
    }
  };
  return {
    get: () => identity,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    async load() {
      const [name, color] = await Promise.all([read('mascot_name'), read('mascot_color')]);
      set({
        name: (name !== null && validName(name)) || DEFAULT_IDENTITY.name,
        color: (color !== null && validColor(color)) || DEFAULT_IDENTITY.color,
      });
    },
    async saveName(raw) {
      const name = validName(raw);
      if (name === null) throw NAME_ERROR;
      await save('mascot_name', { ...identity, name }, name);
    },
    async saveColor(raw) {
      const color = validColor(raw);
      if (color === null) throw COLOR_ERROR;
      await save('mascot_color', { ...identity, color }, color);
    },
  };
}

export const mascotIdentityStore = createMascotIdentityStore();

export function useMascotIdentity(store: MascotIdentityStore = mascotIdentityStore): MascotIdentity {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
