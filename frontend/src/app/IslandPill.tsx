import { motion, type Transition } from 'framer-motion';
import type { MouseEventHandler, PointerEventHandler, ReactNode, Ref } from 'react';
import { LevelBars } from '../components';
import { useDevicePixelRatio } from '../lib/useDevicePixelRatio';
import { Mascot, MascotEyes, type Cue, type IslandMode, type Mood } from '../components/mascot';
import {
  FLARE_PATH,
  cornerRadii,
  flaresFor,
  isCornerDock,
  isSideDock,
  placeShape,
  snapToDevice,
  unitBoxMatrix,
  type Placement,
  type PillShape,
} from './geometry';

const SHAPE_SPRING: Transition = { type: 'spring', stiffness: 380, damping: 32 };
const DRAG_SPRING: Transition = { type: 'spring', stiffness: 520, damping: 30 };
const JUMP: Transition = { type: false };

export interface PillHandlers {
  onClick: MouseEventHandler<HTMLDivElement>;
  onPointerDown: PointerEventHandler<HTMLDivElement>;
  onPointerMove: PointerEventHandler<HTMLDivElement>;
  onPointerUp: PointerEventHandler<HTMLDivElement>;
  onPointerCancel: PointerEventHandler<HTMLDivElement>;
}

export interface IslandPillProps {
  pillRef: Ref<HTMLDivElement>;
  mode: IslandMode;
  placement: Placement;
  shape: PillShape;
  label: string | null;
  /** The label's width when it wraps over several lines; null while it stands on one. */
  labelWrap?: number | null;
  listening: boolean;
  level: number;
  mood: Mood;
  cue: Cue | null;
  /** The collapsed response preview, when it shows. */
  preview: ReactNode | null;
  /** The open panel, while expanded. */
  panel: ReactNode | null;
  handlers: PillHandlers;
  /** Every animation frame of the pill's motion. */
  onFrame: () => void;
  /** Its shape changes at once, without motion (the window is hidden, and shows the end of it). */
  jump?: boolean;
}

function Content({ mode, placement, listening, level, mood, cue, preview }: IslandPillProps) {
  if (listening) return <LevelBars level={level} count={5} height={26} color="#ff453a" />;
  if (preview) return <>{preview}</>;
  if (mode === 'rest' && !placement.dragging) {
    if (isSideDock(placement.dock)) {
      return (
        <span style={{ transform: 'rotate(90deg)', display: 'block' }}>
          <MascotEyes mood={mood} cue={cue} scale={3} />
        </span>
      );
    }
    return <MascotEyes mood={mood} cue={cue} scale={isCornerDock(placement.dock) ? 2 : 3} />;
  }
  return <Mascot mood={mood} cue={cue} level={level} scale={3} />;
}

/** The black shape of the island at its dock, with its fillets where it meets the screen edge. */
export function IslandPill(props: IslandPillProps) {
  const { mode, placement, shape, label, labelWrap = null, preview, panel, handlers, onFrame, jump = false } = props;
  const ratio = useDevicePixelRatio();
  const placed = placeShape(placement, shape.width, shape.height);
  const { left, top, width, height } = snapToDevice(placed.left, placed.top, shape.width, shape.height, ratio);
  const r = cornerRadii(placement.dock, placement.dragging, shape.radius);
  const flares = flaresFor(placement.dock, placement.dragging, width, height, shape.flare);
  const dragging = placement.dragging;
  const expanded = mode === 'expanded';
  const showLabel = mode !== 'rest' && label !== null && !preview && !expanded;
  const settle = jump ? JUMP : SHAPE_SPRING;
  const move = jump ? JUMP : dragging ? DRAG_SPRING : SHAPE_SPRING;
  return (
    <motion.div
      ref={props.pillRef}
      className="island-pill"
      role="button"
      tabIndex={-1}
      aria-label="Brimvale island"
      aria-expanded={expanded}
      data-mode={mode}
      data-dock={placement.dock}
      data-dragging={dragging ? 'true' : 'false'}
      data-shape={`${left},${top},${width},${height}`}
      initial={false}
      animate={{
        left,
        top,
        width,
        height,
        scale: dragging ? 1.05 : 1,
        borderTopLeftRadius: r.topLeft,
        borderTopRightRadius: r.topRight,
        borderBottomRightRadius: r.bottomRight,
        borderBottomLeftRadius: r.bottomLeft,
      }}
      transition={{
        left: move,
        top: move,
        width: move,
        height: move,
        scale: move,
        default: settle,
      }}
      onUpdate={onFrame}
      onAnimationComplete={onFrame}
      style={{
        position: 'absolute',
        background: '#000000',
        boxShadow: dragging ? '0 12px 32px rgba(0,0,0,0.45)' : 'none',
        cursor: dragging ? 'grabbing' : 'default',
        transformOrigin: 'center',
      }}
      {...handlers}
    >
      {flares.map((f, i) => (
        <motion.svg
          key={i}
          className="island-pill__flare"
          viewBox="0 0 1 1"
          preserveAspectRatio="none"
          data-matrix={f.matrix}
          initial={false}
          animate={{ left: f.left, top: f.top, width: f.size, height: f.size }}
          transition={settle}
          style={{ position: 'absolute', overflow: 'visible', pointerEvents: 'none' }}
          aria-hidden="true"
        >
          <path d={FLARE_PATH} transform={unitBoxMatrix(f.matrix)} fill="#000000" />
        </motion.svg>
      ))}
      {expanded ? (
        panel
      ) : (
        <motion.div className="island-pill__inner" initial={false} animate={{ borderTopLeftRadius: r.topLeft, borderTopRightRadius: r.topRight, borderBottomRightRadius: r.bottomRight, borderBottomLeftRadius: r.bottomLeft }} transition={settle}>
          <Content {...props} />
          {showLabel && (
            <motion.span
              className={labelWrap === null ? 'island-pill__label' : 'island-pill__label island-pill__label--wrap'}
              initial={{ opacity: 0, width: 0 }}
              animate={{ opacity: 1, width: labelWrap ?? 'auto' }}
              transition={{ duration: 0.18 }}
            >
              {label}
            </motion.span>
          )}
        </motion.div>
      )}
    </motion.div>
  );
}

