// The Power panel against the harness: the lock happens at once, the other actions wait for a second
// click on the confirmation card (recorded by the simulated machine, never carried out), a cancelled
// or lapsed confirmation does nothing, and a failing action shows its text.
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { Control } from './control';
import { ARTIFACTS, expect, launchHarness, test, watchPage, type OwnHarness } from './fixtures';

async function openPower(page: Page) {
  await page.locator('.island-pill').click();
  await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
  await page.getByRole('tab', { name: 'Power' }).click();
}

test.describe('the power panel', () => {
  let harness: OwnHarness | null = null;
  test.beforeAll(async () => {
    harness = await launchHarness();
  });
  test.afterAll(async () => {
    await harness?.stop();
  });

  test('locks, confirms, cancels, lets a confirmation lapse and shows a refusal', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    const problems = await watchPage(page);
    const control = await Control.open(harness!.ready.control);
    const log = () => control.op<string[]>('power_log');
    try {
      await page.clock.install();
      await page.goto(harness!.pageUrl);
      await openPower(page);
      const panel = page.getByRole('tabpanel', { name: 'Power' });
      const action = (name: string) => panel.getByRole('button', { name, exact: true }).first();
      const card = panel.getByRole('alertdialog');

      await action('Lock').click();
      await expect.poll(log).toEqual(['lock']);
      await expect(card).toHaveCount(0);
      await expect(action('Restart')).toBeEnabled();

      // Restart asks first; Cancel gives the token up and nothing is done.
      await action('Restart').click();
      await expect(card.getByText('Restart the computer?')).toBeVisible();
      await expect(card.getByText('Unsaved work in other apps may be lost · expires in 15s')).toBeVisible();
      await expect(action('Sleep')).toBeDisabled();
      await page.screenshot({ path: join(ARTIFACTS, 'power-confirm.png') });
      await card.getByRole('button', { name: 'Cancel' }).click();
      await expect(card).toHaveCount(0);

      // Sleep, confirmed on the card.
      await action('Sleep').click();
      await card.getByRole('button', { name: 'Sleep' }).click();
      await expect.poll(log).toEqual(['lock', 'sleep']);
      await expect(card).toHaveCount(0);

      // A confirmation left alone lapses on the page after 15 s.
      await action('Shut down').click();
      await expect(card.getByText('Shut down the computer?')).toBeVisible();
      await page.clock.fastForward(15_000);
      await expect(card).toHaveCount(0);
      await expect(panel.getByText('Confirmation expired.')).toBeVisible();

      // A machine that refuses: the gate's text in the status line.
      await control.op('power_fail', { failing: true });
      await action('Restart').click();
      await card.getByRole('button', { name: 'Restart' }).click();
      await expect(panel.getByText('power action failed')).toBeVisible();

      expect(problems.pageErrors).toEqual([]);
      expect(await problems.violations()).toEqual([]);
    } finally {
      control.close();
    }
  });
});
