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

/** Clicks the middle of `target` once, after the harness says the window takes a click there. */
async function clickThatLands(page: Page, control: Control, target: Locator, what: string) {
  const box = await target.boundingBox();
  expect(box, `${what} is on the page`).not.toBeNull();
  const x = box!.x + box!.width / 2;
  const y = box!.y + box!.height / 2;
  const ratio = await page.evaluate(() => window.devicePixelRatio);
  const lands = await control.op<boolean>('window_hit', { x: Math.floor(x * ratio), y: Math.floor(y * ratio) });
  expect(lands, `a click on ${what} reaches the page`).toBe(true);
  await page.mouse.click(x, y);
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
    const control = await Control.open(harness!.ready.control);
    try {
      await page.goto(harness!.pageUrl);
      await expect.poll(() => control.op<{ input_region: unknown[] | null }>('window_state').then((w) => w.input_region?.length)).toBe(1);
      expect(await control.op('window_hit', { x: 10, y: 700 }), 'beside the pill').toBe(false);
      await clickThatLands(page, control, page.locator('.island-pill'), 'the pill');
      await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
      await clickThatLands(page, control, page.getByRole('tab', { name: 'Controls' }), 'the Controls tab');
      const details = page.getByRole('button', { name: 'Network details' });
      const back = page.getByRole('button', { name: 'Back to controls' });
      await clickThatLands(page, control, details, 'the network tile');
      for (let round = 1; round <= 10; round++) {
        await clickThatLands(page, control, back, `Back (round ${round})`);
        await clickThatLands(page, control, details, `the network tile just after Back (round ${round})`);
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
    // The page's publishes whose rectangles reach the point, and the calls the harness has answered.
    const reaching: number[] = [];
    const answered = new Set<number>();
    page.on('websocket', (ws) => {
      ws.on('framesent', (f) => {
        const m = parse(f.payload) as { id?: number; cmd?: string; args?: { rects?: { x: number; y: number; width: number; height: number }[] } };
        const at = { x: probe.x * ratio, y: probe.y * ratio };
        if (m.cmd === 'publish_hit_area' && m.args?.rects?.some((r) => r.x <= at.x && at.x < r.x + r.width && r.y <= at.y && at.y < r.y + r.height))
          reaching.push(m.id!);
      });
      ws.on('framereceived', (f) => {
        const m = parse(f.payload) as { id?: number };
        if (typeof m.id === 'number') answered.add(m.id);
      });
    });
    const bottom = () => page.evaluate(() => document.querySelector('.island-pill')!.getBoundingClientRect().bottom);
    try {
      await page.goto(harness!.pageUrl);
      ratio = await page.evaluate(() => window.devicePixelRatio);
      await clickThatLands(page, control, page.locator('.island-pill'), 'the pill');
      await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
      for (let round = 1; round <= 10; round++) {
        await clickThatLands(page, control, page.getByRole('tab', { name: 'Power' }), `the Power tab (round ${round})`);
        await expect.poll(bottom).toBeLessThan(probe.y - 100);
        expect(await control.op('window_hit', { x: probe.x * ratio, y: probe.y * ratio }), `round ${round}: beside the small panel`).toBe(false);
        reaching.length = 0;
        await clickThatLands(page, control, page.getByRole('tab', { name: 'Settings' }), `the Settings tab (round ${round})`);
        // Once the harness has answered the first publish that reaches the point, its window takes
        // clicks there: no pass of anything else between.
        await expect.poll(() => reaching.length > 0 && answered.has(reaching[0])).toBe(true);
        expect(await control.op('window_hit', { x: probe.x * ratio, y: probe.y * ratio }), `round ${round}: where the panel grew`).toBe(true);
      }
    } finally {
      control.close();
    }
  });

  test('a tab at once after a compositor starts or stops, ten times in a row', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    const problems = await watchPage(page);
    const control = await Control.open(harness!.ready.control);
    try {
      await page.goto(harness!.pageUrl);
      await clickThatLands(page, control, page.locator('.island-pill'), 'the pill');
      await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
      const tabs = ['Settings', 'Today', 'Power', 'Controls'];
      for (let round = 1; round <= 10; round++) {
        for (const running of [false, true]) {
          const name = tabs[(2 * round + (running ? 1 : 0)) % tabs.length];
          const tab = page.getByRole('tab', { name });
          await control.op('compositor_set', { running });
          await clickThatLands(page, control, tab, `the ${name} tab just after the compositor ${running ? 'started' : 'stopped'} (round ${round})`);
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
