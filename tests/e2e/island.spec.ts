// The island against the loopback harness: the simulated cursor and monitors drive the pill, the panel
// and the drag, as the desktop would.
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { Control } from './control';
import { ARTIFACTS, expect, launchHarness, test, watchPage, type OwnHarness } from './fixtures';

interface Sent {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}
interface Received {
  id?: number;
  ok?: boolean;
  value?: unknown;
  event?: string;
  payload?: unknown;
}
interface WindowState {
  visible: boolean;
  focused: boolean;
  ignore_cursor_events: boolean;
  position: { x: number; y: number };
  scale: number;
}
interface Frame {
  present: boolean;
  x: number;
  y: number;
}

const monitor = (width: number, height: number, scale: number) => ({
  monitors: [
    {
      name: 'A',
      bounds: { x: 0, y: 0, width, height },
      work_area: { x: 0, y: 0, width, height: height - 40 },
      scale,
    },
  ],
  primary: 0,
});

/** One page on a harness of its own, with the frames it sent and received. */
class Island {
  readonly sent: Sent[] = [];
  readonly received: Received[] = [];

  constructor(
    readonly page: Page,
    readonly control: Control,
  ) {
    page.on('websocket', (ws) => {
      ws.on('framesent', (f) => this.sent.push(JSON.parse(String(f.payload))));
      ws.on('framereceived', (f) => this.received.push(JSON.parse(String(f.payload))));
    });
  }

  pill = () => this.page.locator('.island-pill');
  mode = () => this.page.locator('main').getAttribute('data-mode');
  win = () => this.control.op<WindowState>('window_state');
  frames = () => this.received.filter((r) => r.event === 'cursor-frame').map((r) => r.payload as Frame);
  calls = (cmd: string) => this.sent.filter((s) => s.cmd === cmd);
  reply = (id: number) => this.received.find((r) => r.id === id && r.event === undefined);

  async box() {
    return this.pill().evaluate((el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width, height: r.height };
    });
  }

  /**
   * Waits until the pill's motion has ended at the shape it was heading for: there, and still from
   * one frame to the next. A spring passes through its target before it comes to rest there.
   */
  async settle() {
    await expect
      .poll(async () => {
        return this.pill().evaluate(async (el) => {
          const frame = () => new Promise((done) => requestAnimationFrame(done));
          const [l, t, w, h] = (el.getAttribute('data-shape') ?? '').split(',').map(Number);
          await frame();
          const a = el.getBoundingClientRect();
          await frame();
          const r = el.getBoundingClientRect();
          const still = a.left === r.left && a.top === r.top && a.width === r.width && a.height === r.height;
          return still && Math.max(Math.abs(r.left - l), Math.abs(r.top - t), Math.abs(r.width - w), Math.abs(r.height - h)) < 0.02;
        });
      })
      .toBe(true);
  }

  /** Puts the simulated cursor at a page point and waits until the page has its frame. */
  async cursorAt(x: number, y: number) {
    const w = await this.win();
    const sx = Math.round(w.position.x + x * w.scale);
    const sy = Math.round(w.position.y + y * w.scale);
    const setAndWait = async (cx: number, cy: number) => {
      const before = this.frames().length;
      await this.control.op('set_cursor', { x: cx, y: cy });
      const px = (cx - w.position.x) / w.scale;
      const py = (cy - w.position.y) / w.scale;
      await expect
        .poll(() => this.frames().slice(before).some((f) => !f.present || (Math.abs(f.x - px) < 0.01 && Math.abs(f.y - py) < 0.01)))
        .toBe(true);
    };
    // Frames come only on a change: a cursor already there is moved off and back.
    const now = await this.control.op<{ cursor: { x: number; y: number } | null }>('mouse_state');
    if (now.cursor?.x === sx && now.cursor?.y === sy) await setAndWait(sx + 1, sy);
    await setAndWait(sx, sy);
    await this.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
  }

  /** Puts the cursor far from the pill: the point opposite it on the work area. */
  async cursorAway() {
    const b = await this.box();
    await this.cursorAt(960 - (b.left + b.width / 2), 760 - (b.top + b.height / 2));
  }

  async screenPointOfPill() {
    const w = await this.win();
    const b = await this.box();
    return { x: Math.round(w.position.x + (b.left + b.width / 2) * w.scale), y: Math.round(w.position.y + (b.top + b.height / 2) * w.scale) };
  }

  /** Drags the island with the simulated mouse from the pill to a screen point and lets go there. */
  async dragTo(x: number, y: number) {
    await this.settle();
    const start = await this.screenPointOfPill();
    const b = await this.box();
    const px = b.left + b.width / 2;
    const py = b.top + b.height / 2;
    await this.control.op('set_cursor', start);
    await this.page.mouse.move(px, py);
    await this.page.mouse.down();
    await this.control.op('set_buttons', { left: true });
    const begun = this.calls('island_drag_begin').length;
    await this.page.mouse.move(px + 6, py);
    await expect.poll(() => this.calls('island_drag_begin').length).toBe(begun + 1);
    await expect(this.pill()).toHaveAttribute('data-dragging', 'true');
    const from = (await this.win()).position;
    await this.control.op('set_cursor', { x, y });
    await expect.poll(async () => (await this.win()).position).not.toEqual(from);
    await this.control.op('set_buttons', { left: false });
    await this.page.mouse.up();
    await expect(this.pill()).toHaveAttribute('data-dragging', 'false', { timeout: 10_000 });
    await this.glided();
  }

  /** Waits until the window has glided to the origin of the last drop (the work area starts at 0, 0). */
  async glided() {
    const drops = this.received.filter((r) => r.event === 'island-placement').map((r) => r.payload as { dragging: boolean; area: { left: number; top: number } });
    const drop = drops.filter((d) => !d.dragging).at(-1)!;
    const w = await this.win();
    const want = { x: Math.round(-drop.area.left * w.scale) + 0, y: Math.round(-drop.area.top * w.scale) + 0 };
    await expect.poll(async () => (await this.win()).position, { timeout: 10_000 }).toEqual(want);
  }
}

async function open(page: Page, harness: OwnHarness): Promise<Island> {
  const control = await Control.open(harness.ready.control);
  const island = new Island(page, control);
  await page.goto(harness.pageUrl);
  await expect(island.pill()).toBeVisible();
  await expect.poll(() => island.calls('island_placement').length).toBe(1);
  await island.settle();
  return island;
}

test.describe('the island on one display at scale 1', () => {
  test.describe.configure({ mode: 'serial' });
  let harness: OwnHarness | null = null;
  test.beforeAll(async () => {
    harness = await launchHarness(monitor(1920, 1080, 1));
  });
  test.afterAll(async () => {
    await harness?.stop();
  });

  test('grows as the cursor nears, with 70 px to grow and 100 px to shrink again', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    const problems = await watchPage(page);
    const island = await open(page, harness!);
    expect(await island.box()).toEqual({ left: 375, top: 0, width: 210, height: 15 });
    await island.cursorAt(480, 15 + 71);
    expect(await island.mode()).toBe('rest');
    await island.cursorAt(480, 15 + 70);
    await expect(page.locator('main')).toHaveAttribute('data-mode', 'near');
    await island.settle();
    expect(await island.box()).toEqual({ left: 405, top: 0, width: 150, height: 58 });
    await island.cursorAt(480, 58 + 100);
    expect(await island.mode()).toBe('near');
    await island.cursorAt(480, 58 + 101);
    await expect(page.locator('main')).toHaveAttribute('data-mode', 'rest');
    expect(problems.pageErrors).toEqual([]);
  });

  test('a click opens the panel and focuses the window; Escape and blur close it', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    const island = await open(page, harness!);
    await island.cursorAway();
    await island.pill().click();
    await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
    await expect(page.getByRole('tab', { name: 'Today' })).toHaveAttribute('aria-selected', 'true');
    expect(island.calls('set_island_expanded').map((c) => c.args)).toEqual([{ expanded: true }]);
    await expect.poll(async () => (await island.win()).focused).toBe(true);
    await island.settle();
    expect(await island.box()).toEqual({ left: 70, top: 0, width: 820, height: 412 });

    await page.keyboard.press('Escape');
    await expect(page.locator('main')).toHaveAttribute('data-mode', 'rest');
    await expect.poll(() => island.calls('set_island_expanded').map((c) => c.args.expanded)).toEqual([true, false]);

    await island.pill().click();
    await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await expect(page.locator('main')).toHaveAttribute('data-mode', 'rest');
  });

  test('the lock screen closes the panel and hides the island; unlocked, it is back without the focus', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    const island = await open(page, harness!);
    await island.cursorAway();
    await island.pill().click();
    await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
    await expect.poll(async () => (await island.win()).focused).toBe(true);
    const before = await island.win();

    await island.control.op('session_lock', { locked: true });
    await expect(page.locator('main')).toHaveAttribute('data-mode', 'rest');
    await expect.poll(() => island.calls('set_island_expanded').map((c) => c.args.expanded)).toEqual([true, false]);
    expect((await island.win()).visible).toBe(false);

    await island.control.op('session_lock', { locked: false });
    await expect.poll(() => island.received.filter((r) => r.event === 'session-locked').map((r) => r.payload)).toEqual([
      { locked: true },
      { locked: false },
    ]);
    const after = await island.win();
    expect(after.visible).toBe(true);
    expect(after.focused).toBe(false);
    expect(after.position).toEqual(before.position);
    await island.pill().click();
    await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
  });

  test('a wheel sum of 8 px over the pill opens the panel', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    const island = await open(page, harness!);
    await island.cursorAway();
    const b = await island.box();
    await page.mouse.move(b.left + b.width / 2, b.top + b.height / 2);
    await page.mouse.wheel(0, 3);
    await page.mouse.wheel(0, 3);
    await page.mouse.wheel(0, 3);
    await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
    await page.keyboard.press('Escape');
    await expect(page.locator('main')).toHaveAttribute('data-mode', 'rest');
  });

  test('a press that moves 4 px is a click; 5 px starts the drag, and the drop docks at the nearest edge', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    const island = await open(page, harness!);
    await island.cursorAway();
    let b = await island.box();
    const cx = b.left + b.width / 2;
    const cy = b.top + b.height / 2;
    await island.control.op('set_cursor', await island.screenPointOfPill());

    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await island.control.op('set_buttons', { left: true });
    await page.mouse.move(cx + 4, cy);
    await page.mouse.up();
    await island.control.op('set_buttons', { left: false });
    await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
    expect(island.calls('island_drag_begin')).toEqual([]);
    await page.keyboard.press('Escape');
    // The simulated cursor rests on the pill, so it stays grown.
    await expect(page.locator('main')).toHaveAttribute('data-mode', 'near');
    await island.settle();

    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await island.control.op('set_buttons', { left: true });
    await page.mouse.move(cx + 3, cy + 4);
    await expect.poll(() => island.calls('island_drag_begin').length).toBe(1);
    const begin = island.calls('island_drag_begin')[0];
    await expect.poll(() => island.reply(begin.id)).toMatchObject({ ok: true, value: true });
    await expect(island.pill()).toHaveAttribute('data-dragging', 'true');
    await island.settle().catch(() => {});

    const from = (await island.win()).position;
    await island.control.op('set_cursor', { x: 1900, y: 500 });
    // The program follows the cursor on its own thread; let go once the window has moved.
    await expect.poll(async () => (await island.win()).position).not.toEqual(from);
    await island.control.op('set_buttons', { left: false });
    await page.mouse.up();
    await expect(island.pill()).toHaveAttribute('data-dragging', 'false', { timeout: 10_000 });
    await expect(island.pill()).toHaveAttribute('data-dock', 'right');
    expect(await island.mode()).not.toBe('expanded');
    await island.glided();
    await island.settle();
    b = await island.box();
    expect(b.left + b.width).toBe(960);
  });

  test('screenshots of the collapsed pill, the grown pill and the open panel at every dock', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    test.setTimeout(180_000);
    const island = await open(page, harness!);
    const targets: Array<[string, number, number]> = [
      ['top', 700, 0],
      ['top_right', 1919, 0],
      ['right', 1919, 500],
      ['bottom_right', 1919, 1039],
      ['bottom', 700, 1039],
      ['bottom_left', 0, 1039],
      ['left', 0, 500],
      ['top_left', 0, 0],
    ];
    for (const [dock, x, y] of targets) {
      await island.cursorAway();
      await island.dragTo(x, y);
      await expect(island.pill()).toHaveAttribute('data-dock', dock);
      await island.cursorAway();
      await expect(page.locator('main')).toHaveAttribute('data-mode', 'rest');
      await island.settle();
      await page.screenshot({ path: join(ARTIFACTS, `island-${dock}-rest.png`), omitBackground: true });

      const inside = await island.box();
      await island.cursorAt(inside.left + inside.width / 2, inside.top + inside.height / 2);
      await expect(page.locator('main')).toHaveAttribute('data-mode', 'near');
      await island.settle();
      await page.screenshot({ path: join(ARTIFACTS, `island-${dock}-near.png`), omitBackground: true });

      await island.pill().click();
      await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
      await island.settle();
      await page.screenshot({ path: join(ARTIFACTS, `island-${dock}-panel.png`), omitBackground: true });
      await page.keyboard.press('Escape');
      await expect(page.locator('main')).toHaveAttribute('data-mode', /rest|near/);
    }
  });
});

test.describe('the hit area at a pixel ratio of 1.5', () => {
  test.use({ deviceScaleFactor: 1.5 });
  let harness: OwnHarness | null = null;
  test.beforeAll(async () => {
    harness = await launchHarness(monitor(2880, 1800, 1.5));
  });
  test.afterAll(async () => {
    await harness?.stop();
  });

  test('the published rectangle is the pill on screen, and only it takes the mouse', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    const island = await open(page, harness!);
    expect(await page.evaluate(() => window.devicePixelRatio)).toBe(1.5);
    await island.cursorAway();
    await island.settle();
    const b = await island.box();
    const want = {
      x: Math.round(b.left * 1.5),
      y: Math.round(b.top * 1.5),
      width: Math.round(b.width * 1.5),
      height: Math.round(b.height * 1.5),
    };
    await expect.poll(() => island.calls('publish_hit_area').at(-1)?.args.rects).toEqual([want]);
    const last = island.calls('publish_hit_area').at(-1)!;
    await expect.poll(() => island.reply(last.id)?.ok).toBe(true);

    // The cursor on the pill: the window takes the mouse, and the grown pill is published in its turn.
    const w = await island.win();
    await island.control.op('set_cursor', { x: w.position.x + want.x + Math.round(want.width / 2), y: w.position.y + 5 });
    await expect.poll(async () => (await island.win()).ignore_cursor_events).toBe(false);
    await expect(page.locator('main')).toHaveAttribute('data-mode', 'near');
    await island.settle();
    const grown = await island.box();
    await expect
      .poll(() => island.calls('publish_hit_area').at(-1)?.args.rects)
      .toEqual([{ x: Math.round(grown.left * 1.5), y: 0, width: Math.round(grown.width * 1.5), height: Math.round(grown.height * 1.5) }]);
    await island.control.op('set_cursor', { x: w.position.x + want.x, y: w.position.y + 400 });
    await expect.poll(async () => (await island.win()).ignore_cursor_events).toBe(true);
  });
});
