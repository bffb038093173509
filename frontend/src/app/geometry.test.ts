import { describe, expect, it } from 'vitest';
import {
  INITIAL_PLACEMENT,
  addWheel,
  cornerRadii,
  flaresFor,
  isPlacement,
  nextNear,
  pillLabel,
  pillShapeFor,
  placeShape,
  snapToDevice,
  unitBoxMatrix,
  type Dock,
  type Placement,
  type ShapeInputs,
} from './geometry';

const base: ShapeInputs = {
  mode: 'rest',
  dock: 'top',
  dragging: false,
  hasLabel: false,
  previewVisible: false,
  previewHeight: 58,
  growing: false,
  panel: { width: 820, height: 412 },
};

describe('pill shape', () => {
  it.each<[string, Partial<ShapeInputs>, [number, number, number, number]]>([
    ['rest on the top edge', {}, [210, 15, 10, 10]],
    ['rest on the bottom edge', { dock: 'bottom' }, [210, 15, 10, 10]],
    ['rest on a side', { dock: 'left' }, [15, 150, 10, 10]],
    ['rest in a corner', { dock: 'bottom_right' }, [44, 44, 30, 0]],
    ['near without a label', { mode: 'near' }, [150, 58, 22, 17]],
    ['near with a label, on a side too', { mode: 'near', hasLabel: true, dock: 'right' }, [250, 58, 22, 17]],
    ['growing keeps the width, adds 34 px', { mode: 'near', growing: true }, [150, 92, 22, 17]],
    ['preview at least 58 high', { mode: 'near', previewVisible: true, previewHeight: 40 }, [520, 58, 24, 18]],
    ['a taller preview sets the height', { mode: 'near', previewVisible: true, previewHeight: 97.5 }, [520, 97.5, 24, 18]],
    ['preview beats near with a label', { mode: 'near', previewVisible: true, hasLabel: true, growing: true }, [520, 58, 24, 18]],
    ['expanded is the panel', { mode: 'expanded', previewVisible: true }, [820, 412, 30, 22]],
    ['floating beats everything', { mode: 'expanded', dragging: true, dock: 'top_left' }, [150, 58, 29, 0]],
  ])('%s', (_, over, [width, height, radius, flare]) => {
    expect(pillShapeFor({ ...base, ...over })).toEqual({ width, height, radius, flare });
  });
});

const at = (dock: Dock, x: number, y: number, extra: Partial<Placement> = {}): Placement => ({
  ...INITIAL_PLACEMENT,
  dock,
  pill: { x, y },
  ...extra,
});

describe('placing a shape', () => {
  it.each<[string, Placement, number, number, { left: number; top: number }]>([
    ['top, centred on the anchor', at('top', 480, 0), 210, 15, { left: 375, top: 0 }],
    ['top at the window border stays 8 px inside', at('top', 0, 0), 210, 15, { left: 8, top: 0 }],
    ['an area wider than the window is limited to it', at('top', 950, 0, { area: { left: -500, top: 0, right: 2000, bottom: 760 } }), 210, 15, { left: 742, top: 0 }],
    ['an area narrower than shape + 16 centres it', at('top', 10, 0, { area: { left: 100, top: 0, right: 300, bottom: 760 } }), 210, 15, { left: 95, top: 0 }],
    ['bottom', at('bottom', 480.4, 760), 250, 58, { left: 355, top: 702 }],
    ['left', at('left', 0, 380), 15, 150, { left: 0, top: 305 }],
    ['right, kept inside the area', at('right', 960, 740), 15, 150, { left: 945, top: 602 }],
    ['top_left', at('top_left', 0, 0), 44, 44, { left: 0, top: 0 }],
    ['top_right', at('top_right', 960, 0), 44, 44, { left: 916, top: 0 }],
    ['bottom_left', at('bottom_left', 0, 760), 44, 44, { left: 0, top: 716 }],
    ['bottom_right', at('bottom_right', 960, 760), 44, 44, { left: 916, top: 716 }],
    ['floating from the top, 29 px down', at('top', 480, 0, { dragging: true }), 150, 58, { left: 405, top: 0 }],
    ['floating from the left, 75 px in', at('left', 0, 380, { dragging: true }), 150, 58, { left: 0, top: 351 }],
    ['floating from the bottom right corner', at('bottom_right', 960, 760, { dragging: true }), 150, 58, { left: 810, top: 702 }],
    ['floating rounds to whole pixels', at('top', 480.6, 0.4, { dragging: true }), 150, 58, { left: 406, top: 0 }],
  ])('%s', (_, p, w, h, want) => {
    expect(placeShape(p, w, h)).toEqual(want);
  });
});

describe('corner radii and flares', () => {
  it.each<[Dock, [number, number, number, number]]>([
    ['top', [0, 0, 10, 10]],
    ['bottom', [10, 10, 0, 0]],
    ['left', [0, 10, 10, 0]],
    ['right', [10, 0, 0, 10]],
    ['top_left', [0, 0, 10, 0]],
    ['top_right', [0, 0, 0, 10]],
    ['bottom_left', [0, 10, 0, 0]],
    ['bottom_right', [10, 0, 0, 0]],
  ])('%s rounds only the corners away from the edge', (dock, [tl, tr, br, bl]) => {
    expect(cornerRadii(dock, false, 10)).toEqual({ topLeft: tl, topRight: tr, bottomRight: br, bottomLeft: bl });
    expect(cornerRadii(dock, true, 29)).toEqual({ topLeft: 29, topRight: 29, bottomRight: 29, bottomLeft: 29 });
  });

  // Expected: left, top, right and bottom edges in page pixels, each a whole device pixel too.
  it.each<[string, [number, number, number, number], number, [number, number, number, number]]>([
    ['whole pixels stay at 1', [375, 0, 210, 15], 1, [375, 0, 585, 15]],
    ['fractions go to the nearest whole pixel at 1', [10.4, 0.6, 20, 20], 1, [10, 1, 30, 21]],
    ['odd pixels at 1.5 go to an even one, the lower on a tie', [375, 0, 210, 15], 1.5, [374, 0, 584, 14]],
    ['even pixels at 1.5 stay', [70, 0, 820, 412], 1.5, [70, 0, 890, 412]],
    ['at 1.25 every fourth pixel', [405, 0, 150, 58], 1.25, [404, 0, 556, 56]],
    ['at 2 every pixel', [405, 3, 150, 58], 2, [405, 3, 555, 61]],
    ['a broken ratio counts as 1', [10.4, 0, 20, 20], 0, [10, 0, 30, 20]],
  ])('snaps the pill to device pixels: %s', (_, [l, t, w, h], ratio, want) => {
    const b = snapToDevice(l, t, w, h, ratio);
    expect([b.left, b.top, b.left + b.width, b.top + b.height]).toEqual(want);
  });

  it('puts two fillets outside the pill on edge docks only', () => {
    expect(flaresFor('top', false, 210, 15, 10)).toEqual([
      { left: -9.5, top: 0, size: 10, matrix: 'matrix(1,0,0,1,0,0)' },
      { left: 209.5, top: 0, size: 10, matrix: 'matrix(-1,0,0,1,0,0)' },
    ]);
    expect(flaresFor('bottom', false, 250, 58, 17).map((f) => [f.left, f.top, f.matrix])).toEqual([
      [-16.5, 41, 'matrix(1,0,0,-1,0,0)'],
      [249.5, 41, 'matrix(-1,0,0,-1,0,0)'],
    ]);
    expect(flaresFor('left', false, 15, 150, 10).map((f) => [f.left, f.top, f.matrix])).toEqual([
      [0, -9.5, 'matrix(0,1,1,0,0,0)'],
      [0, 149.5, 'matrix(0,-1,1,0,0,0)'],
    ]);
    expect(flaresFor('right', false, 15, 150, 10).map((f) => [f.left, f.top, f.matrix])).toEqual([
      [5, -9.5, 'matrix(0,1,-1,0,0,0)'],
      [5, 149.5, 'matrix(0,-1,-1,0,0,0)'],
    ]);
    expect(flaresFor('top_left', false, 44, 44, 0)).toEqual([]);
    expect(flaresFor('top', true, 150, 58, 0)).toEqual([]);
  });

  it.each([
    ['matrix(1,0,0,1,0,0)', 'matrix(1,0,0,1,0,0)'],
    ['matrix(-1,0,0,-1,0,0)', 'matrix(-1,0,0,-1,1,1)'],
    ['matrix(0,-1,1,0,0,0)', 'matrix(0,-1,1,0,0,1)'],
    ['matrix(0,1,-1,0,0,0)', 'matrix(0,1,-1,0,1,0)'],
  ])('keeps %s on the unit box', (m, want) => {
    expect(unitBoxMatrix(m)).toBe(want);
  });
});

describe('placement from the wire', () => {
  const good = { dock: 'left', dragging: false, pill: { x: 0, y: 380 }, area: { left: 0, top: -20, right: 1920, bottom: 1040 } };
  it.each<[string, unknown, boolean]>([
    ['a well-formed placement', good, true],
    ['an unknown dock', { ...good, dock: 'center' }, false],
    ['dragging as text', { ...good, dragging: 'false' }, false],
    ['x not finite', { ...good, pill: { x: Infinity, y: 0 } }, false],
    ['x missing', { ...good, pill: { y: 0 } }, false],
    ['area missing an edge', { ...good, area: { left: 0, top: 0, right: 10 } }, false],
    ['not an object', 'top', false],
    ['null', null, false],
  ])('%s', (_, v, ok) => {
    expect(isPlacement(v)).toBe(ok);
  });
});

describe('near with hysteresis', () => {
  it.each<[boolean, number | null, boolean]>([
    [false, 70, true],
    [false, 70.1, false],
    [true, 100, true],
    [true, 100.1, false],
    [true, 85, true],
    [false, 85, false],
    [true, null, false],
  ])('near %s at %s → %s', (near, d, want) => {
    expect(nextNear(near, d)).toBe(want);
  });
});

describe('wheel sum', () => {
  const run = (events: Array<[number, number, number]>) => {
    let s = { sum: 0, last: null as number | null };
    const opens: boolean[] = [];
    for (const [dy, mode, t] of events) {
      const r = addWheel(s, dy, mode, t);
      s = r.next;
      opens.push(r.open);
    }
    return opens;
  };
  it.each<[string, Array<[number, number, number]>, boolean[]]>([
    ['three 3 px events within 250 ms open', [[3, 0, 0], [-3, 0, 100], [3, 0, 200]], [false, false, true]],
    ['two 5 px events 300 ms apart do not', [[5, 0, 0], [5, 0, 300]], [false, false]],
    ['one line opens at once', [[1, 1, 0]], [true]],
    ['a page counts as 16 too', [[-0.5, 2, 0]], [true]],
    ['the sum restarts after opening', [[8, 0, 0], [4, 0, 10], [4, 0, 20]], [true, false, true]],
  ])('%s', (_, events, want) => {
    expect(run(events)).toEqual(want);
  });
});

describe('pill label', () => {
  const sixty = 'abcdefghij'.repeat(6);
  it.each<[boolean, string, string | null, string | null]>([
    [true, '', 'Reminder', 'Listening'],
    [true, 'hello', null, 'hello'],
    [true, sixty, null, `…${sixty.slice(-45)}`],
    [true, 'x'.repeat(46), null, 'x'.repeat(46)],
    [false, 'ignored', 'Recorded 3.0 s', 'Recorded 3.0 s'],
    [false, '', null, null],
  ])('listening %s, live %s, alert %s', (listening, live, alert, want) => {
    expect(pillLabel(listening, live, alert)).toBe(want);
  });
});
