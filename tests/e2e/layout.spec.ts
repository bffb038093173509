// The open panel as people see it, at pixel ratios 1 and 1.5 with the faces installed on this system:
// the head never collides, each tab gets its whole size, a picture never pushes the clipboard panel's
// buttons out, the settings popover is one rounded card, and the pill meets its fillets without a seam.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { Control } from './control';
import { ARTIFACTS, expect, launchHarness, test, type OwnHarness } from './fixtures';
import { decodePng, pixelAt, stripedPng } from './pixels';

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

// Each tab's own area at panel scale 1; the panel adds the head and the foot.
const TABS: Array<[string, number, number]> = [
  ['Controls', 760, 318],
  ['Today', 820, 340],
  ['Stats', 780, 360],
  ['Clipboard', 860, 360],
  ['Apps', 680, 340],
  ['Wallpaper', 880, 310],
  ['Voice', 680, 330],
  ['Power', 680, 118],
  ['Shortcuts', 820, 352],
  ['Settings', 780, 408],
];

// The tabs laid out to their area: their lists scroll inside them, the tab itself never does.
const FIXED_TABS = ['Controls', 'Power', 'Voice', 'Shortcuts'];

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

const overlaps = (a: Box, b: Box) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

const inside = (a: Box, outer: Box) =>
  a.x >= outer.x - 0.01 &&
  a.y >= outer.y - 0.01 &&
  a.x + a.width <= outer.x + outer.width + 0.01 &&
  a.y + a.height <= outer.y + outer.height + 0.01;

async function box(l: Locator): Promise<Box> {
  const b = await l.boundingBox();
  if (!b) throw new Error(`no box for ${l}`);
  return b;
}

const pill = (page: Page) => page.locator('.island-pill');

/** Waits until the pill has reached its shape and the box of `what` has stopped moving. */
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
  let last = '';
  await expect
    .poll(async () => {
      const now = JSON.stringify(await what.boundingBox());
      const same = now === last;
      last = now;
      return same;
    })
    .toBe(true);
}

async function openPanel(page: Page, harness: OwnHarness) {
  await page.goto(harness.pageUrl);
  await expect(pill(page)).toBeVisible();
  await pill(page).click();
  await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
  await settled(page);
}

const tabBar = (page: Page) => page.getByRole('tablist').filter({ has: page.getByRole('tab', { name: 'Today' }) });

async function showTab(page: Page, label: string) {
  await tabBar(page).getByRole('tab', { name: label, exact: true }).click();
  const panel = page.getByRole('tabpanel', { name: label });
  await expect(panel).toBeVisible();
  await settled(page, panel);
  return panel;
}

for (const ratio of [1, 1.5]) {
  test.describe(`the open panel at a pixel ratio of ${ratio}`, () => {
    test.use({ deviceScaleFactor: ratio });
    let harness: OwnHarness | null = null;
    test.beforeAll(async () => {
      harness = await launchHarness(monitor(ratio));
    });
    test.afterAll(async () => {
      await harness?.stop();
    });

    test('on every tab the head keeps clear of the mascot and the collapse button, and the tab gets its whole size', async ({
      page,
    }) => {
      test.skip(!harness, 'BRIMVALE_HARNESS is not set');
      test.setTimeout(120_000);
      mkdirSync(join(ARTIFACTS, 'tabs'), { recursive: true });
      await openPanel(page, harness!);
      const problems: string[] = [];
      for (const [label, width, height] of TABS) {
        const panel = await showTab(page, label);
        const bar = await box(tabBar(page));
        const mascot = await box(page.getByRole('img', { name: /^Filo is / }).first());
        const collapse = await box(page.getByRole('button', { name: 'Collapse island' }));
        const shape = await box(pill(page));
        if (overlaps(bar, mascot)) problems.push(`${label}: the tab bar runs under the mascot`);
        if (overlaps(bar, collapse)) problems.push(`${label}: the tab bar runs under the collapse button`);
        if (!inside(bar, shape)) problems.push(`${label}: the tab bar leaves the panel`);
        const area = await box(panel);
        if (Math.abs(area.width - width) > 0.5 || Math.abs(area.height - height) > 0.5) {
          problems.push(`${label}: the tab area is ${area.width} × ${area.height}, not ${width} × ${height}`);
        }
        await page.screenshot({ path: join(ARTIFACTS, 'tabs', `${label.toLowerCase()}@${ratio}x.png`), omitBackground: true });
      }
      expect(problems).toEqual([]);
    });

    test('the fixed-layout tabs show their whole default content without scrolling', async ({ page }) => {
      test.skip(!harness, 'BRIMVALE_HARNESS is not set');
      await openPanel(page, harness!);
      // The tab and every scroller inside it: a view may scroll in a box of its own.
      const overflow = (panel: Locator) =>
        panel.evaluate((tab) =>
          Math.max(
            ...[tab, ...Array.from(tab.querySelectorAll('*'))]
              .filter((el) => el === tab || /auto|scroll/.test(getComputedStyle(el).overflowY + getComputedStyle(el).overflowX))
              .map((el) => Math.max(el.scrollHeight - el.clientHeight, el.scrollWidth - el.clientWidth)),
          ),
        );
      const problems: string[] = [];
      for (const label of FIXED_TABS) {
        const panel = await showTab(page, label);
        const over = await overflow(panel);
        if (over > 0) problems.push(`${label}: ${over} px more than the tab shows`);
      }
      // The power confirmation and the status line after an action fit the short tab too.
      const power = await showTab(page, 'Power');
      await power.getByRole('button', { name: 'Restart', exact: true }).click();
      const card = power.getByRole('alertdialog');
      await expect(card).toBeVisible();
      await settled(page, card);
      if ((await overflow(power)) > 0) problems.push('Power: the confirmation card does not fit');
      if (!inside(await box(card.getByRole('button', { name: 'Cancel' })), await box(power))) problems.push('Power: Cancel is out of view');
      await card.getByRole('button', { name: 'Cancel' }).click();
      await expect(card).toHaveCount(0);
      expect(problems).toEqual([]);
    });

    test('a wider face tightens the tab bar, and one wider still shrinks it, on the narrow tabs', async ({ page }) => {
      test.skip(!harness, 'BRIMVALE_HARNESS is not set');
      await openPanel(page, harness!);
      const problems: string[] = [];
      for (const css of [
        '* { font-family: "DejaVu Sans" !important; }',
        '* { font-family: "DejaVu Sans" !important; } [role="tab"] { letter-spacing: 0.12em; }',
      ]) {
        const style = await page.addStyleTag({ content: css });
        for (const label of ['Apps', 'Voice', 'Power']) {
          await showTab(page, label);
          await settled(page, tabBar(page));
          const bar = await box(tabBar(page));
          if (overlaps(bar, await box(page.getByRole('img', { name: /^Filo is / }).first()))) problems.push(`${css} ${label}: mascot`);
          if (overlaps(bar, await box(page.getByRole('button', { name: 'Collapse island' })))) problems.push(`${css} ${label}: collapse`);
        }
        await style.evaluate((el) => (el as Element).remove());
      }
      expect(problems).toEqual([]);
    });

    test('a tall or a wide picture keeps the clipboard details and buttons inside the panel', async ({ page }) => {
      test.skip(!harness, 'BRIMVALE_HARNESS is not set');
      const control = await Control.open(harness!.ready.control);
      try {
        await openPanel(page, harness!);
        const tab = await showTab(page, 'Clipboard');
        const list = page.getByRole('listbox', { name: 'Clipboard history' });
        for (const [w, h] of [
          [200, 800],
          [800, 200],
        ]) {
          const before = await list.getByRole('option').count();
          await control.op('clipboard_copy_as_app', { formats: [{ kind: 'png', base64: await stripedPng(page, w, h) }] });
          await expect(list.getByRole('option')).toHaveCount(before + 1);
          await list.getByRole('option').first().click();
          await expect(page.getByText(`${w} × ${h} ·`)).toBeVisible();
          const picture = page.getByRole('img', { name: 'Copied picture' });
          await expect.poll(() => picture.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0)).toBe(true);
          await settled(page, picture);

          const shape = await box(pill(page));
          const foot = await box(page.locator('footer.region-bar'));
          const pane = await box(page.locator('.clip-detail'));
          const where = `${w} × ${h}`;
          for (const [name, l] of [
            ['Copy', page.getByRole('button', { name: 'Copy', exact: true })],
            ['Delete', page.getByRole('button', { name: 'Delete', exact: true })],
            ['Type', page.getByText('Type', { exact: true })],
            ['Copied', page.getByText('Copied', { exact: true })],
          ] as const) {
            const b = await box(l);
            expect(inside(b, shape), `${where}: ${name} inside the panel`).toBe(true);
            expect(b.y + b.height, `${where}: ${name} above the foot`).toBeLessThanOrEqual(foot.y);
            expect(inside(b, pane), `${where}: ${name} inside the detail pane`).toBe(true);
          }
          // The picture scales down into the pane, and the tab area itself does not scroll.
          expect(inside(await box(picture), pane), `${where}: the picture inside the pane`).toBe(true);
          expect(await tab.evaluate((el) => el.scrollHeight <= el.clientHeight && el.scrollWidth <= el.clientWidth)).toBe(true);
          await page.screenshot({ path: join(ARTIFACTS, `clipboard-picture-${w}x${h}@${ratio}x.png`), omitBackground: true });
        }
      } finally {
        control.close();
      }
    });

    test('the clipboard settings popover is painted on its rounded card, opaque above the pane', async ({ page }) => {
      test.skip(!harness, 'BRIMVALE_HARNESS is not set');
      const control = await Control.open(harness!.ready.control);
      try {
        await openPanel(page, harness!);
        await showTab(page, 'Clipboard');
        await control.op('clipboard_copy_as_app', { formats: [{ kind: 'text', text: 'a note under the popover '.repeat(20) }] });
        await expect(page.getByRole('listbox', { name: 'Clipboard history' }).getByRole('option').first()).toBeVisible();
        await page.getByRole('button', { name: 'Clipboard settings' }).click();
        const dialog = page.getByRole('dialog', { name: 'Clipboard settings' });
        await expect(dialog).toBeVisible();
        await page.getByRole('button', { name: 'Clear history' }).click();
        await settled(page, dialog);

        const card = await box(dialog);
        expect(card.width).toBeCloseTo(290, 0);
        const style = await dialog.evaluate((el) => {
          const s = getComputedStyle(el);
          return { radius: s.borderTopLeftRadius, background: s.backgroundColor };
        });
        expect(style).toEqual({ radius: '22px', background: 'rgb(28, 28, 30)' });

        // Pixels: the card's own colour reaches into its padding next to the edges, and its corner is round.
        await page.mouse.move(1, 759);
        const shot = await decodePng(page, await page.screenshot({ clip: card, omitBackground: true }));
        const at = (x: number, y: number) => pixelAt(shot, Math.round(x * ratio), Math.round(y * ratio));
        const isCard = (p: number[]) => Math.abs(p[0] - 28) <= 3 && Math.abs(p[1] - 28) <= 3 && Math.abs(p[2] - 30) <= 3 && p[3] > 250;
        const edges: Array<[number, number]> = [
          [6, card.height / 2],
          [card.width - 7, card.height / 2],
          [card.width / 2, 6],
          [card.width / 2, card.height - 7],
          [10, 10],
        ];
        for (const [x, y] of edges) expect(isCard(at(x, y)), `card colour at ${x}, ${y}: ${at(x, y)}`).toBe(true);
        expect(isCard(at(1, 1)), 'the corner is rounded').toBe(false);

        // The popover's Delete is its own, on top, and not stacked over the pane's Delete.
        const danger = dialog.getByRole('button', { name: 'Delete' });
        const paneDelete = page.locator('.clip-detail').getByRole('button', { name: 'Delete' });
        const d = await box(danger);
        expect(overlaps(d, await box(paneDelete))).toBe(false);
        const top = await page.evaluate(
          ([x, y]) => document.elementFromPoint(x, y)?.closest('[role="dialog"]') !== null,
          [d.x + d.width / 2, d.y + d.height / 2],
        );
        expect(top).toBe(true);
        await page.screenshot({ path: join(ARTIFACTS, `clipboard-settings@${ratio}x.png`), omitBackground: true });
      } finally {
        control.close();
      }
    });

    test('the panel-size capsule and its blurred backdrop are there only while the pointer is over the panel', async ({
      page,
    }) => {
      test.skip(!harness, 'BRIMVALE_HARNESS is not set');
      await openPanel(page, harness!);
      const capsule = page.getByRole('group', { name: 'Panel size' });
      const shell = await box(page.locator('.island-shell'));
      for (let round = 0; round < 2; round++) {
        await page.mouse.move(shell.x + shell.width / 2, shell.y + shell.height / 2);
        await expect(capsule).toHaveCSS('opacity', '1');
        await expect(capsule).toHaveCSS('backdrop-filter', 'blur(12px)');
        await page.mouse.move(shell.x + shell.width / 2, shell.y + shell.height + 40);
        await expect(capsule).toHaveCSS('opacity', '0');
        await expect(capsule).toHaveCSS('backdrop-filter', 'none');
      }
    });

    test('the panel-size capsule keeps 12 px from the right and 8 px from the bottom, on top, scaled with the panel', async ({
      page,
    }) => {
      test.skip(!harness, 'BRIMVALE_HARNESS is not set');
      await openPanel(page, harness!);
      const capsule = page.getByRole('group', { name: 'Panel size' });
      const place = async () => {
        await settled(page, capsule);
        const s = await box(page.locator('.island-shell'));
        const c = await box(capsule);
        const onTop = await capsule.evaluate((el) => {
          const r = el.getBoundingClientRect();
          const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
          return hit !== null && el.contains(hit);
        });
        return { right: s.x + s.width - (c.x + c.width), bottom: s.y + s.height - (c.y + c.height), width: c.width, height: c.height, onTop };
      };
      const shell = await box(page.locator('.island-shell'));
      await page.mouse.move(shell.x + shell.width / 2, shell.y + shell.height / 2);
      await expect(capsule).toHaveCSS('opacity', '1');
      const at1 = await place();
      expect(at1.right).toBeCloseTo(12, 0);
      expect(at1.bottom).toBeCloseTo(8, 0);
      expect(at1.onTop).toBe(true);
      try {
        await page.keyboard.press('Control+=');
        await expect(capsule).toContainText('105%');
        const bigger = await place();
        expect(bigger.right).toBeCloseTo(12 * 1.05, 0);
        expect(bigger.bottom).toBeCloseTo(8 * 1.05, 0);
        expect(bigger.width / at1.width).toBeCloseTo(1.05, 2);
        expect(bigger.height / at1.height).toBeCloseTo(1.05, 2);
        expect(bigger.onTop).toBe(true);
      } finally {
        await page.keyboard.press('Control+0');
        await expect(capsule).toContainText('100%');
      }
    });
  });
}

test.describe('the pill at a pixel ratio of 1.5', () => {
  test.use({ deviceScaleFactor: 1.5 });
  let harness: OwnHarness | null = null;
  test.beforeAll(async () => {
    harness = await launchHarness(monitor(1.5));
  });
  test.afterAll(async () => {
    await harness?.stop();
  });

  test('meets its fillets without a seam, at rest and near', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    const control = await Control.open(harness!.ready.control);
    try {
      await page.goto(harness!.pageUrl);
      await expect(pill(page)).toBeVisible();
      const win = await control.op<{ position: { x: number; y: number } }>('window_state');
      const seams: string[] = [];
      for (const [mode, cursor, flare] of [
        ['rest', { x: win.position.x + 1400, y: win.position.y + 1000 }, 10],
        ['near', { x: win.position.x + 720, y: win.position.y + 10 }, 17],
      ] as const) {
        await control.op('set_cursor', cursor);
        await expect(page.locator('main')).toHaveAttribute('data-mode', mode);
        await settled(page);
        await page.mouse.move(1, 759);
        const b = await box(pill(page));
        const strip = await decodePng(page, await page.screenshot({ clip: { x: 0, y: 0, width: 960, height: 20 }, omitBackground: true }));
        // Every device pixel from one page pixel outside the pill's side to one inside it, near the edge
        // of the screen where the fillet is solid, must be the pill's own black.
        for (const edge of [b.x, b.x + b.width]) {
          for (let x = Math.ceil((edge - 1) * 1.5); x < Math.floor((edge + 1) * 1.5); x++) {
            for (let y = 0; y < Math.floor(flare * 0.3 * 1.5); y++) {
              const p = pixelAt(strip, x, y);
              if (p[0] + p[1] + p[2] > 0 || p[3] < 255) seams.push(`${mode}: device pixel ${x}, ${y} is ${p}`);
            }
          }
        }
        await page.screenshot({ path: join(ARTIFACTS, `pill-${mode}@1.5x.png`), omitBackground: true });
      }
      expect(seams.slice(0, 12)).toEqual([]);
    } finally {
      control.close();
    }
  });
});
