// The Apps panel against the loopback harness: the simulated apps folder is searched, an app is
// pinned and launched through the shell opener, and a snippet is saved and copied.
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { Control } from './control';
import { ARTIFACTS, expect, launchHarness, test, watchPage, type OwnHarness } from './fixtures';

const screen = {
  monitors: [{ name: 'A', bounds: { x: 0, y: 0, width: 1920, height: 1080 }, work_area: { x: 0, y: 0, width: 1920, height: 1040 }, scale: 1 }],
  primary: 0,
};

interface Opened {
  target: string;
  accepted: boolean;
}
interface Placed {
  text?: string;
}

async function openApps(page: Page) {
  await page.locator('.island-pill').click();
  await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
  await page.getByRole('tab', { name: 'Apps' }).click();
  await expect(page.getByRole('listbox', { name: 'Results' })).toBeVisible();
}

test.describe('the apps panel', () => {
  let harness: OwnHarness | null = null;
  test.beforeAll(async () => {
    harness = await launchHarness(screen);
  });
  test.afterAll(async () => {
    await harness?.stop();
  });

  test('searches, pins and launches apps, and saves and copies a snippet', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    const problems = await watchPage(page);
    const control = await Control.open(harness!.ready.control);
    try {
      await page.goto(harness!.pageUrl);
      await openApps(page);
      const list = page.getByRole('listbox', { name: 'Results' });
      const allApps = list.getByRole('group', { name: 'All apps' });
      await expect(allApps.getByRole('option')).toHaveCount(5);
      await expect(page.getByRole('textbox', { name: 'Search apps and snippets' })).toHaveAttribute(
        'placeholder',
        'Search 5 apps and snippets…',
      );
      // The simulated apps have drawn icons.
      await expect(allApps.locator('img')).toHaveCount(5);

      // Right-click pins.
      await allApps.getByRole('option').filter({ hasText: 'Photos' }).getByTitle('Photos · right-click to pin').click({ button: 'right' });
      await expect(page.getByText('Pinned Photos')).toBeVisible();
      await expect(list.getByRole('group', { name: 'Pinned' }).getByRole('option')).toHaveText([/Photos/]);

      const search = page.getByRole('textbox', { name: 'Search apps and snippets' });
      await search.fill('not');
      await expect(list.getByRole('group', { name: 'Apps' }).getByRole('option')).toHaveText([/Notes/]);
      await expect(list.getByRole('group', { name: 'Pinned' })).toHaveCount(0);
      await page.screenshot({ path: join(ARTIFACTS, 'apps-panel.png') });
      await page.keyboard.press('Enter');
      await expect(page.locator('main')).not.toHaveAttribute('data-mode', 'expanded');
      await expect
        .poll(async () => (await control.op<Opened[]>('opener_log')).map((o) => o.target))
        .toEqual(['shell:AppsFolder\\Sample.Notes!App']);

      // The launch shows under Recent.
      await openApps(page);
      await expect(list.getByRole('group', { name: 'Recent' }).getByRole('option')).toHaveText([/Notes/]);

      await page.getByRole('button', { name: 'Snippet', exact: false }).click();
      await page.getByRole('textbox', { name: 'Snippet name' }).fill('Signature');
      await page.getByRole('textbox', { name: 'Snippet text' }).fill('Best wishes,\nAda');
      await page.getByRole('button', { name: 'Save' }).click();
      const snippets = list.getByRole('group', { name: 'Snippets' });
      await expect(snippets.getByRole('option')).toHaveText([/Signature/]);

      await search.fill('wishes');
      await expect(snippets.getByRole('option')).toHaveCount(1);
      await expect(page.getByText('↵ Copy snippet', { exact: false })).toBeVisible();
      // The copied note shows for 650 ms before the island collapses: too short to wait for here.
      await page.keyboard.press('Enter');
      await expect
        .poll(async () => (await control.op<Placed[]>('clipboard_contents')).map((p) => p.text).filter(Boolean))
        .toContain('Best wishes,\nAda');
      await expect(page.locator('main')).not.toHaveAttribute('data-mode', 'expanded');

      expect(problems.pageErrors).toEqual([]);
      expect(await problems.violations()).toEqual([]);
    } finally {
      control.close();
    }
  });
});
