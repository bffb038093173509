import { AnimatePresence, motion } from 'framer-motion';
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../lib/commands';
import { useEvent } from '../../lib/useEvent';
import { useShortcutLabels } from '../../lib/useShortcutConfig';
import { WINDOW_HEIGHT, type Placement } from '../geometry';
import { pageText } from '../../lib/linuxWords';
import { askHint, hasId, type RegionState, type TalkKeyReach } from './regionState';

/** The height of the toast's container: below a top island, above a bottom one, beside a side one. */
export function toastContainerHeight(p: Placement): number {
  if (p.dragging) return Math.min(WINDOW_HEIGHT, p.pill.y + 260);
  if (p.dock === 'top' || p.dock === 'top_left' || p.dock === 'top_right') return 520;
  if (p.dock === 'bottom' || p.dock === 'bottom_left' || p.dock === 'bottom_right') return Math.max(200, p.pill.y - 80);
  return Math.min(WINDOW_HEIGHT, p.pill.y + 260);
}

/** What a screen-region capture is doing, shown beside the island in every mode. */
export function RegionToast({ placement, onFrame }: { placement: Placement; onFrame?: () => void }) {
  const [state, setState] = useState<RegionState | null>(null);
  const [picture, setPicture] = useState<string | null>(null);
  const [reach, setReach] = useState<TalkKeyReach | null>(null);
  const errorTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const seq = useRef(0);
  const { talk } = useShortcutLabels();

  useEffect(
    () => () => {
      seq.current += 1;
      if (errorTimer.current) clearTimeout(errorTimer.current);
    },
    [],
  );

  useEvent('region-state', (s) => {
    if (errorTimer.current) clearTimeout(errorTimer.current);
    errorTimer.current = null;
    setState(s);
    setPicture(null);
    const mine = ++seq.current;
    if (s.phase === 'ready' && hasId(s)) {
      invoke('region_preview', { id: s.id }).then(
        (url) => mine === seq.current && setPicture(url),
        () => {},
      );
      // Where the talk key works decides what the toast asks the user to do.
      invoke('voice_status').then(
        (v) => mine === seq.current && setReach({ enabled: v.enabled, keys_everywhere: v.keys_everywhere !== false }),
        () => {},
      );
    }
    if (s.phase === 'error') errorTimer.current = setTimeout(() => setState(null), 3500);
  });

  const phase = state?.phase;
  const shown = phase === 'ready' || phase === 'capturing' || phase === 'error';
  return (
    <div className="region-toast-area" style={{ height: toastContainerHeight(placement) }}>
      <AnimatePresence onExitComplete={onFrame}>
        {shown && (
          <motion.div
            className="region-toast"
            role="status"
            initial={{ opacity: 0, y: 8 }}
            animate={{ opacity: 1, y: 0 }}
            exit={{ opacity: 0, y: 8 }}
            transition={{ duration: 0.18 }}
            onUpdate={onFrame}
            onAnimationComplete={onFrame}
          >
            {phase === 'ready' && (
              <>
                {picture && <img className="region-toast__picture" src={picture} alt="" />}
                <div className="region-toast__text">
                  <div className="region-toast__title">{askHint(talk, reach)}</div>
                  <div className="region-toast__sub">Sent with your next question · kept for 2 minutes</div>
                </div>
              </>
            )}
            {phase === 'capturing' && <div className="region-toast__title">Capturing…</div>}
            {phase === 'error' && (
              <div className="region-toast__title region-toast__title--wrap">{pageText(state?.message ?? '')}</div>
            )}
          </motion.div>
        )}
      </AnimatePresence>
    </div>
  );
}
