import { useEffect, useState } from 'react';

const current = () => (typeof window !== 'undefined' && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1);

/** The window's device pixel ratio, followed when the window moves to a display of another scale. */
export function useDevicePixelRatio(): number {
  const [ratio, setRatio] = useState(current);
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    let mq: MediaQueryList | null = null;
    const watch = () => {
      mq?.removeEventListener?.('change', watch);
      setRatio(current());
      // A resolution query matches one ratio only: ask again for the new one after every change.
      mq = window.matchMedia(`(resolution: ${current()}dppx)`);
      mq.addEventListener?.('change', watch);
    };
    watch();
    return () => mq?.removeEventListener?.('change', watch);
  }, []);
  return ratio;
}
