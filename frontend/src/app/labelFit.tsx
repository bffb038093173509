// The near pill grows to hold its whole label: wider first, up to the widest collapsed pill that
// keeps the near look, then taller with the label wrapped. A label is never cut.
import { useLayoutEffect, useRef, useState } from 'react';
import { SHAPES } from './geometry';

/** The widest near pill: past it the label wraps. Kept clear of the preview card's 520 px. */
export const LABEL_PILL_MAX = 500;
/** The inner box's padding (12 px each side) and the gap before the label. */
const PADDING = 24;
const GAP = 12;
/** Room above and below a wrapped label. */
const WRAP_PAD = 24;
/** What stands before the label: the mascot at scale 3, or the five level bars while listening. */
export const MASCOT_WIDTH = 57;
export const BARS_WIDTH = 27;

export interface LabelBox {
  width: number;
  height: number;
  /** The label's own width when it wraps; null while it stands on one line. */
  wrapWidth: number | null;
}

/** The width left for the label in a pill `width` wide with `content` before it. */
export const labelRoom = (width: number, content: number) => width - PADDING - content - GAP;

/**
 * The pill for a label `natural` px wide on one line, whose wrapped height at the widest pill's room
 * is `wrapped` px: the near size when it fits there, else wider, else the widest and tall enough.
 */
export function labelPillBox(natural: number, wrapped: number, content: number): LabelBox {
  const need = Math.ceil(PADDING + content + GAP + natural) + 1;
  if (need <= SHAPES.near.width) return { width: SHAPES.near.width, height: SHAPES.near.height, wrapWidth: null };
  if (need <= LABEL_PILL_MAX) return { width: need, height: SHAPES.near.height, wrapWidth: null };
  return {
    width: LABEL_PILL_MAX,
    height: Math.max(SHAPES.near.height, Math.ceil(wrapped) + WRAP_PAD),
    wrapWidth: labelRoom(LABEL_PILL_MAX, content),
  };
}

/**
 * Measures `label` with the pill label's own face in two hidden boxes (one line; wrapped at the
 * widest pill's room) and answers the pill it needs; again when a face finishes loading.
 */
export function useLabelFit(label: string | null, listening: boolean) {
  const line = useRef<HTMLSpanElement>(null);
  const wrapped = useRef<HTMLDivElement>(null);
  const [box, setBox] = useState<LabelBox | null>(null);
  const content = listening ? BARS_WIDTH : MASCOT_WIDTH;
  useLayoutEffect(() => {
    if (label === null) {
      setBox(null);
      return;
    }
    const measure = () => {
      const one = line.current?.getBoundingClientRect().width ?? 0;
      const tall = wrapped.current?.getBoundingClientRect().height ?? 0;
      const next = labelPillBox(one, tall, content);
      setBox((b) => (b && b.width === next.width && b.height === next.height && b.wrapWidth === next.wrapWidth ? b : next));
    };
    measure();
    document.fonts?.addEventListener?.('loadingdone', measure);
    return () => document.fonts?.removeEventListener?.('loadingdone', measure);
  }, [label, content]);
  const measurer =
    label === null ? null : (
      <div className="island-pill__measure" aria-hidden="true">
        <span ref={line} className="island-pill__label">
          {label}
        </span>
        <div ref={wrapped} className="island-pill__label island-pill__label--wrap" style={{ width: labelRoom(LABEL_PILL_MAX, content) }}>
          {label}
        </div>
      </div>
    );
  return { box: label === null ? null : box, measurer };
}
