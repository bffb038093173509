import { describe, expect, it } from 'vitest';
import { installSetImmediate } from './macrotask';

type Immediate = (callback: (...args: unknown[]) => void, ...args: unknown[]) => void;

describe('installSetImmediate', () => {
  it('runs callbacks in order on later tasks, through messages the window posts to itself', async () => {
    const target = window as unknown as { setImmediate?: Immediate };
    const saved = target.setImmediate;
    delete target.setImmediate;
    const foreign: unknown[] = [];
    const listener = (event: MessageEvent) => foreign.push(event.data);
    window.addEventListener('message', listener);
    try {
      expect(installSetImmediate(window)).toBe(true);
      // A second call leaves the first in place.
      expect(installSetImmediate(window)).toBe(false);
      const order: string[] = [];
      const done = new Promise<void>((resolve) => {
        target.setImmediate!((a: unknown) => order.push(`first ${a}`), 1);
        target.setImmediate!(() => {
          order.push('second');
          resolve();
        });
      });
      order.push('sync');
      window.postMessage('from the page', '*');
      await done;
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(order).toEqual(['sync', 'first 1', 'second']);
      // The page's own messages still arrive; ours never reach its listeners.
      expect(foreign).toEqual(['from the page']);
    } finally {
      window.removeEventListener('message', listener);
      if (saved) target.setImmediate = saved;
      else delete target.setImmediate;
    }
  });
});
