// jsdom has no matchMedia; tests choose the reduced-motion preference here.
let reduced = false;
const listeners = new Set<(ev: { matches: boolean }) => void>();

function install(): void {
  Object.defineProperty(window, 'matchMedia', {
    configurable: true,
    writable: true,
    value: (query: string) => {
      const isMotion = query.includes('prefers-reduced-motion');
      return {
        get matches() {
          return isMotion ? reduced : false;
        },
        media: query,
        onchange: null,
        addEventListener: (_: string, cb: (ev: { matches: boolean }) => void) => listeners.add(cb),
        removeEventListener: (_: string, cb: (ev: { matches: boolean }) => void) => listeners.delete(cb),
        addListener: (cb: (ev: { matches: boolean }) => void) => listeners.add(cb),
        removeListener: (cb: (ev: { matches: boolean }) => void) => listeners.delete(cb),
        dispatchEvent: () => false,
      };
    },
  });
}

export function setReducedMotion(value: boolean): void {
  install();
  reduced = value;
  for (const cb of [...listeners]) cb({ matches: value });
}
