import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../lib/commands';
import { clampScale, readStoredScale } from './panelTabs';

/** The user's panel scale, kept in `panel_scale` as text with two decimals; 1 until it has been read. */
export function usePanelScale(): [number, (v: number) => void] {
  const [scale, setScale] = useState(1);
  useEffect(() => {
    let gone = false;
    invoke('settings_get', { key: 'panel_scale' }).then(
      (text) => {
        const v = readStoredScale(text);
        if (!gone && v !== null) setScale(v);
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, []);
  const set = useCallback((v: number) => {
    const next = clampScale(v);
    setScale(next);
    invoke('settings_set', { key: 'panel_scale', value: next.toFixed(2) }).catch(() => {});
  }, []);
  return [scale, set];
}
