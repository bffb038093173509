import type { ReactNode } from 'react';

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
  const name = unavailable ? `${label} unavailable` : `${label} ${shown} percent`;
  return (
    <div className="progress-ring" role="img" aria-label={name.trim()} style={{ width: size, height: size }}>
      <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`}>
        <circle cx={size / 2} cy={size / 2} r={r} fill="none" stroke="rgba(255,255,255,0.1)" strokeWidth={stroke} />
        {!unavailable && (
          <circle
            className="progress-ring__arc"
            cx={size / 2}
            cy={size / 2}
            r={r}
            fill="none"
            stroke={color}
            strokeWidth={stroke}
            strokeLinecap="round"
            strokeDasharray={circumference}
            strokeDashoffset={circumference * (1 - v / 100)}
          />
        )}
      </svg>
      <span className="progress-ring__centre">{children ?? (unavailable ? 'n/a' : `${shown}%`)}</span>
    </div>
  );
}

export function MeterBar({ value, color = '#0a84ff' }: { value: number; color?: string }) {
  return (
    <div className="meter-bar">
      <div className="meter-bar__fill" style={{ width: `${clampPercent(value)}%`, background: color }} />
    </div>
  );
}
