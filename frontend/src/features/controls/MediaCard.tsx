// Now playing: polls the media session and offers previous, play/pause and next.
import { useEffect, useRef, useState } from 'react';
import { Icon, PanelCard } from '../../components';
import { invoke } from '../../lib/commands';
import { useVisibleInterval } from '../../lib/usePageVisible';

interface MediaState {
  available: boolean;
  title: string;
  artist: string;
  app: string;
  playing: boolean;
  position_ms: number;
  duration_ms: number;
}

export function clockText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function MediaCard() {
  const [state, setState] = useState<MediaState | null>(null);
  const [at, setAt] = useState(0);
  const [, tick] = useState(0);
  const alive = useRef(true);
  const read = () =>
    invoke('media_state').then(
      (s) => {
        if (!alive.current) return;
        setState(s as MediaState);
        setAt(Date.now());
      },
      () => alive.current && setState(null),
    );
  useEffect(() => {
    alive.current = true;
    void read();
    return () => {
      alive.current = false;
    };
  }, []);
  useVisibleInterval(read, 1500, true);
  useVisibleInterval(() => tick((n) => n + 1), state?.playing ? 500 : null);

  if (!state || !state.available) {
    return (
      <PanelCard style={{ display: 'flex', gap: 12, alignItems: 'center', fontSize: 13, color: 'rgba(255,255,255,0.5)' }}>
        <span style={{ width: 48, height: 48, borderRadius: 12, background: 'rgba(255,255,255,0.08)', display: 'grid', placeItems: 'center', color: 'rgba(255,255,255,0.4)' }}>
          <Icon name="speaker" size={20} />
        </span>
        Nothing is playing
      </PanelCard>
    );
  }
  let position = state.position_ms + (state.playing ? Math.max(0, Date.now() - at) : 0);
  if (state.duration_ms > 0) position = Math.min(position, state.duration_ms);
  const fill = state.duration_ms > 0 ? Math.min(1, Math.max(0, position / state.duration_ms)) : 0;
  const send = (command: 'previous' | 'toggle' | 'next') =>
    invoke('media_command', { command }).then(() => setTimeout(read, 250), () => {});
  return (
    <PanelCard style={{ display: 'flex', gap: 12, alignItems: 'center' }}>
      <span style={{ width: 48, height: 48, borderRadius: 12, background: 'linear-gradient(135deg, #5e5ce6, #bf5af2)', display: 'grid', placeItems: 'center', color: '#fff' }}>
        <Icon name="speaker" size={20} />
      </span>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontSize: 13, fontWeight: 600, color: '#fff', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{state.title || 'Unknown title'}</div>
        <div style={{ fontSize: 11, color: 'rgba(255,255,255,0.5)', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{state.artist || state.app}</div>
        <div style={{ marginTop: 6, display: 'flex', gap: 8, alignItems: 'center', fontSize: 10, color: 'rgba(255,255,255,0.4)', fontVariantNumeric: 'tabular-nums' }}>
          <span>{clockText(position)}</span>
          <span style={{ flex: 1, height: 4, borderRadius: 2, background: 'rgba(255,255,255,0.12)' }}>
            <span style={{ display: 'block', height: 4, borderRadius: 2, width: `${fill * 100}%`, background: 'rgba(255,255,255,0.8)' }} />
          </span>
          <span>{state.duration_ms > 0 ? clockText(state.duration_ms) : '--:--'}</span>
        </div>
      </div>
      <div style={{ display: 'flex', gap: 4, alignItems: 'center' }}>
        <button type="button" aria-label="Previous track" onClick={() => send('previous')} style={{ padding: 8, borderRadius: 999, color: '#fff' }}>
          <Icon name="previous" size={16} />
        </button>
        <button type="button" aria-label={state.playing ? 'Pause' : 'Play'} onClick={() => send('toggle')}
          style={{ width: 36, height: 36, borderRadius: 18, background: '#fff', color: '#000', display: 'grid', placeItems: 'center' }}>
          <Icon name={state.playing ? 'pause' : 'play'} size={16} />
        </button>
        <button type="button" aria-label="Next track" onClick={() => send('next')} style={{ padding: 8, borderRadius: 999, color: '#fff' }}>
          <Icon name="next" size={16} />
        </button>
      </div>
    </PanelCard>
  );
}
