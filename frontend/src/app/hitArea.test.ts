import { describe, expect, it, vi } from 'vitest';
import { createHitAreaPublisher, hitRectFor, pillHitRects, STALE_VERSION } from './hitArea';

describe('hit rectangle', () => {
  it.each([
    [{ left: 365.2, top: 0, width: 210, height: 15 }, 1.5, { x: 548, y: 0, width: 315, height: 23 }],
    [{ left: 375, top: 0, width: 210, height: 15 }, 1, { x: 375, y: 0, width: 210, height: 15 }],
    [{ left: 401.25, top: -1.45, width: 157.5, height: 60.9 }, 2, { x: 803, y: -3, width: 315, height: 122 }],
  ])('%j at ratio %d', (box, ratio, want) => {
    expect(hitRectFor(box, ratio)).toEqual(want);
  });
});

describe('hit area publisher', () => {
  const r = (x: number) => ({ x, y: 0, width: 10, height: 10 });

  it('sends only changed lists, counting versions from 1, and does not repeat a failure', async () => {
    const send = vi.fn().mockResolvedValue(null);
    const p = createHitAreaPublisher(send);
    await p.publish([r(1)]);
    await p.publish([r(1)]);
    send.mockRejectedValueOnce('invalid hit rectangle');
    await p.publish([r(2)]);
    await p.publish([r(3)]);
    await p.publish([r(3)]);
    expect(send.mock.calls).toEqual([
      [1, [r(1)], []],
      [2, [r(2)], []],
      [3, [r(3)], []],
    ]);
  });

  it('after a refusal as stale, jumps past earlier page loads and sends the same list again', async () => {
    const send = vi.fn().mockRejectedValueOnce(STALE_VERSION).mockResolvedValue(null);
    const p = createHitAreaPublisher(send, () => 1_700_000_000_000);
    await p.publish([r(5)]);
    expect(send.mock.calls).toEqual([
      [1, [r(5)], []],
      [1_700_000_000_000_001, [r(5)], []],
    ]);
    await p.publish([r(6)]);
    expect(send).toHaveBeenLastCalledWith(1_700_000_000_000_002, [r(6)], []);
    // What is only shown counts as a change too.
    await p.publish([r(6)], [r(7)]);
    expect(send).toHaveBeenLastCalledWith(1_700_000_000_000_003, [r(6)], [r(7)]);
    await p.publish([r(6)], [r(7)]);
    expect(send).toHaveBeenCalledTimes(4);
  });
});

describe('pillHitRects', () => {
  const rest = { left: 375, top: 0, width: 210, height: 15 };
  it.each([
    ['at rest', rest, rest, [{ x: 375, y: 0, width: 210, height: 15 }]],
    ['open (nothing to settle to)', { left: 70, top: 0, width: 820, height: 412 }, null, [{ x: 70, y: 0, width: 820, height: 412 }]],
    ['shrinking onto its rest', { left: 300, top: 0, width: 360, height: 80 }, rest, [{ x: 300, y: 0, width: 360, height: 80 }]],
    [
      'dipping below its rest on the way',
      { left: 377, top: 0, width: 206, height: 11 },
      rest,
      [
        { x: 377, y: 0, width: 206, height: 11 },
        { x: 375, y: 0, width: 210, height: 15 },
      ],
    ],
  ])('%s', (_name, box, settling, rects) => {
    expect(pillHitRects(box, settling, 1)).toEqual(rects);
  });

  it('measures both boxes at the device pixel ratio', () => {
    expect(pillHitRects({ left: 377, top: 0, width: 206, height: 11 }, rest, 2)).toEqual([
      { x: 754, y: 0, width: 412, height: 22 },
      { x: 750, y: 0, width: 420, height: 30 },
    ]);
  });
});
