// Pure texts and tables of the Today tab: the clock, the week, the weather faces and the "when" line.
import type { IconName } from '../../components';

const two = (n: number) => String(n).padStart(2, '0');

export const WEEK_DAYS = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'] as const;
export const TIMER_PRESETS = [1, 5, 10, 15, 20] as const;
export const TODO_MAX = 200;
export const PLACE_MAX = 100;

export interface ClockFace {
  hour: string;
  minute: string;
  half: 'AM' | 'PM';
  date: string;
}

/** The 12-hour clock: 0 shows as 12, PM from 12:00 on. */
export function clockFace(d: Date): ClockFace {
  const h = d.getHours();
  return {
    hour: two(h % 12 === 0 ? 12 : h % 12),
    minute: two(d.getMinutes()),
    half: h >= 12 ? 'PM' : 'AM',
    date: d.toLocaleDateString(undefined, { weekday: 'short', day: 'numeric' }),
  };
}

const midnight = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate());

export const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

/** The Monday-to-Sunday week holding `now`, as local midnights. */
export function weekOf(now: Date): Date[] {
  const back = (now.getDay() + 6) % 7;
  const monday = midnight(now);
  return Array.from({ length: 7 }, (_, i) => new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() - back + i));
}

const monthDay = (d: Date) => d.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });

export function weekRange(days: Date[]): string {
  return `${monthDay(days[0])} – ${monthDay(days[days.length - 1])}`;
}

export const localTime = (d: Date) => d.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });

/** When the next task runs, by local calendar days from today; null when nothing is scheduled. */
export function whenText(nextRunUtc: number | null | undefined, now: Date): string | null {
  if (nextRunUtc === null || nextRunUtc === undefined || !Number.isFinite(nextRunUtc)) return null;
  const run = new Date(nextRunUtc * 1000);
  // Rounded, so a 23- or 25-hour day across a clock change still counts as one.
  const days = Math.round((midnight(run).getTime() - midnight(now).getTime()) / 86_400_000);
  if (days <= 0) return localTime(run);
  if (days === 1) return `Tomorrow ${localTime(run)}`;
  return `${run.toLocaleDateString(undefined, { weekday: 'short' })} ${localTime(run)}`;
}

export interface WeatherReport {
  place: string;
  temperature_c: number;
  description: string;
  icon: string;
  is_day: boolean;
}

export type Unit = 'c' | 'f';

export const NO_LOCATION = 'no location is set';
export const LOCATION_NOT_FOUND = 'location not found';

const GLYPHS: Record<string, { day: [IconName, string]; night?: [IconName, string] }> = {
  clear: { day: ['sun', '#ffd60a'], night: ['moon', '#e5e5ea'] },
  partly_cloudy: { day: ['sun', '#ffd60a'], night: ['cloud', '#ffd60a'] },
  cloudy: { day: ['cloud', '#d1d1d6'] },
  fog: { day: ['fog', '#d1d1d6'] },
  rain: { day: ['rain', '#64d2ff'] },
  snow: { day: ['snow', '#ffffff'] },
  storm: { day: ['storm', '#ffd60a'] },
};

/** The glyph and its colour for a report; an icon name we do not know draws a cloud. */
export function weatherGlyph(icon: string, isDay: boolean): { name: IconName; color: string } {
  const g = GLYPHS[icon] ?? GLYPHS.cloudy;
  const [name, color] = !isDay && g.night ? g.night : g.day;
  return { name, color };
}

export const unitOf = (stored: string | null | undefined): Unit => (stored === 'f' ? 'f' : 'c');

export function temperatureText(celsius: number, unit: Unit): string {
  const v = unit === 'f' ? celsius * 1.8 + 32 : celsius;
  return `${Math.round(v)}°${unit === 'f' ? 'F' : 'C'}`;
}

/** The text of the face shown when there is no report. */
export function weatherProblem(loading: boolean, error: string | null): string {
  if (loading) return 'Loading…';
  if (error === LOCATION_NOT_FOUND) return 'Location not found';
  return 'Weather unavailable';
}
