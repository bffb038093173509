// A spoken question through the harness, answered by a loopback stand-in of the Live service: the
// island's state follows the turn, the collapsed pill previews what was heard and said, the panel
// shows the whole answer, and a turn that gets no answer or finds the quota used up tells the user so.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Control } from './control';
import { expect, launchHarness, test, watchPage, type OwnHarness } from './fixtures';
import { live, startLiveFake, type LiveConnection, type LiveFake } from './liveFake';

const RIGHT_CTRL = 0xa3;
const KEY = 'AIzaE2eKey_0123456789abcdef';
const HEARD = 'What time is it?';
const ANSWER =
  'It is noon, and the sun is out over the hills today. The afternoon stays dry and bright with a light breeze from ' +
  'the west, and the evening turns cooler after sunset, so take a jacket if you plan to stay out late tonight. ' +
  'Tomorrow looks much the same, with some cloud coming in from the coast around lunch time.';

/** One second of a 440 Hz tone at half scale, 48 kHz mono, for the microphone. */
const tone = () => Array.from({ length: 48_000 }, (_, i) => Number((0.5 * Math.sin((2 * Math.PI * 440 * i) / 48_000)).toFixed(4)));

const isActivityEnd = (m: string) => m.includes('"activityEnd"');

test.describe('the assistant in the island', () => {
  let harness: OwnHarness | null = null;
  let fake: LiveFake;
  let folder = '';
  test.beforeAll(async () => {
    fake = await startLiveFake();
    folder = mkdtempSync(join(tmpdir(), 'brimvale-e2e-assistant-'));
    const endpoints = join(folder, 'endpoints.json');
    writeFileSync(endpoints, JSON.stringify({ gemini_live: fake.url }));
    harness = await launchHarness(undefined, { args: ['--endpoints', endpoints] });
  });
  test.afterAll(async () => {
    await harness?.stop();
    await fake?.close();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  test('shows the turn: states, the heard text and the answer, the whole answer, and the no-answer and quota notices', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    test.setTimeout(90_000);
    const problems = await watchPage(page);
    const control = await Control.open(harness!.ready.control);
    const ipc = await Control.open(harness!.ready.ipc);
    const root = page.locator('main');
    const preview = page.locator('.response-preview');

    const ask = async () => {
      await control.op('key_press', { vk: RIGHT_CTRL });
      await expect.poll(async () => (await control.op<{ recording: boolean }>('mic_state')).recording).toBe(true);
      await control.op('mic_feed', { samples: tone(), paced: false });
      await expect.poll(async () => (await control.op<{ queued_frames: number }>('mic_state')).queued_frames).toBe(0);
      await control.op('key_release', { vk: RIGHT_CTRL });
    };

    try {
      await ipc.call('secret_save', { name: 'gemini_api_key', value: KEY });
      ipc.close();
      await control.op('mic_set', { name: 'Test Mic', rate: 48_000, channels: 1, format: 'f32' });
      await page.goto(harness!.pageUrl);
      await expect(root).toHaveAttribute('data-assistant', 'idle');

      await ask();
      const c: LiveConnection = await fake.connection(0);
      expect(c.apiKey).toBe(KEY);
      await c.waitFor(isActivityEnd);
      await expect(root).toHaveAttribute('data-assistant', 'thinking');

      // What was heard shows first, with a grey "…" until the answer starts.
      c.send(live.inputTranscript(HEARD));
      await expect(preview.locator('.response-preview__heard')).toHaveText(HEARD);
      await expect(preview.locator('.response-preview__answer--empty')).toHaveText('…');
      await expect(root).toHaveAttribute('data-mode', 'near');

      c.send(live.audio(4800));
      await expect(root).toHaveAttribute('data-assistant', 'speaking');
      c.send(live.outputTranscript('It is noon,'));
      await expect(preview.locator('.response-preview__answer')).toHaveText('It is noon,');
      await expect(preview.getByRole('button', { name: 'More' })).toHaveCount(0);
      // The service sends pieces; each entry the page gets holds the whole text so far.
      c.send(live.outputTranscript(ANSWER.slice('It is noon,'.length)));
      c.send(live.audio(2400));
      c.send(live.turnComplete());
      await expect(root).toHaveAttribute('data-assistant', 'idle');
      await expect(preview.locator('.response-preview__answer')).toHaveText(ANSWER);
      await expect(preview.getByRole('button', { name: 'Dismiss response' })).toBeVisible();

      // The answer is longer than four lines: "More" opens it whole in the panel; closing it
      // dismisses the preview.
      await preview.getByRole('button', { name: 'More' }).click();
      await expect(root).toHaveAttribute('data-mode', 'expanded');
      const sheet = page.locator('.response-sheet');
      await expect(sheet.getByText('You asked')).toBeVisible();
      await expect(sheet.getByText(HEARD)).toBeVisible();
      await expect(sheet.locator('.response-sheet__body')).toHaveText(ANSWER);
      await sheet.getByRole('button', { name: 'Close response' }).click();
      await expect(sheet).toHaveCount(0);
      await page.keyboard.press('Escape');
      await expect(root).toHaveAttribute('data-mode', 'rest');
      await expect(preview).toHaveCount(0);

      // A second question on the same connection that gets no answer within 45 s on the test clock.
      const sent = c.messages.length;
      await ask();
      await expect.poll(() => c.messages.slice(sent).some(isActivityEnd)).toBe(true);
      await expect(root).toHaveAttribute('data-assistant', 'thinking');
      await control.op('clock_advance', { seconds: 46 });
      await expect(page.locator('.island-pill .island-pill__label')).toHaveText('Gemini did not answer in time.');
      await expect(root).toHaveAttribute('data-assistant', 'idle');
      expect(fake.connections).toHaveLength(1);

      // The service ends the idle connection; the next question finds the day's quota used up.
      fake.refuseWith(429);
      await c.close();
      await ask();
      await expect(page.locator('.island-pill .island-pill__label')).toHaveText(
        "You have used today's free Gemini questions. They reset at midnight Pacific time.",
      );
      await expect(root).toHaveAttribute('data-assistant', 'idle');

      expect(problems.pageErrors).toEqual([]);
      expect(await problems.violations()).toEqual([]);
    } finally {
      control.close();
    }
  });
});
