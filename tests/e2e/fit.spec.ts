// Boxes that fit, at pixel ratios 1 and 1.5: every message of the pill is shown whole, the region
// bar's buttons take their own clicks beside the panel-size control, the tab bar keeps its place as
// the panel's width changes, the clipboard footer lies inside the panel, and the region toast says in
// this desktop's words that screen capture is unavailable, and is sent as shown beside the pill.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { Control } from './control';
import { ARTIFACTS, expect, launchHarness, test, watchPage, type OwnHarness } from './fixtures';

const RIGHT_CTRL = 0xa3;
const TABS = ['Controls', 'Today', 'Stats', 'Clipboard', 'Apps', 'Wallpaper', 'Voice', 'Power', 'Shortcuts', 'Settings'];

const monitor = (ratio: number) => ({
  monitors: [
    {
      name: 'A',
      bounds: { x: 0, y: 0, width: 1920 * ratio, height: 1080 * ratio },
      work_area: { x: 0, y: 0, width: 1920 * ratio, height: 1040 * ratio },
      scale: ratio,
    },
  ],
  primary: 0,
});

const pill = (page: Page) => page.locator('.island-pill');
const label = (page: Page) => page.locator('.island-pill .island-pill__label');
const tabBar = (page: Page) => page.getByRole('tablist').filter({ has: page.getByRole('tab', { name: 'Today' }) });

/** The pill has reached its shape, and `what` keeps its box from one frame to the next. */
async function settled(page: Page, what?: Locator) {
  await expect
    .poll(() =>
      pill(page).evaluate((el) => {
        const [l, t, w, h] = (el.getAttribute('data-shape') ?? '').split(',').map(Number);
        const r = el.getBoundingClientRect();
        return Math.max(Math.abs(r.left - l), Math.abs(r.top - t), Math.abs(r.width - w), Math.abs(r.height - h)) < 0.02;
      }),
    )
    .toBe(true);
  if (!what) return;
  await expect
    .poll(() =>
      what.evaluate(async (el) => {
        const frame = () => new Promise((done) => requestAnimationFrame(done));
        const a = JSON.stringify(el.getBoundingClientRect());
        await frame();
        return a === JSON.stringify(el.getBoundingClientRect());
      }),
    )
    .toBe(true);
}

/** Whether every line of the label's text lies inside the label and the label inside the pill. */
async function labelWhole(page: Page): Promise<string> {
  return label(page).evaluate((el) => {
    const pillBox = el.closest('.island-pill')!.getBoundingClientRect();
    const own = el.getBoundingClientRect();
    const range = document.createRange();
    range.selectNodeContents(el);
    const text = range.getBoundingClientRect();
    const within = (a: DOMRect, b: DOMRect) =>
      a.left >= b.left - 0.5 && a.top >= b.top - 0.5 && a.right <= b.right + 0.5 && a.bottom <= b.bottom + 0.5;
    if (el.scrollWidth > el.clientWidth + 0.5) return `cut at the side: ${el.scrollWidth} > ${el.clientWidth}`;
    if (el.scrollHeight > el.clientHeight + 0.5) return `cut below: ${el.scrollHeight} > ${el.clientHeight}`;
    if (!within(text, own)) return `text outside its box: ${JSON.stringify(text)} in ${JSON.stringify(own)}`;
    if (!within(own, pillBox)) return `label outside the pill: ${JSON.stringify(own)} in ${JSON.stringify(pillBox)}`;
    return 'whole';
  });
}

/** Records every text the region toast shows, so a short-lived one is seen whatever the timing. */
async function recordToasts(page: Page) {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { toastTexts: string[] }).toastTexts = seen;
    new MutationObserver(() => {
      const t = document.querySelector('.region-toast')?.textContent ?? '';
      if (t && seen[seen.length - 1] !== t) seen.push(t);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  return () => page.evaluate(() => (window as unknown as { toastTexts: string[] }).toastTexts);
}

/** Once the selection runs, draws a rectangle on the simulated screen and waits for the capture. */
async function selectRegion(control: Control, ipc: Control) {
  const phase = async () => (await ipc.call<{ phase: string }>('region_status')).phase;
  await expect.poll(phase).toBe('selecting');
  await control.op('region_script', {
    steps: [
      { kind: 'down', x: 100, y: 100 },
      { kind: 'move', x: 300, y: 100 },
      { kind: 'move', x: 300, y: 250 },
      { kind: 'up', x: 300, y: 250 },
    ],
  });
  await expect.poll(phase).toBe('ready');
}

for (const ratio of [1, 1.5]) {
  test.describe(`boxes that fit at a pixel ratio of ${ratio}`, () => {
    test.use({ deviceScaleFactor: ratio });
    let harness: OwnHarness | null = null;
    test.beforeAll(async () => {
      harness = await launchHarness(monitor(ratio));
    });
    test.afterAll(async () => {
      await harness?.stop();
    });

    test('every message of the pill is shown whole', async ({ page }) => {
      test.skip(!harness, 'BRIMVALE_HARNESS is not set');
      const problems = await watchPage(page);
      const control = await Control.open(harness!.ready.control);
      const ipc = await Control.open(harness!.ready.ipc);
      try {
        await page.goto(harness!.pageUrl);
        await expect(pill(page)).toBeVisible();
        await control.op('mic_set', { name: 'Test Mic', rate: 48_000, channels: 1, format: 'f32' });
        mkdirSync(join(ARTIFACTS, 'pill-messages'), { recursive: true });
        const seen: Array<[string, string]> = [];
        const check = async (text: string) => {
          await expect(label(page)).toHaveText(text);
          await settled(page, label(page));
          seen.push([text, await labelWhole(page)]);
          await page.screenshot({ path: join(ARTIFACTS, 'pill-messages', `${seen.length}@${ratio}x.png`), omitBackground: true });
        };

        // Push-to-talk without a key.
        await control.op('key_press', { vk: RIGHT_CTRL });
        await expect.poll(async () => (await control.op<{ recording: boolean }>('mic_state')).recording).toBe(true);
        await control.op('mic_feed', { samples: Array.from({ length: 48_000 }, (_, i) => 0.4 * Math.sin(i / 7)), paced: false });
        await expect.poll(async () => (await control.op<{ queued_frames: number }>('mic_state')).queued_frames).toBe(0);
        await control.op('key_release', { vk: RIGHT_CTRL });
        await check('Add your Gemini key in Settings to talk to Brimvale.');

        // A region made ready tells how to ask about it.
        await ipc.call('region_start', {});
        await selectRegion(control, ipc);
        await check('Hold Right Ctrl and ask about it');
        await ipc.call('region_cancel', {});
        // With the voice shortcut off, what to do first.
        await ipc.call('voice_set_enabled', { enabled: false });
        await ipc.call('region_start', {});
        await selectRegion(control, ipc);
        await check('Turn on the voice shortcut to ask about it');
        await ipc.call('region_cancel', {});
        await ipc.call('voice_set_enabled', { enabled: true });

        // A reminder whose title needs more than one line of the widest pill.
        const title =
          'Call the garage about the winter tyres, then pick up the parcel from the post office before it closes';
        const now = (await control.op<{ now_utc: number }>('clock_advance', { seconds: 0 })).now_utc;
        const at = new Date((Math.floor(now / 60) + 2) * 60 * 1000);
        const two = (n: number) => String(n).padStart(2, '0');
        await ipc.call('tasks_add', {
          input: {
            title,
            action_kind: 'reminder',
            action_payload: '',
            recurrence: 'none',
            time: `${two(at.getHours())}:${two(at.getMinutes())}`,
            date: `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`,
            missed_policy: 'skip',
          },
        });
        await control.op('clock_advance', { seconds: at.getTime() / 1000 + 1 - now });
        await check(title);
        expect(await label(page).evaluate((el) => el.getBoundingClientRect().height)).toBeGreaterThan(20);

        expect(seen.filter(([, v]) => v !== 'whole')).toEqual([]);
        expect(problems.pageErrors).toEqual([]);
      } finally {
        ipc.close();
        control.close();
      }
    });

    test('the panel: the tab bar keeps its place, the region bar takes its clicks, the clipboard footer is inside', async ({
      page,
    }) => {
      test.skip(!harness, 'BRIMVALE_HARNESS is not set');
      test.setTimeout(120_000);
      const control = await Control.open(harness!.ready.control);
      const ipc = await Control.open(harness!.ready.ipc);
      try {
        await page.goto(harness!.pageUrl);
        await pill(page).click();
        await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');

        // The tab bar on every tab, at the same place.
        const places = new Map<string, number>();
        for (const name of TABS) {
          await tabBar(page).getByRole('tab', { name, exact: true }).click();
          await expect(page.getByRole('tabpanel', { name })).toBeVisible();
          await settled(page, tabBar(page));
          places.set(name, Math.round((await tabBar(page).boundingBox())!.x * 100) / 100);
        }
        // The same place to the half pixel: a layout may land a hundredth of a pixel apart.
        const xs = [...places.values()];
        expect(Math.max(...xs) - Math.min(...xs), JSON.stringify([...places])).toBeLessThan(0.5);

        // The clipboard footer, whole inside the tab and the panel.
        await tabBar(page).getByRole('tab', { name: 'Clipboard', exact: true }).click();
        const footer = page.getByText('↑↓ Move · Tab Filter');
        await settled(page, footer);
        const f = (await footer.boundingBox())!;
        const tab = (await page.getByRole('tabpanel', { name: 'Clipboard' }).boundingBox())!;
        const shape = (await pill(page).boundingBox())!;
        for (const [name, outer] of [
          ['tab', tab],
          ['panel', shape],
        ] as const) {
          expect(f.y, `footer top inside the ${name}`).toBeGreaterThanOrEqual(outer.y);
          expect(f.y + f.height, `footer bottom inside the ${name}`).toBeLessThanOrEqual(outer.y + outer.height + 0.5);
        }
        expect(await page.getByRole('tabpanel', { name: 'Clipboard' }).evaluate((el) => el.scrollHeight <= el.clientHeight)).toBe(true);

        // A region made ready: Preview and Clear take their own clicks, with the pointer over the panel.
        await tabBar(page).getByRole('tab', { name: 'Today', exact: true }).click();
        await page.getByRole('button', { name: 'Select screen region' }).click();
        await selectRegion(control, ipc);
        const previewButton = page.getByRole('button', { name: 'Preview', exact: true });
        const clear = page.getByRole('button', { name: 'Clear', exact: true });
        await expect(previewButton).toBeVisible();
        await settled(page, clear);
        const percent = page.getByRole('group', { name: 'Panel size' }).getByRole('button').nth(1);
        const before = await percent.textContent();
        for (const [name, button] of [
          ['Preview', previewButton],
          ['Clear', clear],
        ] as const) {
          const b = (await button.boundingBox())!;
          await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
          const top = await button.evaluate((el) => {
            const r = el.getBoundingClientRect();
            const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
            return hit !== null && el.contains(hit);
          });
          expect(top, `${name} is on top at its middle`).toBe(true);
        }
        await previewButton.click();
        await expect(page.getByRole('img', { name: 'Selected screen region' })).toBeVisible();
        expect(await percent.textContent()).toBe(before);
        await clear.click();
        await expect(clear).toHaveCount(0);
        expect(await percent.textContent()).toBe(before);
      } finally {
        ipc.close();
        control.close();
      }
    });

    test('the region toast says in this desktop\'s words that screen capture is unavailable', async ({ page }) => {
      test.skip(!harness, 'BRIMVALE_HARNESS is not set');
      const control = await Control.open(harness!.ready.control);
      const ipc = await Control.open(harness!.ready.ipc);
      try {
        // What the page sends as only shown: a window cut to the island (no compositor) shows the toast.
        const shown: Array<Array<{ width: number; height: number }>> = [];
        page.on('websocket', (ws) =>
          ws.on('framesent', (f) => {
            try {
              const m = JSON.parse(String(f.payload)) as { cmd?: string; args?: { shown?: Array<{ width: number; height: number }> } };
              if (m.cmd === 'publish_hit_area') shown.push(m.args?.shown ?? []);
            } catch {
              // not a command frame
            }
          }),
        );
        await page.goto(harness!.pageUrl);
        await expect(pill(page)).toBeVisible();
        const toasts = await recordToasts(page);
        await control.op('region_screen', { overlay_fails: true });
        await ipc.call('region_start', {});
        await expect.poll(toasts).toContain('Screen capture is unavailable');
        expect((await toasts()).filter((t) => t.includes('Windows'))).toEqual([]);
        await expect.poll(() => shown.some((list) => list.some((r) => Math.abs(r.width - 420 * ratio) <= 1))).toBe(true);
        // And once it has gone, nothing is shown beside the pill any more.
        await expect.poll(() => shown.at(-1)).toEqual([]);
      } finally {
        await control.op('region_screen', { overlay_fails: false });
        ipc.close();
        control.close();
      }
    });
  });
}
