/** Height in px of bar `i` of `count` for a level 0..1: tallest in the middle. */
export function levelBarHeight(i: number, count: number, level: number, height: number): number {
  const c = (count - 1) / 2;
  const w = 1 - Math.abs(i - c) / (c + 1.5);
  return Math.max(3, (0.18 + 0.82 * level * w) * height);
}

export interface LevelBarsProps {
  level: number;
  count?: number;
  height?: number;
  color?: string;
}

export function LevelBars({ level, count = 5, height = 22, color = '#7dc8ff' }: LevelBarsProps) {
  return (
    <span
      className="level-bars"
      role="img"
      aria-label={`Microphone level ${Math.round(level * 100)} percent`}
      style={{ height }}
    >
      {Array.from({ length: count }, (_, i) => (
        <span
          key={i}
          className="level-bars__bar"
          style={{ height: levelBarHeight(i, count, level, height), background: color }}
        />
      ))}
    </span>
  );
}
