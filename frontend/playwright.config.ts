import { defineConfig } from '@playwright/test';

// Debian's Chromium only: no browser is ever downloaded. Each launch gets a fresh temporary profile.
export default defineConfig({
  testDir: '../tests/e2e',
  outputDir: '../test-artifacts/e2e-results',
  fullyParallel: false,
  workers: 1,
  retries: 0,
  timeout: 60_000,
  // Waits for the harness's frames and replies: generous, so a loaded machine does not fail a test.
  expect: { timeout: 15_000 },
  reporter: [['list']],
  use: {
    browserName: 'chromium',
    headless: true,
    viewport: { width: 960, height: 760 },
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    },
    trace: 'off',
    screenshot: 'off',
  },
});
