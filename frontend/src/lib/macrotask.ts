/**
 * React's scheduler hands its work to the next task through a `MessageChannel` unless a
 * `setImmediate` exists. WebKit carries every `MessagePort` message through its network process, so
 * each render would wake two more processes; a message the window posts to itself stays in the page.
 * Installed before React loads, and only where no `setImmediate` exists already.
 */
const TOKEN = 'brimvale:macrotask';

export function installSetImmediate(target: Window & typeof globalThis = window): boolean {
  const global = target as unknown as { setImmediate?: unknown };
  if (typeof global.setImmediate === 'function' || typeof target.postMessage !== 'function') return false;
  const queue: Array<() => void> = [];
  // Capturing, so it runs before any listener of the page's own and keeps the token from them.
  target.addEventListener('message', (event: MessageEvent) => {
    // Only the head of the queue runs per message, so a stray copy of the token runs nothing twice.
    if (event.data !== TOKEN) return;
    event.stopImmediatePropagation();
    const run = queue.shift();
    run?.();
  }, true);
  global.setImmediate = (callback: (...args: unknown[]) => void, ...args: unknown[]) => {
    queue.push(() => callback(...args));
    target.postMessage(TOKEN, '*');
  };
  return true;
}

if (typeof window !== 'undefined') installSetImmediate();
