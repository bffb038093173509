import { useCallback, useLayoutEffect, useRef, type ReactNode } from 'react';
import { useSweep } from './sweep';

const clampPercent = (v: number) => (Number.isFinite(v) ? Math.min(100, Math.max(0, v)) : 0);

export interface ProgressRingProps {
  value: number;
  size?: number;
  stroke?: number;
  color?: string;
  children?: ReactNode;
  unavailable?: boolean;
  label?: string;
}

export function ProgressRing({
  value,
  size = 74,
  stroke = 7,
  color = '#0a84ff',
  children,
  unavailable = false,
  label = '',
}: ProgressRingProps) {
  const v = clampPercent(value);
  const r = (size - stroke) / 2;
  const circumference = 2 * Math.PI * r;
  const shown = Math.round(v);
  const arc = useRef<SVGCircleElement>(null);
  // A pixel along the arc: each step drawn is a frame the page paints.
  const draw = useCallback((offset: number) => arc.current?.setAttribute('stroke-dashoffset', String(offset)), []);
  const drawn = useSweep(circumference * (1 - v / 100), { durationMs: 600, step: 1, draw });
  // An arc that comes back after the figure was unavailable starts where the figure stands.
  useLayoutEffect(() => {
    if (!unavailable && drawn.current !== null) draw(drawn.current);
  }, [unavailable, drawn, draw]);
  const name = unavailable ? `${label} unavailable` : `${label} ${shown} percent`;
  return (
    <div className="progress-ring" role="img" aria-label={name.trim()} style={{ width: size, height: size }}>
      <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`}>
        <circle cx={size / 2} cy={size / 2} r={r} fill="none" stroke="rgba(255,255,255,0.1)" strokeWidth={stroke} />
        {!unavailable && (
          <circle
            ref={arc}
            className="progress-ring__arc"
            cx={size / 2}
            cy={size / 2}
            r={r}
            fill="none"
            stroke={color}
            strokeWidth={stroke}
            strokeLinecap="round"
            strokeDasharray={circumference}
          />
        )}
      </svg>
      <span className="progress-ring__centre">{children ?? (unavailable ? 'n/a' : `${shown}%`)}</span>
    </div>
  );
}

/** The clip that shows `percent` of a bar's fill from its start, its end rounded as the bar's own. */
export const meterClip = (percent: number) => `inset(0 ${100 - percent}% 0 0 round 999px)`;

export function MeterBar({ value, color = '#0a84ff' }: { value: number; color?: string }) {
  const fill = useRef<HTMLDivElement>(null);
  // Half a percent: under a pixel of the Stats panel's bars, 180 px wide. The fill
  // spans the bar and is clipped to the figure: a new width would lay the card out again, and
  // WebKit then repaints the whole card at every step of the sweep, where a new clip repaints
  // the bar alone.
  useSweep(clampPercent(value), {
    durationMs: 500,
    step: 0.5,
    draw: (percent) => {
      if (fill.current) fill.current.style.clipPath = meterClip(percent);
    },
  });
  return (
    <div className="meter-bar">
      <div ref={fill} className="meter-bar__fill" style={{ background: color }} />
    </div>
  );
}
