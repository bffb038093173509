// The Controls panel against the harness's simulated machine: every change reaches the simulated
// state, and the panel shows it after its next poll; a change made behind the panel's back shows too.
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { Control } from './control';
import { ARTIFACTS, expect, launchHarness, test, watchPage, type OwnHarness } from './fixtures';

const screen = {
  monitors: [{ name: 'A', bounds: { x: 0, y: 0, width: 1920, height: 1080 }, work_area: { x: 0, y: 0, width: 1920, height: 1040 }, scale: 1 }],
  primary: 0,
};

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type SimState = any;

async function openControls(page: Page) {
  await page.locator('.island-pill').click();
  await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
  await page.getByRole('tab', { name: 'Controls' }).click();
  await expect(page.getByRole('button', { name: /^Home, Connected/ })).toBeVisible();
}

test.describe('the controls panel', () => {
  let harness: OwnHarness | null = null;
  test.beforeAll(async () => {
    harness = await launchHarness(screen);
  });
  test.afterAll(async () => {
    await harness?.stop();
  });

  test('changes sound, radios, airplane mode, energy saver, dark mode and projection on the simulated machine', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    test.setTimeout(90_000);
    const problems = await watchPage(page);
    const control = await Control.open(harness!.ready.control);
    const sim = () => control.op<SimState>('controls_sim_state');
    try {
      await page.goto(harness!.pageUrl);
      await openControls(page);
      const back = () => page.getByRole('button', { name: 'Back to controls' }).click();

      // Volume and mute.
      await page.getByRole('slider', { name: 'Volume' }).press('ArrowRight');
      await expect.poll(async () => (await sim()).sound.outputs[0].volume).toBeCloseTo(0.55, 5);
      await expect(page.getByText('55%')).toBeVisible();
      await page.getByRole('button', { name: 'Mute', exact: true }).click();
      await expect.poll(async () => (await sim()).sound.outputs[0].muted).toBe(true);
      await expect(page.getByRole('button', { name: 'Unmute', exact: true })).toBeVisible();

      // The output and a mixer row.
      await page.getByRole('button', { name: 'Sound output and app volumes' }).click();
      await page.getByRole('button', { name: /USB Headset/ }).click();
      await expect.poll(async () => (await sim()).sound.default).toBe('headset');
      await expect(page.getByRole('button', { name: /USB Headset/ })).toContainText('In use');
      await page.getByRole('button', { name: 'Mute Firefox' }).click();
      await expect(page.getByRole('button', { name: 'Unmute Firefox' })).toBeVisible();
      await page.getByRole('slider', { name: 'Spotify volume' }).press('ArrowLeft');
      await expect.poll(async () => (await sim()).sound.sessions[0].volume).toBeCloseTo(0.75, 5);
      await expect(page.getByRole('slider', { name: 'Spotify volume' })).toContainText('75');
      await page.screenshot({ path: join(ARTIFACTS, 'controls-sound.png') });
      await back();
      await expect(page.getByText('USB Headset')).toBeVisible();

      // Radios and airplane mode.
      await page.getByRole('button', { name: /^Bluetooth, On/ }).click();
      await expect.poll(async () => (await sim()).radios.list[1].state).toBe(2);
      await expect(page.getByRole('button', { name: /^Bluetooth, Off/ })).toBeVisible();
      await page.getByRole('button', { name: 'Network details' }).click();
      await page.getByRole('switch', { name: 'Wi-Fi' }).click();
      await expect.poll(async () => (await sim()).radios.list[0].state).toBe(2);
      await expect(page.getByRole('switch', { name: 'Wi-Fi' })).toHaveAttribute('aria-checked', 'false');
      await back();
      await page.getByRole('button', { name: /^Airplane mode, Off/ }).click();
      await expect.poll(async () => (await sim()).airplane.on).toBe(true);
      await expect(page.getByRole('button', { name: /^Airplane mode, On/ })).toBeVisible();

      // Energy saver, dark mode and projection.
      await page.getByRole('button', { name: 'Energy and power plans' }).click();
      await page.getByRole('switch', { name: 'Energy saver' }).click();
      await expect.poll(async () => (await sim()).power.status_flag & 1).toBe(1);
      await expect(page.getByRole('switch', { name: 'Energy saver' })).toHaveAttribute('aria-checked', 'true');
      await back();
      await expect(page.getByRole('button', { name: /^Energy saver, On/ })).toBeVisible();
      await page.getByRole('button', { name: /^Dark mode, Off/ }).click();
      await expect.poll(async () => (await sim()).theme.dark).toBe(true);
      await expect(page.getByRole('button', { name: /^Dark mode, On/ })).toBeVisible();
      await page.getByRole('button', { name: /Display · Extend/ }).click();
      await page.getByRole('button', { name: /Duplicate/ }).click();
      await expect.poll(async () => (await sim()).display.topology).toBe(2);
      await expect(page.getByRole('button', { name: /Duplicate/ })).toHaveAttribute('aria-pressed', 'true');
      await back();

      // A change made elsewhere shows at the next poll.
      const sound = (await sim()).sound;
      sound.outputs[1].volume = 0.2;
      await control.op('controls_sim_set', { state: { sound } });
      await expect(page.getByText('20%')).toBeVisible({ timeout: 8000 });
      await page.screenshot({ path: join(ARTIFACTS, 'controls-panel.png') });

      const journal = await control.op<Array<{ op: string }>>('controls_sim_journal');
      expect(journal.map((e) => e.op)).toEqual([
        'volume_set', 'mute_set', 'audio_output_set', 'mixer_set_mute', 'mixer_set_volume', 'radio_set', 'radio_set',
        'airplane_set', 'power_write_saver_threshold', 'power_set_active', 'dark_set', 'display_set_mode',
      ]);
      expect(problems.pageErrors).toEqual([]);
      expect(await problems.violations()).toEqual([]);
    } finally {
      control.close();
    }
  });
});
