import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { uninstallTransport } from '../lib/bridge';
import { setReducedMotion } from './media';

const FRAME_MS = 1000 / 60;

beforeEach(() => {
  setReducedMotion(false);
});

afterEach(() => {
  cleanup();
  // The DOM's animation frames run on the global setInterval: a frame asked for on fake timers waits on
  // a fake one, and while it waits no later test of the file gets a frame. Let it run first.
  if (vi.isFakeTimers()) vi.advanceTimersByTime(FRAME_MS * 2);
  uninstallTransport();
  vi.useRealTimers();
});
