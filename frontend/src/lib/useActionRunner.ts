import { useCallback, useRef, useState } from 'react';
import { errorText } from './bridge';

export interface ActionRunner {
  busy: boolean;
  error: string | null;
  setError: (error: string | null) => void;
  run: (action: () => Promise<unknown>) => Promise<void>;
}

/** One busy flag and one error line for every change a page makes; `after` runs on success and failure. */
export function useActionRunner(after?: () => void): ActionRunner {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const afterRef = useRef(after);
  afterRef.current = after;
  const run = useCallback(async (action: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
      afterRef.current?.();
    }
  }, []);
  return { busy, error, setError, run };
}
