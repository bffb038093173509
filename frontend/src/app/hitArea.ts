// The rectangle of the window that takes the mouse: the pill's box in physical pixels; and what else
// the page draws outside it (the region toast), which a window that cannot be see-through must show.
import { errorText } from '../lib/bridge';
import type { Box } from './geometry';

export interface HitRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A page-pixel box at the window's device pixel ratio, each value to the nearest whole pixel. */
export function hitRectFor(box: Box, ratio: number): HitRect {
  return {
    x: Math.round(box.left * ratio),
    y: Math.round(box.top * ratio),
    width: Math.round(box.width * ratio),
    height: Math.round(box.height * ratio),
  };
}

const inside = (a: HitRect, b: HitRect) =>
  a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height;

/**
 * The pill's hit area: the box it paints and, while it is not open, the box its spring settles to
 * where that reaches past it. A spring that dips below its end on the way leaves a pointer already
 * resting on the pill's place outside for a moment, and a compositor that picks the surface under the
 * pointer only as it moves (sway) then hands the click made there to the window beneath.
 */
export function pillHitRects(box: Box, settling: Box | null, ratio: number): HitRect[] {
  const painted = hitRectFor(box, ratio);
  if (!settling) return [painted];
  const end = hitRectFor(settling, ratio);
  return inside(end, painted) ? [painted] : [painted, end];
}

const sameRects = (a: HitRect[], b: HitRect[]) =>
  a.length === b.length &&
  a.every((r, i) => r.x === b[i].x && r.y === b[i].y && r.width === b[i].width && r.height === b[i].height);

export type PublishHitArea = (version: number, rects: HitRect[], shown: HitRect[]) => Promise<unknown>;

export const STALE_VERSION = 'stale hit area version';

/**
 * Sends the lists only when they differ from the last ones, each with the next version (the first is 1).
 * The program refuses versions at or below the last it accepted, which after a reload of the page is
 * every version the fresh count starts with; on that refusal the count jumps past any earlier page
 * (to a value taken from the wall clock) and the same list is sent once more.
 */
export function createHitAreaPublisher(send: PublishHitArea, now: () => number = Date.now) {
  let last: { rects: HitRect[]; shown: HitRect[] } | null = null;
  let version = 0;
  return {
    publish(rects: HitRect[], shown: HitRect[] = []): Promise<void> {
      if (last && sameRects(last.rects, rects) && sameRects(last.shown, shown)) return Promise.resolve();
      const mine = { rects: rects.map((r) => ({ ...r })), shown: shown.map((r) => ({ ...r })) };
      last = mine;
      version += 1;
      return send(version, rects, shown).then(
        () => {},
        (err) => {
          // A newer list has been sent since; it carries its own resync.
          if (errorText(err) !== STALE_VERSION || last !== mine) return;
          version = Math.max(version, now() * 1000);
          version += 1;
          return send(version, rects, shown).then(
            () => {},
            () => {},
          );
        },
      );
    },
    version: () => version,
  };
}

export type HitAreaPublisher = ReturnType<typeof createHitAreaPublisher>;
