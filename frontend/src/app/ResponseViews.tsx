import { motion } from 'framer-motion';
import { useLayoutEffect, useRef, useState } from 'react';
import { Mascot, type Cue, type Mood } from '../components/mascot';

function CrossIcon({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
      <path d="M7 7l10 10M17 7L7 17" stroke="currentColor" strokeWidth={2.4} strokeLinecap="round" fill="none" />
    </svg>
  );
}

export interface ResponsePreviewProps {
  heard: string;
  answer: string;
  mood: Mood;
  cue: Cue | null;
  onOpen: () => void;
  onDismiss: () => void;
  onHeight: (px: number) => void;
}

/** The answer as the collapsed pill shows it: four lines at most, "More" when it does not fit. */
export function ResponsePreview({ heard, answer, mood, cue, onOpen, onDismiss, onHeight }: ResponsePreviewProps) {
  const root = useRef<HTMLDivElement>(null);
  const text = useRef<HTMLDivElement>(null);
  const [overflows, setOverflows] = useState(false);
  const report = useRef(onHeight);
  report.current = onHeight;

  useLayoutEffect(() => {
    const el = text.current;
    setOverflows(!!el && el.scrollHeight > el.clientHeight + 1);
  }, [answer]);

  useLayoutEffect(() => {
    const el = root.current;
    if (!el) return;
    report.current(el.getBoundingClientRect().height);
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => report.current(el.getBoundingClientRect().height));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  return (
    <motion.div
      ref={root}
      className="response-preview"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      transition={{ duration: 0.18, delay: 0.06 }}
    >
      <Mascot mood={mood} cue={cue} scale={2} thread={false} />
      <div className="response-preview__text">
        {heard.trim() !== '' && <div className="response-preview__heard">{heard}</div>}
        {answer === '' ? (
          <div className="response-preview__answer response-preview__answer--empty">…</div>
        ) : (
          <div ref={text} className="response-preview__answer">
            {answer}
          </div>
        )}
        {overflows && (
          <button
            type="button"
            className="response-preview__more"
            onClick={(e) => {
              e.stopPropagation();
              onOpen();
            }}
          >
            More
          </button>
        )}
      </div>
      <button
        type="button"
        className="round-button round-button--24"
        aria-label="Dismiss response"
        onClick={(e) => {
          e.stopPropagation();
          onDismiss();
        }}
      >
        <CrossIcon size={12} />
      </button>
    </motion.div>
  );
}

/** The whole answer over the open panel's tab area. */
export function ResponseSheet({ heard, answer, onClose }: { heard: string; answer: string; onClose: () => void }) {
  return (
    <motion.section
      className="response-sheet"
      initial={{ opacity: 0, y: 8 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ duration: 0.18 }}
    >
      <div className="response-sheet__head">
        <div>
          <div className="response-sheet__label">You asked</div>
          <div className="response-sheet__heard">{heard.trim() === '' ? '…' : heard}</div>
        </div>
        <button type="button" className="round-button round-button--28" aria-label="Close response" onClick={onClose}>
          <CrossIcon size={14} />
        </button>
      </div>
      <div className="response-sheet__body panel-scroll">{answer}</div>
    </motion.section>
  );
}
