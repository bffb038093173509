// Short texts the collapsed island shows as its label, and how long each stays.
export const REMINDER_ALERT_MS = 7000;
export const NOTICE_ALERT_MS = 5000;

export type NoticeTone = 'neutral' | 'bad' | 'good';

export interface ClipSummary {
  outcome: string;
  duration_ms: number;
  silent: boolean;
  truncated: boolean;
}

export interface ClipNotice {
  text: string;
  tone: NoticeTone;
  durationMs: number;
}

/** "9.9 s" under ten seconds, whole seconds from there on. */
export function clipDuration(ms: number): string {
  const s = Math.max(0, Number.isFinite(ms) ? ms : 0) / 1000;
  return s < 10 ? `${s.toFixed(1)} s` : `${Math.round(s)} s`;
}

/** What the end of a recording tells the user. */
export function clipNotice(c: ClipSummary): ClipNotice {
  if (c.outcome === 'cancelled') return { text: 'Cancelled', tone: 'neutral', durationMs: 1800 };
  if (c.outcome === 'failed') return { text: 'Microphone unavailable', tone: 'bad', durationMs: 5000 };
  if (c.silent) return { text: 'No sound detected', tone: 'bad', durationMs: 3500 };
  const limit = c.truncated ? ' (limit reached)' : '';
  return { text: `Recorded ${clipDuration(c.duration_ms)}${limit}`, tone: 'good', durationMs: 3000 };
}

/** How long a finished answer stays in the collapsed pill. */
export function previewStayMs(answer: string, pointerLeft: boolean): number {
  if (pointerLeft) return 1800;
  const trimmed = answer.trim();
  const words = trimmed === '' ? 0 : trimmed.split(/\s+/).length;
  return Math.min(15000, Math.max(5000, 3500 + 220 * words));
}
