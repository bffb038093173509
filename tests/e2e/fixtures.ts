// Browser-test fixtures: the loopback harness (or a plain static server for the built page), and a page
// watcher that collects console errors, page errors and policy violations.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { test as base, type Page } from '@playwright/test';

export const REPO = resolve(__dirname, '..', '..');
export const ARTIFACTS = join(REPO, 'test-artifacts');
export const DIST = join(REPO, 'frontend', 'dist');

/** The release policy the shell serves the page under, with a placeholder IPC origin. */
export const RELEASE_CSP = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data:",
  "connect-src 'self' ipc: http://ipc.localhost",
  "font-src 'self'",
  "object-src 'none'",
  "base-uri 'none'",
  "frame-ancestors 'none'",
].join('; ');

export interface Ready {
  page: string;
  ipc: string;
  control: string;
}

export interface Harness {
  ready: Ready;
  /** The page address with the ipc parameter, added from the ready line when the harness left it out. */
  pageUrl: string;
}

/** More of the harness's command line (--endpoints, --ca-file) and environment. */
export interface LaunchExtras {
  args?: string[];
  env?: Record<string, string>;
}

function startHarness(
  binary: string,
  sim?: object,
  extras: LaunchExtras = {},
): Promise<{ child: ChildProcess; ready: Ready; dataDir: string }> {
  const dataDir = mkdtempSync(join(tmpdir(), 'brimvale-e2e-'));
  const args = ['--data-dir', dataDir, ...(extras.args ?? [])];
  if (sim) {
    const file = join(dataDir, 'sim.json');
    writeFileSync(file, JSON.stringify(sim));
    args.push('--sim', file);
  }
  // stdin stays open: the harness ends when it closes.
  const child = spawn(binary, args, { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, ...extras.env } });
  return new Promise((res, rej) => {
    const timer = setTimeout(() => rej(new Error('the harness printed no ready line within 30 s')), 30_000);
    child.once('error', (err) => {
      clearTimeout(timer);
      rej(err);
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      rej(new Error(`the harness ended before it was ready (exit ${code})`));
    });
    const lines = createInterface({ input: child.stdout! });
    lines.once('line', (line) => {
      clearTimeout(timer);
      child.removeAllListeners('exit');
      try {
        res({ child, ready: JSON.parse(line) as Ready, dataDir });
      } catch {
        rej(new Error(`unreadable ready line: ${line}`));
      }
    });
  });
}

async function stopHarness(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise<void>((res) => child.once('exit', () => res()));
  child.kill('SIGTERM');
  const timeout = new Promise<'late'>((res) => setTimeout(() => res('late'), 10_000));
  if ((await Promise.race([ended, timeout])) === 'late') {
    child.kill('SIGKILL');
    await ended;
  }
}

export interface OwnHarness extends Harness {
  stop: () => Promise<void>;
}

/** Starts a harness of a test's own, seeding the simulated desktop; null when BRIMVALE_HARNESS is not set. */
export async function launchHarness(sim?: object, extras?: LaunchExtras): Promise<OwnHarness | null> {
  const binary = process.env.BRIMVALE_HARNESS;
  if (!binary) return null;
  if (!existsSync(binary)) throw new Error(`BRIMVALE_HARNESS names no file: ${binary}`);
  const { child, ready, dataDir } = await startHarness(binary, sim, extras);
  const url = new URL(ready.page);
  if (!url.searchParams.has('ipc')) url.searchParams.set('ipc', ready.ipc);
  return {
    ready,
    pageUrl: url.toString(),
    stop: async () => {
      await stopHarness(child);
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
};

/** Serves dist/ like the shell does: unknown paths give the page document, HTML gets the policy. */
function startStatic(): Promise<{ server: Server; url: string }> {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    let file = normalize(join(DIST, path));
    if (!file.startsWith(DIST) || !existsSync(file) || statSync(file).isDirectory()) file = join(DIST, 'index.html');
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    const headers: Record<string, string> = { 'Content-Type': type };
    if (type.startsWith('text/html')) headers['Content-Security-Policy'] = RELEASE_CSP;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  return new Promise((res) =>
    server.listen(0, '127.0.0.1', () => {
      const addr = server.address();
      const port = typeof addr === 'object' && addr ? addr.port : 0;
      res({ server, url: `http://127.0.0.1:${port}/` });
    }),
  );
}

export interface PageProblems {
  console: string[];
  pageErrors: string[];
  violations: () => Promise<string[]>;
}

/** Starts collecting console errors, uncaught errors and policy violations before the page loads. */
export async function watchPage(page: Page): Promise<PageProblems> {
  const problems = { console: [] as string[], pageErrors: [] as string[] };
  page.on('console', (msg) => {
    if (msg.type() === 'error' || msg.type() === 'warning') problems.console.push(`${msg.type()}: ${msg.text()}`);
  });
  page.on('pageerror', (err) => problems.pageErrors.push(err.message));
  await page.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { __cspViolations: string[] }).__cspViolations = seen;
    document.addEventListener('securitypolicyviolation', (e) => seen.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  return {
    ...problems,
    violations: () => page.evaluate(() => (window as unknown as { __cspViolations: string[] }).__cspViolations ?? []),
  };
}

export const test = base.extend<object, { harness: Harness | null; staticSite: string }>({
  harness: [
    async ({}, use) => {
      const binary = process.env.BRIMVALE_HARNESS;
      if (!binary) {
        await use(null);
        return;
      }
      if (!existsSync(binary)) throw new Error(`BRIMVALE_HARNESS names no file: ${binary}`);
      const { child, ready, dataDir } = await startHarness(binary);
      const url = new URL(ready.page);
      if (!url.searchParams.has('ipc')) url.searchParams.set('ipc', ready.ipc);
      try {
        await use({ ready, pageUrl: url.toString() });
      } finally {
        await stopHarness(child);
        rmSync(dataDir, { recursive: true, force: true });
      }
    },
    { scope: 'worker' },
  ],
  staticSite: [
    async ({}, use) => {
      if (!existsSync(join(DIST, 'index.html'))) throw new Error('frontend/dist is missing: run npm run build first');
      const { server, url } = await startStatic();
      try {
        await use(url);
      } finally {
        await new Promise((res) => server.close(res));
      }
    },
    { scope: 'worker' },
  ],
});

export { expect } from '@playwright/test';
