import { useCallback, useEffect, useRef, type RefObject } from 'react';
import type { Box, Dock } from './geometry';
import { isSettled, tendrilBlobs, jumpTo, startState, stepTendril, tendrilPath, tendrilTarget, type TendrilState, type Vec } from './tendril';

export interface TendrilInputs {
  dock: () => Dock;
  pill: () => Box | null;
  cornerRadius: () => number;
  pointer: () => Vec | null;
  reducedMotion: () => boolean;
  /** The drawn shape as circles, when it settles and at most every `SHAPE_REPORT_MS` while it moves. */
  onShape?: (blobs: Box[]) => void;
}

export const SHAPE_REPORT_MS = 100;

/**
 * Drives the tendril's path outside the view tree. The returned wake-up schedules one animation frame
 * when none is pending; a run keeps going until the springs settle.
 */
export function useCursorTendril(path: RefObject<SVGPathElement | null>, inputs: TendrilInputs): () => void {
  const latest = useRef(inputs);
  latest.current = inputs;
  const state = useRef<TendrilState | null>(null);
  const pending = useRef<number | null>(null);
  const lastTime = useRef<number | null>(null);
  const lastReport = useRef<number | null>(null);

  const frame = useCallback(
    (time: number) => {
      pending.current = null;
      const ins = latest.current;
      const box = ins.pill();
      if (!box) return;
      const dock = ins.dock();
      const s0 = state.current ?? startState(dock, box);
      const target = tendrilTarget(s0, dock, box, ins.cornerRadius(), ins.pointer());
      const dt = lastTime.current === null ? 1 / 60 : (time - lastTime.current) / 1000;
      const reduced = ins.reducedMotion();
      const s = reduced ? jumpTo(s0, target) : stepTendril(s0, target, dt);
      state.current = s;
      path.current?.setAttribute('d', tendrilPath(s));
      const settled = reduced || isSettled(s, target);
      if (settled || lastReport.current === null || time - lastReport.current >= SHAPE_REPORT_MS) {
        lastReport.current = settled ? null : time;
        ins.onShape?.(tendrilBlobs(s));
      }
      if (settled) {
        lastTime.current = null;
        return;
      }
      lastTime.current = time;
      pending.current = requestAnimationFrame(frame);
    },
    [path],
  );

  useEffect(
    () => () => {
      if (pending.current !== null) cancelAnimationFrame(pending.current);
    },
    [],
  );

  return useCallback(() => {
    if (pending.current === null) pending.current = requestAnimationFrame(frame);
  }, [frame]);
}

/** The layer the tendril draws in: the whole window, no pointer input, free to draw outside its box. */
export function CursorTendril({ pathRef }: { pathRef: RefObject<SVGPathElement | null> }) {
  return (
    <svg
      className="cursor-tendril"
      width="100%"
      height="100%"
      aria-hidden="true"
      style={{ position: 'absolute', inset: 0, overflow: 'visible', pointerEvents: 'none' }}
    >
      <path ref={pathRef} fill="#000000" />
    </svg>
  );
}
