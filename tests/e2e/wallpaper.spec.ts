// The Wallpaper panel against the harness's simulated picture folders: the shipped pictures with the
// current one marked, their previews, setting another one, the user's pictures, and a refusal.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { Control } from './control';
import { ARTIFACTS, expect, launchHarness, test, watchPage, type OwnHarness } from './fixtures';
import { stripedPng } from './pixels';

interface WallpaperState {
  current: string | null;
  applied: string[];
}

async function openWallpaper(page: Page) {
  await page.locator('.island-pill').click();
  await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
  await page.getByRole('tab', { name: 'Wallpaper' }).click();
}

test.describe('the wallpaper panel', () => {
  let harness: OwnHarness | null = null;
  let folder = '';
  test.beforeAll(async () => {
    folder = mkdtempSync(join(tmpdir(), 'brimvale-e2e-wallpaper-'));
    harness = await launchHarness();
  });
  test.afterAll(async () => {
    await harness?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  test('marks the current picture, previews them, sets another and shows a refusal', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    const problems = await watchPage(page);
    const control = await Control.open(harness!.ready.control);
    try {
      const png = Buffer.from(await stripedPng(page, 320, 200), 'base64');
      const system = join(folder, 'system');
      const pictures = join(folder, 'pictures');
      mkdirSync(system);
      mkdirSync(pictures);
      for (const name of ['Bloom', 'Dunes']) writeFileSync(join(system, `${name}.png`), png);
      writeFileSync(join(pictures, 'Holiday.png'), png);
      await control.op('wallpaper_set', { system: [system], pictures: [pictures], current: join(system, 'Dunes.png') });

      await page.goto(harness!.pageUrl);
      await openWallpaper(page);
      const panel = page.getByRole('tabpanel', { name: 'Wallpaper' });
      const tile = (name: string) => panel.getByRole('button', { name: `Set ${name} as wallpaper` });

      await expect(panel.getByText('2 pictures')).toBeVisible();
      await expect(panel.getByRole('tab', { name: 'System backgrounds' })).toHaveAttribute('aria-selected', 'true');
      await expect(tile('Dunes')).toHaveAttribute('aria-pressed', 'true');
      await expect(tile('Bloom')).toHaveAttribute('aria-pressed', 'false');
      for (const name of ['Bloom', 'Dunes']) {
        await expect(tile(name).locator('img')).toHaveAttribute('src', /^data:image\/jpeg;base64,/);
      }

      // The selected tile's 2 px ring lies whole inside the scrolling strip, which would clip it.
      const ringClipped = await tile('Dunes').evaluate((el) => {
        const strip = el.parentElement!.getBoundingClientRect();
        const t = el.getBoundingClientRect();
        const ring = 2;
        return [t.top - ring < strip.top, t.left - ring < strip.left, t.bottom + ring > strip.bottom];
      });
      expect(ringClipped).toEqual([false, false, false]);
      await page.screenshot({ path: join(ARTIFACTS, 'wallpaper.png') });
      await tile('Bloom').click();
      await expect(tile('Bloom')).toHaveAttribute('aria-pressed', 'true');
      await expect(tile('Dunes')).toHaveAttribute('aria-pressed', 'false');
      await expect
        .poll(async () => (await control.op<WallpaperState>('wallpaper_state')).current)
        .toBe(join(system, 'Bloom.png'));

      await panel.getByRole('tab', { name: 'My pictures' }).click();
      await expect(panel.getByText('1 picture', { exact: true })).toBeVisible();
      await expect(tile('Holiday').locator('img')).toHaveAttribute('src', /^data:image\/jpeg;base64,/);
      await expect(tile('Holiday')).toHaveAttribute('aria-pressed', 'false');

      await control.op('wallpaper_set', { system: [system], pictures: [pictures], current: join(system, 'Bloom.png'), failing: true });
      await tile('Holiday').click();
      await expect(panel.getByText('could not change the wallpaper')).toBeVisible();
      await expect(tile('Holiday')).toHaveAttribute('aria-pressed', 'false');

      // A folder with no pictures.
      await control.op('wallpaper_set', { system: [], pictures: [join(folder, 'none')] });
      await panel.getByRole('tab', { name: 'System backgrounds' }).click();
      await expect(panel.getByText('No wallpapers found.')).toBeVisible();
      await expect(panel.getByText('0 pictures')).toBeVisible();

      expect(problems.pageErrors).toEqual([]);
      expect(await problems.violations()).toEqual([]);
    } finally {
      control.close();
    }
  });
});
