import { createContext, useContext } from 'react';

export interface Point {
  x: number;
  y: number;
}

/** The last pointer position in page pixels, shared by every mascot on the page. */
export interface PointerFeed {
  current(): Point | null;
  push(point: Point | null): void;
  subscribe(listener: () => void): () => void;
}

export function createPointerFeed(): PointerFeed {
  let point: Point | null = null;
  const listeners = new Set<() => void>();
  return {
    current: () => point,
    push(next) {
      point = next;
      for (const l of [...listeners]) l();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export const PointerFeedContext = createContext<PointerFeed | null>(null);

export function usePointerFeed(): PointerFeed | null {
  return useContext(PointerFeedContext);
}
