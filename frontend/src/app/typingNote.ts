// Where the desktop hands the island its keys only while an X11 window has the compositor's focus
// (weston), the host says so in the page's address. The open panel then says once, when one of its
// fields is first used, that typing goes to a Wayland window that has the focus.
import { useCallback, useEffect, useRef, useState, type FocusEvent } from 'react';

export const KEYBOARD_QUERY = 'keyboard';
export const TYPING_NOTE = 'While a Wayland window has the focus, typing goes to that window, not to this panel.';
export const TYPING_NOTE_MS = 8000;

/** True where the host said the keys come only while an X11 window has the focus. */
export function typingNeedsX11Focus(search: string): boolean {
  return new URLSearchParams(search).get(KEYBOARD_QUERY) === 'x11-focus';
}

const TEXT_INPUTS = new Set(['text', 'search', 'email', 'url', 'tel', 'password', 'number']);

function takesTyping(el: EventTarget | null): boolean {
  if (el instanceof HTMLTextAreaElement) return true;
  if (el instanceof HTMLInputElement) return TEXT_INPUTS.has(el.type);
  return el instanceof HTMLElement && el.isContentEditable;
}

/**
 * The note's text while it shows, and the focus handler for the panel. The note shows at most once
 * for the life of the page (the island root holds this), for `TYPING_NOTE_MS`.
 */
export function useTypingNote(needed: boolean) {
  const said = useRef(false);
  const [showing, setShowing] = useState(false);
  useEffect(() => {
    if (!showing) return;
    const timer = setTimeout(() => setShowing(false), TYPING_NOTE_MS);
    return () => clearTimeout(timer);
  }, [showing]);
  const onFocus = useCallback(
    (e: FocusEvent) => {
      if (!needed || said.current || !takesTyping(e.target)) return;
      said.current = true;
      setShowing(true);
    },
    [needed],
  );
  return { note: showing ? TYPING_NOTE : null, onFocus };
}
