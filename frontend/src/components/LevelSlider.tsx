import { useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from 'react';

export interface LevelSliderProps {
  value: number;
  onChange?: (value: number) => void;
  onCommit?: (value: number) => void;
  label?: string;
  children?: ReactNode;
  right?: ReactNode;
  compact?: boolean;
  /** Nothing behind it to change: drawn dimmed, and neither pointer nor keys move it. */
  disabled?: boolean;
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));
const KEY_STEP: Record<string, number> = { ArrowRight: 0.05, ArrowUp: 0.05, ArrowLeft: -0.05, ArrowDown: -0.05 };

/** A horizontal level bar: changes move the fill, only the commit is meant to reach the system. */
export function LevelSlider({ value, onChange, onCommit, label, children, right, compact = false, disabled = false }: LevelSliderProps) {
  const bar = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState(false);
  const shown = clamp01(Number.isFinite(value) ? value : 0);

  const valueAt = (clientX: number): number => {
    const rect = bar.current?.getBoundingClientRect();
    if (!rect || !(rect.width > 0)) return shown;
    return clamp01((clientX - rect.left) / rect.width);
  };

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (disabled) return;
    setDragging(true);
    try {
      e.currentTarget.setPointerCapture?.(e.pointerId);
    } catch {
      // capture is a nicety; the drag works without it
    }
    onChange?.(valueAt(e.clientX));
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (dragging) onChange?.(valueAt(e.clientX));
  };
  const onPointerUp = (e: PointerEvent<HTMLDivElement>) => {
    if (!dragging) return;
    setDragging(false);
    if (disabled) return;
    onCommit?.(valueAt(e.clientX));
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const step = KEY_STEP[e.key];
    if (step === undefined || disabled) return;
    e.preventDefault();
    const next = clamp01(Math.round((shown + step) * 1e6) / 1e6);
    onChange?.(next);
    onCommit?.(next);
  };

  const classes = ['level-slider', compact && 'level-slider--compact', dragging && !disabled && 'level-slider--dragging', disabled && 'level-slider--disabled']
    .filter(Boolean)
    .join(' ');
  return (
    <div
      ref={bar}
      className={classes}
      role="slider"
      tabIndex={disabled ? -1 : 0}
      aria-label={label}
      aria-disabled={disabled || undefined}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(shown * 100)}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerUp}
      onKeyDown={onKeyDown}
    >
      <div className="level-slider__fill" style={{ width: `${shown * 100}%` }} />
      <div className="level-slider__over">
        <span style={{ display: 'flex', alignItems: 'center', gap: 8, minWidth: 0 }}>{children}</span>
        {right !== undefined && <span className="level-slider__right">{right}</span>}
      </div>
    </div>
  );
}
