import { useEffect, useRef, useState } from 'react';
import { errorText, listenEvent, type UnlistenFn } from '../../lib/bridge';
import { invoke, type EventMap } from '../../lib/commands';
import { pageText } from '../../lib/linuxWords';
import { useShortcutLabels } from '../../lib/useShortcutConfig';
import { hasId, isRegionState, type RegionState } from './regionState';

/** The status line of the bar for a state. */
export function regionStatusText(state: RegionState | null, error: string | null, chord: string): string {
  if (error) return error;
  if (state?.phase === 'ready' && state.rect) return `${state.rect.width} × ${state.rect.height} · Local capture ready`;
  if (state?.message) return pageText(state.message);
  return `${chord} · drag · Escape cancels`;
}

/** The foot of the open panel: start, preview and cancel a screen-region capture. */
export function RegionBar() {
  const [state, setState] = useState<RegionState | null>(null);
  const [picture, setPicture] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const requests = useRef(0);
  const { region } = useShortcutLabels();

  useEffect(() => {
    let gone = false;
    let unlisten: UnlistenFn | null = null;
    let events = 0;
    const onState = (s: RegionState) => {
      events += 1;
      setState(s);
      setPicture(null);
      setError(null);
    };
    listenEvent<EventMap['region-state']>('region-state', (r) => !gone && onState(r.payload)).then(
      (fn) => {
        if (gone) {
          fn();
          return;
        }
        unlisten = fn;
        const before = events;
        invoke('region_status').then(
          (s) => {
            if (!gone && events === before && isRegionState(s)) setState(s);
          },
          (err) => !gone && setError(errorText(err)),
        );
      },
      (err) => !gone && setError(errorText(err)),
    );
    return () => {
      gone = true;
      requests.current += 1;
      unlisten?.();
    };
  }, []);

  useEffect(() => {
    if (!picture) return;
    const id = setTimeout(() => setPicture(null), 30_000);
    return () => clearTimeout(id);
  }, [picture]);

  const phase = state?.phase;
  const busy = phase === 'selecting' || phase === 'capturing';
  const act = (cmd: 'region_start' | 'region_cancel') => {
    setError(null);
    invoke(cmd).catch((err) => setError(errorText(err)));
  };
  const preview = () => {
    if (!hasId(state)) return;
    const mine = ++requests.current;
    invoke('region_preview', { id: state.id }).then(
      (url) => mine === requests.current && setPicture(url),
      (err) => mine === requests.current && setError(errorText(err)),
    );
  };

  return (
    <footer className="region-bar">
      <button
        type="button"
        className="region-bar__select"
        disabled={busy}
        title={`Hold ${region} for 350 ms, then drag on one display`}
        onClick={() => act('region_start')}
      >
        Select screen region
      </button>
      <span className="region-bar__status" role="status">
        {regionStatusText(state, error, region)}
      </span>
      {phase === 'ready' && hasId(state) && (
        <button type="button" className="region-bar__link" onClick={preview}>
          Preview
        </button>
      )}
      {busy && (
        <button type="button" className="region-bar__action" onClick={() => act('region_cancel')}>
          Cancel
        </button>
      )}
      {phase === 'ready' && (
        <button type="button" className="region-bar__action" onClick={() => act('region_cancel')}>
          Clear
        </button>
      )}
      {picture && (
        <div className="region-popover">
          <div className="region-popover__head">
            <span>Local preview · nothing sent</span>
            <button type="button" aria-label="Close region preview" onClick={() => setPicture(null)}>
              Close
            </button>
          </div>
          <img src={picture} alt="Selected screen region" />
        </div>
      )}
    </footer>
  );
}
