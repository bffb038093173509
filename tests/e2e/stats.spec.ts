// The Stats panel against the harness's simulated system reader, with the speed test pointed at a
// loopback stand-in: the dashboard shows the reader's figures and follows a change on its next
// poll, and a speed test runs, shows its result and stays shown after a failing run.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { Control } from './control';
import { ARTIFACTS, expect, launchHarness, test, watchPage, type OwnHarness } from './fixtures';

const GB = 1024 ** 3;

/** Answers `/__down?bytes=N` with N bytes and takes `/__up`; `failing` answers both 503. */
function startSpeedFake(): Promise<{ server: Server; base: string; state: { failing: boolean; downs: number } }> {
  const state = { failing: false, downs: 0 };
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://x');
    if (state.failing) {
      res.writeHead(503);
      res.end();
      return;
    }
    if (req.method === 'GET' && url.pathname === '/__down') {
      state.downs += 1;
      const n = Math.min(Number(url.searchParams.get('bytes') ?? 0), 64 * 1024 * 1024);
      res.writeHead(200, { 'content-length': String(n) });
      res.end(Buffer.alloc(n, 0x5a));
      return;
    }
    if (req.method === 'POST' && url.pathname === '/__up') {
      req.resume();
      req.on('end', () => {
        res.writeHead(200, { 'content-length': '0' });
        res.end();
      });
      return;
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise((res) =>
    server.listen(0, '127.0.0.1', () => {
      const addr = server.address();
      const port = typeof addr === 'object' && addr ? addr.port : 0;
      res({ server, base: `http://127.0.0.1:${port}`, state });
    }),
  );
}

const sample = {
  cpu_name: 'Sim Processor 9000',
  cpu_percent: 37,
  ram_total_bytes: 16 * GB,
  ram_available_bytes: 12 * GB,
  uptime_ms: 90_061_000,
  gpu_percent: null,
  system_mount: 'C:',
  processes: [
    { name: 'Firefox.exe', memory_bytes: 2 * GB },
    { name: 'Code.exe', memory_bytes: 1 * GB },
  ],
  interfaces: [],
  disks: [{ mount: 'C:', total_bytes: 100 * GB, available_bytes: 25 * GB }],
};

async function openStats(page: Page) {
  await page.locator('.island-pill').click();
  await expect(page.locator('main')).toHaveAttribute('data-mode', 'expanded');
  await page.getByRole('tab', { name: 'Stats' }).click();
}

test.describe('the stats panel', () => {
  let harness: OwnHarness | null = null;
  let fake: Awaited<ReturnType<typeof startSpeedFake>>;
  let folder = '';
  test.beforeAll(async () => {
    fake = await startSpeedFake();
    folder = mkdtempSync(join(tmpdir(), 'brimvale-e2e-stats-'));
    const endpoints = join(folder, 'endpoints.json');
    writeFileSync(endpoints, JSON.stringify({ speed_test: fake.base }));
    harness = await launchHarness(undefined, { args: ['--endpoints', endpoints] });
  });
  test.afterAll(async () => {
    await harness?.stop();
    fake?.server.close();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  test('shows the simulated figures, follows a change, and runs the speed test', async ({ page }) => {
    test.skip(!harness, 'BRIMVALE_HARNESS is not set');
    test.setTimeout(90_000);
    const problems = await watchPage(page);
    const control = await Control.open(harness!.ready.control);
    try {
      await control.op('stats_set', sample);
      await page.goto(harness!.pageUrl);
      await openStats(page);
      const panel = page.getByRole('tabpanel', { name: 'Stats' });

      await expect(panel.getByText('Sim Processor 9000')).toBeVisible();
      await expect(panel.getByRole('img', { name: 'GPU unavailable' })).toBeVisible();
      await expect(panel.getByText('No counter available')).toBeVisible();
      await expect(panel.getByRole('img', { name: 'RAM 25 percent' })).toBeVisible();
      await expect(panel.getByText('4.00 GB of 16.0 GB')).toBeVisible();
      await expect(panel.getByText('12.0 GB free')).toBeVisible();
      await expect(panel.getByText('Top apps · RAM')).toBeVisible();
      await expect(panel.locator('.stats-app__name')).toHaveText(['Firefox', 'Code']);
      await expect(panel.getByText('Disk C:')).toBeVisible();
      await expect(panel.getByText('75.0 GB', { exact: true })).toBeVisible();
      await expect(panel.getByText('1d 1h')).toBeVisible();
      await expect(panel.getByText('--')).toHaveCount(2);
      await page.screenshot({ path: join(ARTIFACTS, 'stats.png') });

      // The next poll shows what the reader answers now.
      await control.op('stats_set', { ...sample, cpu_percent: 81, gpu_percent: 12, disks: [] });
      await expect(panel.getByRole('img', { name: 'CPU 81 percent' })).toBeVisible();
      await expect(panel.getByText('Busiest engine')).toBeVisible();
      await expect(panel.getByText('No disks')).toBeVisible();

      const run = panel.getByRole('button', { name: 'Run speed test' });
      await expect(run).toHaveAttribute('title', 'Downloads and uploads test data using Cloudflare');
      await run.click();
      await expect(run).toBeEnabled({ timeout: 60_000 });
      expect(fake.state.downs).toBe(1);
      await expect(panel.getByText('--')).toHaveCount(0);
      const card = panel.locator('.speed-card');
      await expect(card.locator('.speed-card__when')).toHaveText(/\d:\d\d/);
      const shown = await card.locator('.speed-card__number').allTextContents();
      expect(shown.every((t) => /^\d+(\.\d)?$/.test(t))).toBe(true);

      fake.state.failing = true;
      await run.click();
      await expect(panel.getByText('Could not reach the test server.')).toBeVisible();
      expect(await card.locator('.speed-card__number').allTextContents()).toEqual(shown);

      expect(problems.pageErrors).toEqual([]);
      expect(await problems.violations()).toEqual([]);
    } finally {
      control.close();
    }
  });
});
