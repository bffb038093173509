// A click on a visible control lands: at the moment of each click the island window's simulated
// input shape (and, without a compositor, its cut) covers the control, so the display server would
// hand the click to the page, and the page acts on it.
import type { Locator, Page } from '@playwright/test';
import { Control } from './control';
import { expect, launchHarness, test, watchPage, type OwnHarness } from './fixtures';

const screen = {
  monitors: [{ name: 'A', bounds: { x: 0, y: 0, width: 1920, height: 1080 }, work_area: { x: 0, y: 0, width: 1920, height: 1040 }, scale: 1 }],
  primary: 0,
};

/** One frame of the page's bridge, or an empty object for anything that is not JSON. */
function parse(payload: string | Buffer): unknown {
  try {
    return JSON.parse(String(payload));
  } catch {
    return {};
  }
}

interface Point {
  x: number;
  y: number;
}
interface Rect extends Point {
  width: number;
  height: number;
}
const holds = (r: Rect, p: Point) => r.x <= p.x && p.x < r.x + r.width && r.y <= p.y && p.y < r.y + r.height;

/** The hit areas the page publishes, in the order sent, and the calls the harness has answered. */
function watchHitAreas(page: Page) {
  const sent: { id: number; rects: Rect[] }[] = [];
  const answered = new Set<number>();
  page.on('websocket', (ws) => {
    ws.on('framesent', (f) => {
      const m = parse(f.payload) as { id?: number; cmd?: string; args?: { rects?: Rect[] } };
      if (m.cmd === 'publish_hit_area' && typeof m.id === 'number') sent.push({ id: m.id, rects: m.args?.rects ?? [] });
    });
    ws.on('framereceived', (f) => {
      const m = parse(f.payload) as { id?: number };
      if (typeof m.id === 'number') answered.add(m.id);
    });
  });
  return {
    /** How many have been sent so far: a mark for `firstReachingAnswered`. */
    mark: () => sent.length,
    /** The newest area sent reaches `at` (physical pixels), and the harness has answered it. */
    newestReachesAnswered: (at: Point) => {
      const last = sent[sent.length - 1];
      return last !== undefined && answered.has(last.id) && last.rects.some((r) => holds(r, at));
    },
    /** The first area sent since `mark` that reaches `at` has been answered. */
    firstReachingAnswered: (mark: number, at: Point) => {
      const first = sent.slice(mark).find((m) => m.rects.some((r) => holds(r, at)));
      return first !== undefined && answered.has(first.id);
    },
  };
}
type HitAreas = ReturnType<typeof watchHitAreas>;

/**
 * Clicks the middle of `target` once the page shows it there, still, and the harness says the window
 * takes a click there. While the panel changes size, a control laid out at its place may still be
 * clipped away by the pill, lie under another (the collapse button rides the growing edge) or move
 * with the tab bar: it is shown once it keeps its place from one frame to the next and the page's own
 * hit test at its middle finds it. The window takes clicks there once the harness has answered the
 * page's newest area, with no pass of anything else between.
 */
async function clickThatLands(page: Page, control: Control, hits: HitAreas, target: Locator, what: string) {
  const ratio = await page.evaluate(() => window.devicePixelRatio);
  let middle: Point = { x: 0, y: 0 };
  const physical = () => ({ x: Math.floor(middle.x * ratio), y: Math.floor(middle.y * ratio) });
  await expect
    .poll(async () => {
      const seen = await target.evaluate(async (el) => {
        const frame = () => new Promise((done) => requestAnimationFrame(done));
        await frame();
        const a = el.getBoundingClientRect();
        await frame();
        const b = el.getBoundingClientRect();
        if (a.x !== b.x || a.y !== b.y || a.width !== b.width || a.height !== b.height) return 'moving';
        const at = { x: b.x + b.width / 2, y: b.y + b.height / 2 };
        const top = document.elementFromPoint(at.x, at.y);
        return top !== null && el.contains(top) ? at : 'hidden or covered';
      });
      if (typeof seen === 'string') return seen;
      middle = seen;
      return hits.newestReachesAnswered(physical()) ? 'shown' : 'not yet published';
    }, { message: `${what} is shown`, intervals: [10] })
    .toBe('shown');
  const lands = await control.op<boolean>('window_hit', physical());
  expect(lands, `a click on ${what} reaches the page`).toBe(true);
  await page.mouse.click(middle.x, middle.y);
}

test.describe('clicks right after the panel changes', () => {
  let harness: OwnHarness | null = null;
  test.beforeAll(async () => {
    harness = await launchHarness(screen);
  });
  test.afterAll(async () => {
    await harness?.stop();
  });

  test('a tile at once after Back, ten times in a row', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    const problems = await watchPage(page);
    const hits = watchHitAreas(page);
    const control = await Control.open(harness!.ready.control);
    try {
      await page.goto(harness!.pageUrl);
      await expect.poll(() => control.op<{ input_region: unknown[] | null }>('window_state').then((w) => w.input_region?.length)).toBe(1);
      expect(await control.op('window_hit', { x: 10, y: 700 }), 'beside the pill').toBe(false);
      await clickThatLands(page, control, hits, page.locator('.island-pill'), 'the pill');
      await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
      await clickThatLands(page, control, hits, page.getByRole('tab', { name: 'Controls' }), 'the Controls tab');
      const details = page.getByRole('button', { name: 'Network details' });
      const back = page.getByRole('button', { name: 'Back to controls' });
      await clickThatLands(page, control, hits, details, 'the network tile');
      for (let round = 1; round <= 10; round++) {
        await clickThatLands(page, control, hits, back, `Back (round ${round})`);
        await clickThatLands(page, control, hits, details, `the network tile just after Back (round ${round})`);
        await expect(back, `round ${round}: the tile opened its page`).toBeVisible();
      }
      expect(problems.pageErrors).toEqual([]);
      expect(await problems.violations()).toEqual([]);
    } finally {
      control.close();
    }
  });

  test('the window takes a click where the growing panel has just reached, ten times in a row', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    const control = await Control.open(harness!.ready.control);
    // Below the Power panel, inside the Settings one.
    const probe = { x: 480, y: 400 };
    let ratio = 1;
    const hits = watchHitAreas(page);
    const bottom = () => page.evaluate(() => document.querySelector('.island-pill')!.getBoundingClientRect().bottom);
    try {
      await page.goto(harness!.pageUrl);
      ratio = await page.evaluate(() => window.devicePixelRatio);
      await clickThatLands(page, control, hits, page.locator('.island-pill'), 'the pill');
      await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
      for (let round = 1; round <= 10; round++) {
        await clickThatLands(page, control, hits, page.getByRole('tab', { name: 'Power' }), `the Power tab (round ${round})`);
        await expect.poll(bottom).toBeLessThan(probe.y - 100);
        expect(await control.op('window_hit', { x: probe.x * ratio, y: probe.y * ratio }), `round ${round}: beside the small panel`).toBe(false);
        const mark = hits.mark();
        await clickThatLands(page, control, hits, page.getByRole('tab', { name: 'Settings' }), `the Settings tab (round ${round})`);
        // Once the harness has answered the first publish that reaches the point, its window takes
        // clicks there: no pass of anything else between.
        await expect.poll(() => hits.firstReachingAnswered(mark, { x: probe.x * ratio, y: probe.y * ratio })).toBe(true);
        expect(await control.op('window_hit', { x: probe.x * ratio, y: probe.y * ratio }), `round ${round}: where the panel grew`).toBe(true);
      }
    } finally {
      control.close();
    }
  });

  test('a tab at once after a compositor starts or stops, ten times in a row', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    const problems = await watchPage(page);
    const hits = watchHitAreas(page);
    const control = await Control.open(harness!.ready.control);
    try {
      await page.goto(harness!.pageUrl);
      await clickThatLands(page, control, hits, page.locator('.island-pill'), 'the pill');
      await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
      const tabs = ['Settings', 'Today', 'Power', 'Controls'];
      for (let round = 1; round <= 10; round++) {
        for (const running of [false, true]) {
          const name = tabs[(2 * round + (running ? 1 : 0)) % tabs.length];
          const tab = page.getByRole('tab', { name });
          await control.op('compositor_set', { running });
          await clickThatLands(page, control, hits, tab, `the ${name} tab just after the compositor ${running ? 'started' : 'stopped'} (round ${round})`);
          await expect(tab, `round ${round}: the ${name} tab is chosen`).toHaveAttribute('aria-selected', 'true');
        }
      }
      expect((await control.op<{ composited: boolean }>('window_state')).composited).toBe(true);
      expect(problems.pageErrors).toEqual([]);
      expect(await problems.violations()).toEqual([]);
    } finally {
      control.close();
    }
  });
});
