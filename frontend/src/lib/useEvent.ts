import { useEffect, useRef } from 'react';
import { listenEvent, type UnlistenFn } from './bridge';
import type { EventMap, EventName } from './commands';

/**
 * Subscribes while the view is mounted (and `enabled`). A subscription confirmed after the view went
 * away is ended at once; a failed subscription is ignored. The latest handler is always the one called.
 */
export function useEvent<E extends EventName>(
  event: E,
  handler: (payload: EventMap[E]) => void,
  enabled = true,
): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return;
    let gone = false;
    let unlisten: UnlistenFn | null = null;
    listenEvent<EventMap[E]>(event, (record) => {
      if (!gone) latest.current(record.payload);
    }).then(
      (fn) => {
        if (gone) fn();
        else unlisten = fn;
      },
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [event, enabled]);
}
