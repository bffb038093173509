import type { EyeShape, MoveKind } from './moods';

export interface MoveFrame {
  dx: number;
  dy: number;
  step: boolean;
  eyes?: EyeShape;
}

export interface Move {
  frames: MoveFrame[];
  frameMs: number;
}

const f = (dx: number, dy: number, step = false, eyes?: EyeShape): MoveFrame => ({ dx, dy, step, eyes });

export const MOVES: Record<MoveKind, Move> = {
  descend: {
    frameMs: 40,
    frames: [f(0, 1, true, 'wide'), f(0, 3), f(0, 5, true), f(0, 7), f(0, 9, true), f(0, 10, false, 'happy')],
  },
  pop: { frameMs: 90, frames: [f(0, 3, false, 'closed'), f(0, 2, false, 'wide'), f(0, -1, true, 'wide'), f(0, 0)] },
  duck: { frameMs: 90, frames: [f(0, 1), f(0, 2, false, 'closed'), f(0, 1), f(0, 0)] },
  jump: {
    frameMs: 90,
    frames: [f(0, 1, false, 'closed'), f(0, -1, true, 'wide'), f(0, -3, true, 'wide'), f(0, -2, true), f(0, 0)],
  },
  tuck: { frameMs: 90, frames: [f(0, 1, false, 'closed'), f(0, 2, false, 'closed'), f(0, 1), f(0, 0)] },
  wiggle: { frameMs: 90, frames: [f(-1, 0, true), f(1, 0), f(-1, 0, true), f(1, 0), f(0, 0)] },
  'hop-left': { frameMs: 90, frames: [f(-1, -1, true), f(-2, -2), f(-2, -1, true), f(-1, 0), f(0, 0)] },
  'hop-right': { frameMs: 90, frames: [f(1, -1, true), f(2, -2), f(2, -1, true), f(1, 0), f(0, 0)] },
};

export const DROP_IN: Move = {
  frameMs: 90,
  frames: [f(0, -10, true), f(0, -8), f(0, -6, true), f(0, -4), f(0, -2, true), f(0, 1), f(0, 0, true)],
};
