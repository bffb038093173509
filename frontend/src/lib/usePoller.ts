import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from './bridge';
import { useVisibleInterval } from './usePageVisible';

export interface Poller<T> {
  data: T | null;
  error: string | null;
  loading: boolean;
  /** Fetches now; resolves to whether this fetch succeeded. */
  refresh: () => Promise<boolean>;
  setData: (data: T | null) => void;
}

/**
 * Fetches at mount and whenever the interval changes, then every `intervalMs` (0: once only) while
 * the page is visible, and at once when it is shown again.
 * A failure keeps the last data beside the error; the newest `fetch` closure is always used.
 */
export function usePoller<T>(fetch: () => Promise<T>, intervalMs: number): Poller<T> {
  const [data, setData] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const latest = useRef(fetch);
  latest.current = fetch;
  const alive = useRef(true);

  const refresh = useCallback(() => {
    let p: Promise<T>;
    try {
      p = latest.current();
    } catch (err) {
      p = Promise.reject(err);
    }
    return p.then(
      (value) => {
        if (!alive.current) return true;
        setData(value);
        setError(null);
        setLoading(false);
        return true;
      },
      (err) => {
        if (!alive.current) return false;
        setError(errorText(err));
        setLoading(false);
        return false;
      },
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    refresh();
  }, [intervalMs, refresh]);
  useVisibleInterval(refresh, intervalMs, true);

  return { data, error, loading, refresh, setData };
}
