import { describe, expect, it } from 'vitest';
import { BARS_WIDTH, LABEL_PILL_MAX, MASCOT_WIDTH, labelPillBox, labelRoom } from './labelFit';

describe('the pill for a label', () => {
  it.each([
    // natural width, wrapped height, content → width, height, wraps
    [100, 18, MASCOT_WIDTH, 250, 58, false],
    [156, 18, MASCOT_WIDTH, 250, 58, false],
    [300, 18, MASCOT_WIDTH, 394, 58, false],
    [300, 18, BARS_WIDTH, 364, 58, false],
    [406, 18, MASCOT_WIDTH, LABEL_PILL_MAX, 58, false],
    [800, 36, MASCOT_WIDTH, LABEL_PILL_MAX, 60, true],
    [1600, 70, MASCOT_WIDTH, LABEL_PILL_MAX, 94, true],
  ])('a label %d px wide (%d px wrapped) beside %d px', (natural, wrapped, content, width, height, wraps) => {
    const box = labelPillBox(natural, wrapped, content);
    expect([box.width, box.height, box.wrapWidth !== null]).toEqual([width, height, wraps]);
    // One line fits the room the pill leaves it; a wrapped one has the room of the widest pill.
    if (box.wrapWidth === null) expect(labelRoom(box.width, content)).toBeGreaterThanOrEqual(natural);
    else expect(box.wrapWidth).toBe(labelRoom(LABEL_PILL_MAX, content));
  });
});
