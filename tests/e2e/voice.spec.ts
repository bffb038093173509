// The voice tab against the loopback harness: holding the simulated talk key records what the simulated
// microphone hears, the tab follows it live, and the speaker checks reach the simulated speaker.
import type { Page } from '@playwright/test';
import { Control } from './control';
import { expect, launchHarness, test, watchPage, type OwnHarness } from './fixtures';

const RIGHT_CTRL = 0xa3;
const PRIVACY = 'Recordings stay in memory only and are never saved; they are sent to Google only while Talk to Gemini is on.';

interface MicState {
  recording: boolean;
  queued_frames: number;
}
interface SpeakerOut {
  samples: number[];
}

/** One second of a 440 Hz tone at half scale, 48 kHz mono, for the microphone. */
const tone = () => Array.from({ length: 48_000 }, (_, i) => Number((0.5 * Math.sin((2 * Math.PI * 440 * i) / 48_000)).toFixed(4)));

async function openVoice(page: Page) {
  await page.locator('.island-pill').click();
  await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
  await page.getByRole('tab', { name: 'Voice' }).click();
}

test.describe('the voice tab', () => {
  let harness: OwnHarness | null = null;
  test.beforeAll(async () => {
    harness = await launchHarness();
  });
  test.afterAll(async () => {
    await harness?.stop();
  });

  test('follows a push-to-talk recording live and plays the checks on the speaker', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    const problems = await watchPage(page);
    const control = await Control.open(harness!.ready.control);
    try {
      await control.op('mic_set', { name: 'Test Mic', rate: 48_000, channels: 1, format: 'f32' });
      await page.goto(harness!.pageUrl);
      await openVoice(page);
      const panel = page.getByRole('tabpanel', { name: 'Voice' });
      await expect(panel.getByText('Hold Right Ctrl to talk', { exact: true }).first()).toBeVisible();
      await expect(panel.getByText('Test Mic', { exact: true })).toBeVisible();
      await expect(panel.getByText(PRIVACY)).toBeVisible();
      await expect(panel.getByText('Nothing recorded yet.')).toBeVisible();
      await expect(panel.getByRole('button', { name: 'Play' })).toBeDisabled();

      await control.op('key_press', { vk: RIGHT_CTRL });
      await expect.poll(async () => (await control.op<MicState>('mic_state')).recording).toBe(true);
      await expect(panel.getByText('Listening…')).toBeVisible();
      await expect(panel.getByRole('button', { name: 'Test mic' })).toBeDisabled();
      await control.op('mic_feed', { samples: tone(), paced: false });
      await expect.poll(async () => (await control.op<MicState>('mic_state')).queued_frames).toBe(0);
      // The bars move while the tone is heard.
      await expect(panel.getByRole('img', { name: /^Microphone level ([1-9]\d*) percent$/ })).toBeVisible();
      await control.op('key_release', { vk: RIGHT_CTRL });

      await expect(panel.getByText(/^Recorded \d+\.\d s$/)).toBeVisible();
      await expect(panel.getByText('Hold Right Ctrl to talk', { exact: true }).first()).toBeVisible();
      await expect(panel.getByRole('button', { name: 'Play' })).toBeEnabled();

      // Play and the test tone both reach the speaker.
      await control.op('speaker_read');
      await panel.getByRole('button', { name: 'Play' }).click();
      await expect
        .poll(async () => (await control.op<SpeakerOut>('speaker_read')).samples.some((v) => Math.abs(v) > 0.1))
        .toBe(true);
      await panel.getByRole('button', { name: 'Stop' }).click();
      await control.op('speaker_read');
      await panel.getByRole('button', { name: 'Test speaker' }).click();
      await expect
        .poll(async () => (await control.op<SpeakerOut>('speaker_read')).samples.some((v) => Math.abs(v) > 0.01))
        .toBe(true);

      // Switching push-to-talk off is what the status then reports.
      await panel.getByRole('switch', { name: 'Hold Right Ctrl to talk' }).click();
      await expect(panel.getByText('Voice shortcut is off')).toBeVisible();
      await expect(panel.getByRole('switch', { name: 'Hold Right Ctrl to talk' })).toHaveAttribute('aria-checked', 'false');
      await expect(panel.getByRole('alert')).toHaveCount(0);

      expect(problems.pageErrors).toEqual([]);
      expect(await problems.violations()).toEqual([]);
    } finally {
      control.close();
    }
  });
});
