import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';

// The script the desktop host runs in the island's page from its start, where it takes the keyboard
// only while a field of the open panel takes typing: it tells which, and keeps from the page the
// window's blur that follows the keyboard given back.
const script = readFileSync(resolve(process.cwd(), '../src/shell/gtk/typing_reports.js'), 'utf8');

const told: unknown[] = [];
let pageBlurs = 0;

// The window its events name as their target, which the test environment's global is not.
function eventWindow(): EventTarget {
  let target: EventTarget | null = null;
  const note = (e: Event) => (target = e.target);
  window.addEventListener('probe', note);
  window.dispatchEvent(new Event('probe'));
  window.removeEventListener('probe', note);
  return target!;
}

beforeAll(() => {
  const own = eventWindow();
  (own as unknown as { webkit: unknown }).webkit = {
    messageHandlers: { 'brimvale-typing': { postMessage: (v: unknown) => told.push(v) } },
  };
  new Function('window', script)(own);
  // The page's own listener comes after the script's, as the page's modules run after it.
  window.addEventListener('blur', (e) => {
    if (e.target === own) pageBlurs += 1;
  });
});

const settle = () => new Promise((r) => setTimeout(r, 0));
const add = (html: string) => {
  const holder = document.createElement('div');
  holder.innerHTML = html;
  document.body.append(holder);
  return holder.firstElementChild as HTMLElement;
};

describe('the host script reporting typing', () => {
  it('tells once the focus has settled whether a field takes typing, nothing for the moves between fields', async () => {
    const cases: [string, boolean][] = [
      ['<input>', true],
      ['<input type="search">', true],
      ['<textarea></textarea>', true],
      ['<input type="checkbox">', false],
      ['<input type="range">', false],
      ['<button>b</button>', false],
    ];
    for (const [html, typing] of cases) {
      told.length = 0;
      const el = add(html);
      el.focus();
      await settle();
      el.blur();
      await settle();
      expect(told, html).toEqual(typing ? [true, false] : []);
      el.remove();
    }
    told.length = 0;
    const a = add('<input>');
    const b = add('<textarea></textarea>');
    a.focus();
    b.focus();
    await settle();
    expect(told).toEqual([true]);
    b.blur();
    await settle();
    expect(told).toEqual([true, false]);
  });

  it("lets the host's own blur through to the page, also just after a field was left", async () => {
    const field = add('<input>');
    for (const leaveField of [true, false]) {
      if (leaveField) {
        field.focus();
        await settle();
        field.blur();
        await settle();
      }
      const before = pageBlurs;
      // What the host runs for a click it heard outside the open panel.
      window.dispatchEvent(new FocusEvent('blur'));
      expect(pageBlurs - before, `field left: ${leaveField}`).toBe(1);
    }
  });
});
