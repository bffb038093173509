// The tab views are a bundle of their own: the island's first paint shows none of them, so the page
// reads and runs them only after it, before the panel first opens.
import { useEffect, useState } from 'react';
import type { TabViews } from './tabViews';

let loaded: TabViews | null = null;
let loading: Promise<TabViews> | null = null;

/** Starts reading the tab views (once); resolves with them. */
export function loadTabViews(): Promise<TabViews> {
  loading ??= import('./tabViews').then((m) => (loaded = m.TAB_VIEWS));
  return loading;
}

/** The tab views once read, else null; a view that asks before then redraws when they are. */
export function useTabViews(): TabViews | null {
  const [views, setViews] = useState(loaded);
  useEffect(() => {
    if (views) return;
    let live = true;
    void loadTabViews().then((v) => {
      if (live) setViews(v);
    });
    return () => {
      live = false;
    };
  }, [views]);
  return views;
}
