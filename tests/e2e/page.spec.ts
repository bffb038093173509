import { join } from 'node:path';
import { ARTIFACTS, expect, test, watchPage } from './fixtures';

test('the built page runs under the release policy without errors', async ({ page, staticSite }) => {
  const problems = await watchPage(page);
  const response = await page.goto(staticSite);
  expect(response?.headers()['content-security-policy']).toContain("script-src 'self'");
  const mascot = page.getByRole('img', { name: /^Filo is / });
  await expect(mascot).toBeVisible();
  // Without a host the bridge fails every call, and the island says so through the mascot's mood.
  await expect(page.locator('main[data-assistant="error"]')).toBeVisible();
  // The page itself is transparent and never scrolls.
  const body = await page.evaluate(() => {
    const s = getComputedStyle(document.body);
    return { bg: s.backgroundColor, overflow: s.overflow, select: s.userSelect };
  });
  expect(body).toEqual({ bg: 'rgba(0, 0, 0, 0)', overflow: 'hidden', select: 'none' });
  await page.screenshot({ path: join(ARTIFACTS, 'page-static.png') });
  expect(await problems.violations()).toEqual([]);
  expect(problems.console).toEqual([]);
  expect(problems.pageErrors).toEqual([]);
});

test('a command round-trips through the harness bridge', async ({ page, harness }) => {
  test.skip(!harness, 'BRIMVALE_HARNESS is not set');
  const problems = await watchPage(page);
  const sent: Array<{ id: number; cmd: string; args?: { key?: string } }> = [];
  const received: Array<{ id?: number; ok?: boolean }> = [];
  page.on('websocket', (ws) => {
    ws.on('framesent', (f) => sent.push(JSON.parse(String(f.payload))));
    ws.on('framereceived', (f) => received.push(JSON.parse(String(f.payload))));
  });
  const response = await page.goto(harness!.pageUrl);
  const csp = response?.headers()['content-security-policy'] ?? '';
  expect(csp).toContain("script-src 'self'");
  expect(csp).not.toContain("'unsafe-inline' 'unsafe-eval'");
  await expect(page.getByRole('img', { name: / is / })).toBeVisible();

  // The mascot's identity load asks settings_get; its reply (a value or an error text) comes back on the
  // same id. Other settings are read at start-up too, so look for the mascot's own read.
  const identityRead = (m: (typeof sent)[number]) => m.cmd === 'settings_get' && /^mascot_(name|color)$/.test(m.args?.key ?? '');
  await expect
    .poll(() => {
      const call = sent.find(identityRead);
      return call ? received.some((r) => r.id === call.id && typeof r.ok === 'boolean') : false;
    })
    .toBe(true);
  const call = sent.find(identityRead)!;
  expect(call).toMatchObject({ args: { key: expect.stringMatching(/^mascot_(name|color)$/) } });
  expect(received.filter((r) => r.id === call.id)).toHaveLength(1);

  await page.waitForTimeout(1000); // let the drop-in finish for the picture
  await page.screenshot({ path: join(ARTIFACTS, 'page-harness.png') });
  expect(await problems.violations()).toEqual([]);
  expect(problems.console).toEqual([]);
  expect(problems.pageErrors).toEqual([]);
});
