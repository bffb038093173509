import { describe, expect, it } from 'vitest';
import { fitTabBar } from './IslandShell';

describe('the tab bar between the mascot and the collapse button', () => {
  // Ten tabs; `fixed` is the bar's width without the tabs' side padding.
  it.each<[string, number, number, { pad: number; scale: number }]>([
    ['a narrow face keeps the full padding', 360, 576, { pad: 10, scale: 1 }],
    ['a wider face tightens the padding to fit', 430, 576, { pad: 7, scale: 1 }],
    ['padding never goes below 4 px', 496, 576, { pad: 4, scale: 1 }],
    ['a face still too wide scales the bar down', 520, 576, { pad: 4, scale: 0.96 }],
  ])('%s', (_, fixed, room, want) => {
    // Measured at the full padding and again at the fit: both give the same answer.
    const fit = fitTabBar(fixed + 2 * 10 * 10, 10, 10, room);
    expect(fit).toEqual(want);
    expect(fitTabBar(fixed + 2 * 10 * fit.pad, fit.pad, 10, room)).toEqual(want);
    expect((fixed + 2 * 10 * fit.pad) * fit.scale).toBeLessThanOrEqual(room);
  });
});
