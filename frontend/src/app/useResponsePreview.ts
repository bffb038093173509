import { useCallback, useEffect, useRef, useState } from 'react';
import { useEvent } from '../lib/useEvent';
import { previewStayMs } from './alerts';

export interface ResponsePreviewState {
  heard: string;
  answer: string;
  done: boolean;
  visible: boolean;
  pinned: boolean;
  pin: () => void;
  dismiss: () => void;
}

interface Exchange {
  heard: string;
  answer: string;
  done: boolean;
  pinned: boolean;
  pointerLeft: boolean;
}

const EMPTY: Exchange = { heard: '', answer: '', done: false, pinned: false, pointerLeft: false };

/** The latest exchange with the assistant as the collapsed pill previews it. */
export function useResponsePreview(pointerInside: boolean): ResponsePreviewState {
  const [x, setX] = useState<Exchange>(EMPTY);

  useEvent('assistant-transcript', (entry) => {
    const text = typeof entry?.text === 'string' ? entry.text : '';
    setX((s) => {
      // Each entry holds the whole text of its role so far, so it replaces rather than appends.
      if (entry?.role === 'user') {
        return s.done
          ? { ...s, heard: text, answer: '', done: false, pointerLeft: false }
          : { ...s, heard: text, pointerLeft: false };
      }
      return { ...s, answer: text, done: entry?.done === true, pointerLeft: false };
    });
  });

  const wasInside = useRef(pointerInside);
  useEffect(() => {
    if (wasInside.current && !pointerInside) setX((s) => ({ ...s, pointerLeft: true }));
    wasInside.current = pointerInside;
  }, [pointerInside]);

  const dismiss = useCallback(() => setX(EMPTY), []);
  const pin = useCallback(() => setX((s) => ({ ...s, pinned: true })), []);

  const visible = x.heard.trim() !== '' || x.answer.trim() !== '';
  const timed = x.done && visible && !pointerInside && !x.pinned;
  const stay = timed ? previewStayMs(x.answer, x.pointerLeft) : 0;
  useEffect(() => {
    if (!timed) return;
    const id = setTimeout(dismiss, stay);
    return () => clearTimeout(id);
  }, [timed, stay, x.answer, x.heard, x.pointerLeft, dismiss]);

  return { heard: x.heard, answer: x.answer, done: x.done, visible, pinned: x.pinned, pin, dismiss };
}
