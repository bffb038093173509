import { useEffect, useRef } from 'react';

/**
 * A page's own reading and the snapshot behind the tiles answer for the same service. When the page
 * finds the service gone (or back) before the snapshot does, the snapshot is read again at once, so
 * the page's header and the tile say the same. `page` is null while the page knows nothing yet.
 */
export function useSameReading(page: boolean | null, snapshot: boolean, readAgain: () => void): void {
  const latest = useRef(readAgain);
  latest.current = readAgain;
  useEffect(() => {
    if (page !== null && page !== snapshot) latest.current();
  }, [page, snapshot]);
}
