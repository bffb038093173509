import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { uninstallTransport } from '../lib/bridge';
import { setReducedMotion } from './media';

beforeEach(() => {
  setReducedMotion(false);
});

afterEach(() => {
  cleanup();
  uninstallTransport();
  vi.useRealTimers();
});
