// The clipboard panel against the loopback harness: copies made by another application show up in the
// history, and the panel searches, pins, copies back, deletes and clears them.
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { Control } from './control';
import { ARTIFACTS, expect, launchHarness, test, watchPage, type OwnHarness } from './fixtures';

const screen = {
  monitors: [{ name: 'A', bounds: { x: 0, y: 0, width: 1920, height: 1080 }, work_area: { x: 0, y: 0, width: 1920, height: 1040 }, scale: 1 }],
  primary: 0,
};

interface Placed {
  id: number;
  text?: string;
}

async function openClipboard(page: Page) {
  await page.locator('.island-pill').click();
  await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
  await page.getByRole('tab', { name: 'Clipboard' }).click();
  await expect(page.getByRole('listbox', { name: 'Clipboard history' })).toBeVisible();
}

test.describe('the clipboard panel', () => {
  let harness: OwnHarness | null = null;
  test.beforeAll(async () => {
    harness = await launchHarness(screen);
  });
  test.afterAll(async () => {
    await harness?.stop();
  });

  test('lists copies from other apps, searches, pins, copies back, deletes and clears', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    const problems = await watchPage(page);
    const control = await Control.open(harness!.ready.control);
    try {
      await page.goto(harness!.pageUrl);
      await openClipboard(page);

      const list = page.getByRole('listbox', { name: 'Clipboard history' });
      const option = (text: string) => list.getByRole('option').filter({ hasText: text });
      for (const text of ['alpha note', 'https://example.com/beta', 'gamma note']) {
        await control.op('clipboard_copy_as_app', { formats: [{ kind: 'text', text }] });
        await expect(option(text)).toHaveCount(1);
      }
      await expect(list.getByRole('option')).toHaveCount(3);
      // The newest comes first, and a link is text only.
      await expect(list.getByRole('option').first()).toContainText('gamma note');
      await expect(page.getByRole('link')).toHaveCount(0);

      const search = page.getByRole('textbox', { name: 'Search clipboard' });
      await search.fill('NOTE');
      await expect(list.getByRole('option')).toHaveCount(2);
      await search.fill('');
      await expect(list.getByRole('option')).toHaveCount(3);

      await option('alpha note').click();
      await page.getByRole('button', { name: 'Pin', exact: true }).click();
      await expect(list.getByRole('group', { name: 'Pinned' }).getByRole('option')).toHaveText([/alpha note/]);
      await expect(page.getByRole('button', { name: 'Unpin' })).toBeVisible();

      await option('https://example.com/beta').click();
      await page.keyboard.press('Delete');
      await expect(list.getByRole('option')).toHaveCount(2);
      await expect(option('https://example.com/beta')).toHaveCount(0);

      await option('gamma note').click();
      await page.screenshot({ path: join(ARTIFACTS, 'clipboard-panel.png') });
      await page.getByRole('button', { name: 'Copy', exact: true }).click();
      await expect(page.getByText('Copied. Press Ctrl+V where you want it.')).toBeVisible();
      await expect
        .poll(async () => (await control.op<Placed[]>('clipboard_contents')).map((p) => p.text).filter(Boolean))
        .toContain('gamma note');
      await expect(page.locator('main')).not.toHaveAttribute('data-mode', 'expanded');

      await openClipboard(page);
      await page.getByRole('button', { name: 'Clipboard settings' }).click();
      await page.getByRole('button', { name: 'Clear everything' }).click();
      await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
      await expect(page.getByText('Nothing copied yet. Copy some text and it will show up here.')).toBeVisible();

      expect(problems.pageErrors).toEqual([]);
      expect(await problems.violations()).toEqual([]);
    } finally {
      control.close();
    }
  });
});
