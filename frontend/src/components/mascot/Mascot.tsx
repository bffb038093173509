import { useRef } from 'react';
import { usePrefersReducedMotion } from '../../lib/useReducedMotion';
import { buildFigure, eyePixels, eyesGazeX, eyesShape, gazeToward, type Gaze, type Layer } from './figure';
import { centreOf, useFidgets, useMovePlayer, usePointerPoint, useTick } from './hooks';
import { useMascotIdentity } from './identity';
import { MOODS, mascotLabel, type Cue, type Mood } from './moods';
import { paletteFor, relativeLuminance, toneColor } from './palette';

function Pixels({ layer }: { layer: Layer }) {
  return (
    <g data-layer={layer.name} fill={layer.color} opacity={layer.opacity}>
      {layer.pixels.map(([x, y]) => (
        <rect key={`${x},${y}`} x={x} y={y} width={1} height={1} />
      ))}
    </g>
  );
}

export interface MascotProps {
  mood: Mood;
  scale: number;
  cue?: Cue | null;
  level?: number;
  thread?: boolean;
  dropIn?: boolean;
}

/** The whole pixel creature on its thread. */
export function Mascot({ mood, scale, cue, level = 0, thread = true, dropIn = false }: MascotProps) {
  const identity = useMascotIdentity();
  const motion = !usePrefersReducedMotion();
  const playing = useMovePlayer(cue, dropIn, motion);
  const { blinking, fidget, look } = useFidgets(mood, motion);
  const svg = useRef<SVGSVGElement>(null);
  const point = usePointerPoint();

  let gaze: Gaze | null = null;
  if (mood !== 'sleeping') {
    const centre = point ? centreOf(svg) : null;
    gaze = point && centre ? gazeToward(centre, point) : point ? null : look;
  }

  const palette = paletteFor(toneColor(MOODS[mood].tone, identity.color));
  const figureAt = (tick: number) =>
    buildFigure({
      mood,
      palette,
      tick,
      level,
      motion,
      frame: playing?.frame ?? null,
      frameIndex: playing?.index ?? 0,
      blinking,
      fidget,
      gaze,
    });
  const tick = useTick(motion, (t) => JSON.stringify(figureAt(t)));
  const figure = figureAt(tick);
  const { dx, dy } = figure.offset;
  return (
    <svg
      ref={svg}
      role="img"
      aria-label={mascotLabel(identity.name, mood)}
      width={19 * scale}
      height={10 * scale}
      viewBox="0 0 19 10"
      shapeRendering="crispEdges"
      overflow="visible"
      style={{ overflow: 'visible', pointerEvents: 'none', display: 'block' }}
    >
      {thread && (
        <line
          data-layer="thread"
          x1={9.5 + dx}
          x2={9.5 + dx}
          y1={-400}
          y2={2 + dy}
          stroke="rgba(220,240,255,0.45)"
          strokeWidth={1 / scale}
        />
      )}
      <g transform={`translate(${dx} ${dy})`}>
        {figure.layers.map((layer) => (
          <Pixels key={layer.name} layer={layer} />
        ))}
      </g>
      {figure.sleep && <Pixels layer={figure.sleep} />}
    </svg>
  );
}

export interface MascotEyesProps {
  mood: Mood;
  cue?: Cue | null;
  scale?: number;
}

/** Only the eyes, glowing on the thin resting island. */
export function MascotEyes({ mood, cue, scale = 3 }: MascotEyesProps) {
  const identity = useMascotIdentity();
  const motion = !usePrefersReducedMotion();
  const playing = useMovePlayer(cue, false, motion);
  const { blinking, look } = useFidgets(mood, motion, true);
  const svg = useRef<SVGSVGElement>(null);
  const point = usePointerPoint();

  let gaze: Gaze | null = null;
  if (mood !== 'sleeping') {
    const centre = point ? centreOf(svg) : null;
    gaze = point && centre ? { x: eyesGazeX(centre.x, point.x), y: 0 } : point ? null : look;
  }
  const palette = paletteFor(toneColor(MOODS[mood].tone, identity.color));
  const color = relativeLuminance(palette.body) > 0.18 ? palette.body : palette.legs;
  const shape = eyesShape(mood, playing?.frame ?? null, blinking);
  const dy = Math.max(-1, Math.min(1, playing?.frame.dy ?? 0));
  return (
    <svg
      ref={svg}
      role="img"
      aria-label={mascotLabel(identity.name, mood)}
      width={15 * scale}
      height={3 * scale}
      viewBox="2 4 15 3"
      shapeRendering="crispEdges"
      style={{ overflow: 'visible', pointerEvents: 'none', display: 'block', filter: `drop-shadow(0 0 2px ${color}88)` }}
    >
      <g transform={`translate(0 ${dy})`}>
        <Pixels layer={{ name: 'eyes', color, pixels: eyePixels(shape, gaze) }} />
      </g>
    </svg>
  );
}
