import { useEffect, useRef, useState } from 'react';
import { invoke, type ShortcutConfig } from './commands';
import { keysLabel } from './linuxWords';
import { useEvent } from './useEvent';

export interface ShortcutConfigHandle {
  config: ShortcutConfig | null;
  /** The Shortcuts tab stores the answer of `shortcuts_set` through this. */
  setConfig: (config: ShortcutConfig) => void;
}

/** The live shortcut configuration: read once, then every "shortcuts-changed" replaces it. */
export function useShortcutConfig(): ShortcutConfigHandle {
  const [config, setState] = useState<ShortcutConfig | null>(null);
  // An answer to the first read that arrives after a change event is older than the event.
  const changed = useRef(false);
  useEvent('shortcuts-changed', (next) => {
    changed.current = true;
    setState(next);
  });
  useEffect(() => {
    let gone = false;
    invoke('shortcuts_get').then(
      (c) => {
        if (!gone && !changed.current) setState(c);
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, []);
  const setConfig = (c: ShortcutConfig) => {
    changed.current = true;
    setState(c);
  };
  return { config, setConfig };
}

export interface ShortcutLabels {
  talk: string;
  dictation: string;
  region: string;
}

export const DEFAULT_SHORTCUT_LABELS: ShortcutLabels = {
  talk: 'Right Ctrl',
  dictation: 'Ctrl + Win',
  region: 'Ctrl + Shift',
};

/** The three shortcuts' labels as the page shows them, in the Linux desktop's key names. */
export function shortcutLabels(config: ShortcutConfig | null): ShortcutLabels {
  return {
    talk: keysLabel(config?.talk?.label ?? DEFAULT_SHORTCUT_LABELS.talk),
    dictation: keysLabel(config?.dictation?.label ?? DEFAULT_SHORTCUT_LABELS.dictation),
    region: keysLabel(config?.region?.label ?? DEFAULT_SHORTCUT_LABELS.region),
  };
}

/** Labels of the three shortcuts, with the defaults until a configuration arrives. */
export function useShortcutLabels(): ShortcutLabels {
  return shortcutLabels(useShortcutConfig().config);
}
