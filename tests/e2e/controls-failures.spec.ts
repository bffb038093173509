// The Controls panel where things fail: a failure shows inside the visible panel beside what failed
// and goes after a good retry; a machine whose services do not answer shows every page in its
// not-available form, without hardware texts and without red failures before anything was done.
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { Control } from './control';
import { ARTIFACTS, expect, launchHarness, test, watchPage, type OwnHarness } from './fixtures';

const screen = {
  monitors: [{ name: 'A', bounds: { x: 0, y: 0, width: 1920, height: 1080 }, work_area: { x: 0, y: 0, width: 1920, height: 1040 }, scale: 1 }],
  primary: 0,
};

async function openControls(page: Page) {
  await page.locator('.island-pill').click();
  await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
  await page.getByRole('tab', { name: 'Controls' }).click();
}

// Seen without scrolling: inside the panel's visible box.
async function expectInView(page: Page, what: Locator) {
  await expect(what).toBeVisible();
  const panel = await page.getByRole('tabpanel', { name: 'Controls' }).boundingBox();
  const box = await what.boundingBox();
  expect(panel && box).toBeTruthy();
  expect(box!.y).toBeGreaterThanOrEqual(panel!.y);
  expect(box!.y + box!.height).toBeLessThanOrEqual(panel!.y + panel!.height + 0.5);
  expect(box!.x).toBeGreaterThanOrEqual(panel!.x);
  expect(box!.x + box!.width).toBeLessThanOrEqual(panel!.x + panel!.width + 0.5);
}

test.describe('the controls panel when things fail', () => {
  let harness: OwnHarness | null = null;
  test.beforeAll(async () => {
    harness = await launchHarness(screen);
  });
  test.afterAll(async () => {
    await harness?.stop();
  });

  test('a settings page that cannot be opened says so inside the panel, until a retry opens it', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    test.setTimeout(60_000);
    const control = await Control.open(harness!.ready.control);
    try {
      await page.goto(harness!.pageUrl);
      await openControls(page);
      await control.op('opener_fail', { failing: true });
      for (const name of ['System', 'Settings']) {
        await page.getByRole('button', { name, exact: true }).click();
        const failure = page.getByRole('alert');
        await expect(failure).toHaveText('could not open the target');
        await expectInView(page, failure);
      }
      await page.screenshot({ path: join(ARTIFACTS, 'controls-opener-failed.png') });
      await control.op('opener_fail', { failing: false });
      await page.getByRole('button', { name: 'Settings', exact: true }).click();
      await expect(page.getByRole('alert')).toHaveCount(0);

      // The Display page's cast button, the same.
      await control.op('opener_fail', { failing: true });
      await page.getByRole('button', { name: /^Display ·/ }).click();
      await page.getByRole('button', { name: /Cast to a wireless display/ }).click();
      const failure = page.getByText('could not open the target');
      await expectInView(page, failure);
      await page.screenshot({ path: join(ARTIFACTS, 'controls-display-cast-failed.png') });
      await control.op('opener_fail', { failing: false });
      await page.getByRole('button', { name: /Cast to a wireless display/ }).click();
      await expect(failure).toHaveCount(0);
      const opened = await control.op<unknown[]>('opener_log');
      expect(opened.length).toBeGreaterThanOrEqual(2);
    } finally {
      control.close();
    }
  });

  test('without the radio, sound and power services every page reads not available', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    test.setTimeout(90_000);
    const problems = await watchPage(page);
    const control = await Control.open(harness!.ready.control);
    const faults = ['radios.list', 'airplane.read', 'sound.default_output', 'sound.outputs', 'sound.sessions', 'power.active', 'power.enumerate'];
    try {
      for (const operation of faults) await control.op('controls_sim_fault', { operation, fault: 'fail' });
      await page.goto(harness!.pageUrl);
      await openControls(page);
      const panel = page.getByRole('tabpanel', { name: 'Controls' });
      const noFailureShown = async () => {
        await expect(panel.getByRole('alert')).toHaveCount(0);
        await expect(panel.locator('.inline-note--error')).toHaveCount(0);
        await expect(panel).not.toContainText(/no Wi-Fi adapter|No Bluetooth radio|Turn on Bluetooth|could not switch/);
      };
      await expect(page.getByRole('button', { name: 'Bluetooth, Not available' })).toBeVisible();
      await expect(panel.getByRole('slider', { name: 'Volume' })).toHaveText(/Not available/);
      await expect(panel.getByRole('slider', { name: 'Volume' })).toHaveAttribute('aria-disabled', 'true');
      await noFailureShown();
      await page.screenshot({ path: join(ARTIFACTS, 'controls-no-services.png') });

      const pages: Array<[string | RegExp, string, string]> = [
        ['Network details', 'network', 'Wi-Fi'],
        ['Bluetooth devices', 'bluetooth', 'Bluetooth'],
        ['Sound output and app volumes', 'sound', 'Not available'],
        ['Energy and power plans', 'energy', 'Power plans are not available.'],
      ];
      for (const [opener, name, shows] of pages) {
        await page.getByRole('button', { name: opener }).click();
        await expect(panel.getByText(shows, { exact: true }).first()).toBeVisible();
        {
          await expect(panel.getByText('Not available', { exact: true }).first()).toBeVisible();
          await expect(panel.getByRole('switch')).toHaveCount(0);
        }
        await noFailureShown();
        await page.screenshot({ path: join(ARTIFACTS, `controls-no-services-${name}.png`) });
        await page.getByRole('button', { name: 'Back to controls' }).click();
      }
      expect(problems.pageErrors).toEqual([]);
    } finally {
      for (const operation of faults) await control.op('controls_sim_fault', { operation, fault: null });
      control.close();
    }
  });

  test('the volume cannot be moved without the sound server, and no failure stays once it is back', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    test.setTimeout(90_000);
    const control = await Control.open(harness!.ready.control);
    try {
      await control.op('controls_sim_fault', { operation: 'sound.default_output', fault: 'fail' });
      await page.goto(harness!.pageUrl);
      await openControls(page);
      const panel = page.getByRole('tabpanel', { name: 'Controls' });
      const slider = panel.getByRole('slider', { name: 'Volume' });
      await expect(slider).toHaveText(/Not available/);
      await slider.click();
      await slider.press('ArrowRight');
      await expect(panel.getByRole('button', { name: 'Mute' })).toBeDisabled();
      await page.screenshot({ path: join(ARTIFACTS, 'controls-volume-no-server.png') });
      const journal = async () => (await control.op<Array<{ op: string }>>('controls_sim_journal')).filter((e) => e.op === 'volume_set');
      expect(await journal()).toEqual([]);
      await expect(panel.getByRole('alert')).toHaveCount(0);

      // Back, but a change fails: its failure shows until a good read of the sound after it.
      await control.op('controls_sim_fault', { operation: 'sound.default_output', fault: null });
      await expect(slider).toHaveText(/\d+%/, { timeout: 15_000 });
      await control.op('controls_sim_fault', { operation: 'sound.set_level', fault: 'fail' });
      await slider.click();
      await expect(panel.getByRole('alert')).toBeVisible();
      await control.op('controls_sim_fault', { operation: 'sound.set_level', fault: null });
      await expect(panel.getByRole('alert')).toHaveCount(0, { timeout: 15_000 });
      await expect(slider).toHaveText(/\d+%/);
    } finally {
      for (const operation of ['sound.default_output', 'sound.set_level']) await control.op('controls_sim_fault', { operation, fault: null });
      control.close();
    }
  });

  test('a settings button is offered only where this desktop has a program for it', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    test.setTimeout(60_000);
    const control = await Control.open(harness!.ready.control);
    try {
      await control.op('opener_pages_missing', { pages: ['cast', 'control_panel', 'sound_panel'] });
      await page.goto(harness!.pageUrl);
      await openControls(page);
      const panel = page.getByRole('tabpanel', { name: 'Controls' });
      await expect(panel.getByRole('button', { name: 'Settings', exact: true })).toBeVisible();
      await expect(panel.getByRole('button', { name: 'Cast', exact: true })).toHaveCount(0);
      await expect(panel.getByRole('button', { name: 'System', exact: true })).toHaveCount(0);
      await page.getByRole('button', { name: 'Sound output and app volumes' }).click();
      await expect(panel.getByText('Output', { exact: true })).toBeVisible();
      await expect(panel.getByRole('button', { name: 'Sound settings' })).toHaveCount(0);
      await page.getByRole('button', { name: 'Back to controls' }).click();
      await page.getByRole('button', { name: /^Display ·/ }).click();
      await expect(panel.getByText(/display(s)? connected/)).toBeVisible();
      await expect(panel.getByRole('button', { name: /Cast to a wireless display/ })).toHaveCount(0);
      await page.screenshot({ path: join(ARTIFACTS, 'controls-no-cast.png') });
    } finally {
      await control.op('opener_pages_missing', { pages: [] });
      control.close();
    }
  });
});
