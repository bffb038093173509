/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { readFileSync } from 'node:fs';

// The program's one version is the CMake project's; the page reads it from there at build time.
function programVersion(): string {
  const lists = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
  const found = /project\(\s*Brimvale\s+VERSION\s+([0-9][0-9.]*)/.exec(lists);
  if (!found) throw new Error('CMakeLists.txt names no project version');
  return found[1];
}

// The shell embeds dist/ and serves it under a policy without inline scripts, so the build must not
// inline any script (modulepreload polyfill) or asset that the policy would refuse.
export default defineConfig({
  plugins: [react()],
  define: { __BRIMVALE_VERSION__: JSON.stringify(programVersion()) },
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // The tab views' bundle is read by its import alone: a preload link beside it makes WebKit
    // fetch it twice. Its stylesheet still comes with it.
    modulePreload: { polyfill: false, resolveDependencies: (_file, deps) => deps.filter((d) => d.endsWith('.css')) },
    target: 'es2022',
  },
  server: { port: 1420, strictPort: true },
  preview: { port: 4173, strictPort: false },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./src/testing/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // The tests run on fake timers; the wall-clock limit only guards against a hang, and must hold on
    // a loaded machine too.
    testTimeout: 30000,
    hookTimeout: 30000,
  },
});
