// The Settings tab against the loopback harness, its Gemini REST API pointed at a local stand-in:
// a key is saved (and never shown again) and checked, the memory and web-search switches stick, and
// local data is erased with and without the key.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, launchHarness, test, watchPage, type OwnHarness } from './fixtures';

const KEY = 'AIzaSyD-example_key.0123456789';

/** Answers the model list 200 for KEY and 400 for any other key, and counts what it was sent. */
function startRestFake(): Promise<{ server: Server; base: string; keys: string[] }> {
  const keys: string[] = [];
  const server = createServer((req, res) => {
    const key = String(req.headers['x-goog-api-key'] ?? '');
    keys.push(key);
    const ok = req.method === 'GET' && req.url === '/v1beta/models?pageSize=1' && key === KEY;
    res.writeHead(ok ? 200 : 400, { 'content-type': 'application/json' });
    res.end('{}');
  });
  return new Promise((res) =>
    server.listen(0, '127.0.0.1', () => {
      const addr = server.address();
      const port = typeof addr === 'object' && addr ? addr.port : 0;
      res({ server, base: `http://127.0.0.1:${port}`, keys });
    }),
  );
}

async function openSettings(page: Page) {
  await page.locator('.island-pill').click();
  await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
  await page.getByRole('tab', { name: 'Settings' }).click();
}

const card = (page: Page, title: string) =>
  page.locator('section.panel-card').filter({ has: page.locator('.card-header span', { hasText: title }) });

test.describe('the settings tab', () => {
  let harness: OwnHarness | null = null;
  let fake: Awaited<ReturnType<typeof startRestFake>>;
  let folder = '';
  test.beforeAll(async () => {
    fake = await startRestFake();
    folder = mkdtempSync(join(tmpdir(), 'brimvale-e2e-settings-'));
    const endpoints = join(folder, 'endpoints.json');
    writeFileSync(endpoints, JSON.stringify({ gemini_rest: fake.base }));
    harness = await launchHarness(undefined, {
      args: ['--endpoints', endpoints],
      env: { XDG_CONFIG_HOME: join(folder, 'config') },
    });
  });
  test.afterAll(async () => {
    await harness?.stop();
    fake?.server.close();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  test('saves and checks a key, switches memory and web search, erases with and without the key', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    const problems = await watchPage(page);
    await page.goto(harness!.pageUrl);
    await openSettings(page);

    const keyCard = card(page, 'Gemini API key');
    await expect(keyCard.getByText('No key saved')).toBeVisible();
    await expect(keyCard.getByText('Stored encrypted for your user account.', { exact: false })).toBeVisible();
    const input = keyCard.getByLabel('Gemini API key');
    await input.fill(KEY);
    await keyCard.getByRole('button', { name: 'Save key' }).click();
    await expect(keyCard.getByText('Saved. The key is hidden and cannot be shown again.')).toBeVisible();
    await expect(input).toHaveValue('');
    await expect(input).toHaveAttribute('type', 'password');
    await expect(keyCard.getByText(/^Key saved /)).toBeVisible();
    await expect(page.getByText(KEY)).toHaveCount(0);

    await keyCard.getByRole('button', { name: 'Check key' }).click();
    await expect(keyCard.getByText('The key works.')).toBeVisible();
    expect(fake.keys).toEqual([KEY]);

    // Shown again, the voice card offers the assistant switches (cards read their state when shown).
    await page.reload();
    await openSettings(page);
    const voiceCard = card(page, 'Voice');
    await expect(voiceCard.getByRole('switch', { name: 'Talk to Gemini' })).toBeEnabled();
    const web = voiceCard.getByRole('switch', { name: 'Let it search the web' });
    await expect(web).toHaveAttribute('aria-checked', 'true');
    await web.click();
    await expect(web).toHaveAttribute('aria-checked', 'false');

    const memoryCard = card(page, 'Memory');
    const remember = memoryCard.getByRole('switch', { name: 'Remember things about me' });
    await expect(remember).toHaveAttribute('aria-checked', 'true');
    await remember.click();
    await expect(remember).toHaveAttribute('aria-checked', 'false');
    await expect(memoryCard.getByText('Nothing saved yet.', { exact: false })).toBeVisible();

    // Shown again, the tab reads the stored choices.
    await page.reload();
    await openSettings(page);
    await expect(card(page, 'Voice').getByRole('switch', { name: 'Let it search the web' })).toHaveAttribute('aria-checked', 'false');
    await expect(card(page, 'Memory').getByRole('switch', { name: 'Remember things about me' })).toHaveAttribute('aria-checked', 'false');

    const privacy = card(page, 'Privacy and data');
    await privacy.getByRole('button', { name: 'Erase local data…' }).click();
    await expect(privacy.getByText('app history, memories and settings from this computer', { exact: false })).toBeVisible();
    await privacy.getByRole('button', { name: 'Erase everything' }).click();
    await expect(privacy.getByText(/^Erased .*settings\.$/)).toBeVisible();
    // The key stayed.
    await page.reload();
    await openSettings(page);
    await expect(card(page, 'Gemini API key').getByText(/^Key saved /)).toBeVisible();

    const privacyAgain = card(page, 'Privacy and data');
    await privacyAgain.getByRole('button', { name: 'Erase local data…' }).click();
    await privacyAgain.getByLabel('Also remove my saved API key').check();
    await privacyAgain.getByRole('button', { name: 'Erase everything' }).click();
    await expect(privacyAgain.getByText(/1 saved keys\.$/)).toBeVisible();
    await page.reload();
    await openSettings(page);
    await expect(card(page, 'Gemini API key').getByText('No key saved')).toBeVisible();
    await expect(card(page, 'Voice').getByRole('switch', { name: 'Talk to Gemini' })).toBeDisabled();

    expect(problems.pageErrors).toEqual([]);
  });
});
