import { useEffect, useRef, useSyncExternalStore } from 'react';

/** Whether the page is on screen; outside a browser it always is. */
export const pageVisible = () => typeof document === 'undefined' || document.visibilityState !== 'hidden';

const subscribe = (onChange: () => void) => {
  if (typeof document === 'undefined') return () => {};
  document.addEventListener('visibilitychange', onChange);
  return () => document.removeEventListener('visibilitychange', onChange);
};

/** Re-renders when the page is hidden or shown again. */
export function usePageVisible(): boolean {
  return useSyncExternalStore(subscribe, pageVisible, () => true);
}

/**
 * Calls `fn` every `ms` while the page is visible (`ms` null or 0: never), so nothing wakes a
 * hidden page. With `refreshOnShow`, it also calls `fn` at once when the page is shown again.
 */
export function useVisibleInterval(fn: () => void, ms: number | null, refreshOnShow = false): void {
  const latest = useRef(fn);
  latest.current = fn;
  const visible = usePageVisible();
  const wasHidden = useRef(false);
  useEffect(() => {
    if (!visible) {
      wasHidden.current = true;
      return;
    }
    const shownAgain = wasHidden.current;
    wasHidden.current = false;
    if (!ms || !(ms > 0)) return;
    if (shownAgain && refreshOnShow) latest.current();
    const id = setInterval(() => latest.current(), ms);
    return () => clearInterval(id);
  }, [visible, ms, refreshOnShow]);
}
