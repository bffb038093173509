/** How many of the four bars light for a 0..5 signal: nearest whole of bars / 5 × 4, halves upward. */
export function litSignalBars(bars: number): number {
  const b = Number.isFinite(bars) ? bars : 0;
  return Math.min(4, Math.max(0, Math.floor((b / 5) * 4 + 0.5)));
}

export function SignalBars({ bars }: { bars: number }) {
  const lit = litSignalBars(bars);
  return (
    <span className="signal-bars" role="img" aria-label={`Signal ${bars} of 5`}>
      {[1, 2, 3, 4].map((k) => (
        <span
          key={k}
          className={`signal-bars__bar${k <= lit ? ' signal-bars__bar--lit' : ''}`}
          style={{ height: `${k * 25}%` }}
        />
      ))}
    </span>
  );
}
