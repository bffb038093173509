import { formatBytes, formatMbps, formatRate, formatUptime, percentOf } from './format';

describe('formatBytes', () => {
  it.each([
    [1023, '1023 B'],
    [1024, '1.00 KB'],
    [1536, '1.50 KB'],
    [12_582_912, '12.0 MB'],
    [512, '512 B'],
    [0, '0 B'],
    [-1, '0 B'],
    [Number.NaN, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
    [150 * 1024 ** 3, '150 GB'],
    [2048 * 1024 ** 4, '2048 TB'],
  ])('%s → %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it('adds /s for a rate', () => {
    expect(formatRate(1536)).toBe('1.50 KB/s');
  });
});

describe('formatUptime', () => {
  it.each([
    [59, '0m'],
    [3600, '1h 0m'],
    [90_000, '1d 1h'],
    [3661.9, '1h 1m'],
    [-5, '0m'],
  ])('%s s → %s', (s, text) => {
    expect(formatUptime(s)).toBe(text);
  });
});

describe('percentOf and formatMbps', () => {
  it.each([
    [50, 200, 25],
    [300, 200, 100],
    [-10, 200, 0],
    [1, 0, 0],
    [Number.NaN, 10, 0],
  ])('percentOf(%s, %s) = %s', (part, whole, pct) => {
    expect(percentOf(part, whole)).toBe(pct);
  });

  it.each([
    [9.94, '9.9'],
    [10, '10'],
    [94.6, '95'],
    [0, '0'],
    [-3, '0'],
    [Number.NaN, '0'],
  ])('formatMbps(%s) = %s', (v, text) => {
    expect(formatMbps(v)).toBe(text);
  });
});
