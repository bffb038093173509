import { useEffect, useId, useRef, useState, type CSSProperties, type ReactElement } from 'react';
import { createPortal } from 'react-dom';

export const HINT_DELAY_MS = 600;

export interface HoverHintProps {
  text: string;
  /** Renders the element the hint belongs to; spread the given props onto it. */
  children: (props: {
    ref: (el: HTMLElement | null) => void;
    'aria-describedby': string;
    onPointerEnter: () => void;
    onPointerLeave: () => void;
    onPointerDown: () => void;
  }) => ReactElement;
}

/**
 * A tooltip drawn in the page, above its element. The desktop host's own tooltip opens under the
 * pointer and hides the label beneath it; this one sits in the popup root over the element.
 */
export function HoverHint({ text, children }: HoverHintProps) {
  const id = useId();
  const target = useRef<HTMLElement | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [place, setPlace] = useState<{ root: HTMLElement; style: CSSProperties } | null>(null);

  const stop = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => stop, []);

  const hide = () => {
    stop();
    setPlace(null);
  };

  const show = () => {
    const el = target.current;
    const root = el?.closest('[data-popup-root]') as HTMLElement | null;
    if (!el || !root) return;
    const r = root.getBoundingClientRect();
    const b = el.getBoundingClientRect();
    const scale = root.offsetWidth > 0 && r.width > 0 ? r.width / root.offsetWidth : 1;
    setPlace({
      root,
      style: {
        left: (b.left + b.width / 2 - r.left) / scale,
        bottom: (r.bottom - b.top) / scale + 4,
      },
    });
  };

  return (
    <>
      {children({
        ref: (el) => {
          target.current = el;
        },
        'aria-describedby': id,
        onPointerEnter: () => {
          stop();
          timer.current = setTimeout(show, HINT_DELAY_MS);
        },
        onPointerLeave: hide,
        // A pressed button may turn disabled and hear no leave.
        onPointerDown: hide,
      })}
      <span id={id} hidden>
        {text}
      </span>
      {place &&
        createPortal(
          <span className="hover-hint" role="tooltip" style={place.style}>
            {text}
          </span>,
          place.root,
        )}
    </>
  );
}
