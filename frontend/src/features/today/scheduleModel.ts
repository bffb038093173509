// Pure rules of the schedule page: labels, the time check, the form's payload and the new task it sends.
import type { NewTask, Task } from '../../lib/commands';

const two = (n: number) => String(n).padStart(2, '0');

export type Recurrence = 'none' | 'daily' | 'weekdays' | 'weekly';
export type ActionKind = 'reminder' | 'open_url' | 'open_app';
export type MissedPolicy = 'run_once' | 'skip';

export const TITLE_MAX = 120;

export const REPEATS: ReadonlyArray<[Recurrence, string]> = [
  ['none', 'Once'],
  ['daily', 'Every day'],
  ['weekdays', 'Weekdays'],
  ['weekly', 'Every week'],
];

export const KINDS: ReadonlyArray<[ActionKind, string]> = [
  ['reminder', 'Remind me'],
  ['open_url', 'Open a link'],
  ['open_app', 'Open an app'],
];

export const POLICIES: ReadonlyArray<[MissedPolicy, string]> = [
  ['run_once', 'If missed: run once'],
  ['skip', 'If missed: skip'],
];

export const repeatLabel = (r: string) => REPEATS.find(([v]) => v === r)?.[1] ?? r;

export function summaryWord(kind: string): string {
  if (kind === 'reminder') return 'Reminder';
  if (kind === 'open_url') return 'Opens a link';
  return 'Opens an app';
}

/** Minutes after local midnight as a local time of day. */
export function timeOfDay(localMinutes: number): string {
  const d = new Date(2000, 0, 1, Math.floor(localMinutes / 60), localMinutes % 60);
  return d.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
}

export function summaryText(task: Task): string {
  return `${repeatLabel(task.recurrence)} · ${timeOfDay(task.local_minutes)} · ${summaryWord(task.action_kind)}`;
}

export function nextRunText(task: Task): string {
  if (!task.enabled || task.next_run_utc === null || task.next_run_utc === undefined) {
    return task.recurrence === 'none' ? 'Done' : 'Paused';
  }
  return new Date(task.next_run_utc * 1000).toLocaleString(undefined, {
    weekday: 'short',
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
}

/** Exactly "HH:MM", hours 00 to 23 and minutes 00 to 59. */
export function isValidTime(text: string): boolean {
  const m = /^(\d\d):(\d\d)$/.exec(text);
  return !!m && Number(m[1]) <= 23 && Number(m[2]) <= 59;
}

export const localDate = (d: Date) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;

export interface AppChoice {
  id: string;
  name: string;
}

export interface TaskForm {
  title: string;
  kind: ActionKind;
  time: string;
  repeat: Recurrence;
  date: string;
  link: string;
  app: AppChoice | null;
  policy: MissedPolicy;
}

export function newForm(today: Date): TaskForm {
  return { title: '', kind: 'reminder', time: '09:00', repeat: 'daily', date: localDate(today), link: '', app: null, policy: 'run_once' };
}

/** What the task acts on: the trimmed link, the chosen app's id, or nothing for a reminder. */
export function payloadOf(f: TaskForm): string {
  if (f.kind === 'open_url') return f.link.trim();
  if (f.kind === 'open_app') return f.app?.id ?? '';
  return '';
}

export function formComplete(f: TaskForm): boolean {
  return f.title.trim() !== '' && isValidTime(f.time) && (f.kind === 'reminder' || payloadOf(f) !== '');
}

/** The task to send; a repeating task is anchored on today, whatever the date field shows. */
export function newTaskOf(f: TaskForm, today: Date): NewTask {
  return {
    title: f.title.trim(),
    action_kind: f.kind,
    action_payload: payloadOf(f),
    recurrence: f.repeat,
    time: f.time,
    date: f.repeat === 'none' ? f.date : localDate(today),
    missed_policy: f.policy,
  };
}

/** The first five apps of a launcher view; anything unreadable in it is left out. */
export function appResults(view: unknown): AppChoice[] {
  const results = (view as { results?: unknown } | null)?.results;
  if (!Array.isArray(results)) return [];
  const out: AppChoice[] = [];
  for (const r of results) {
    if (out.length === 5) break;
    const { id, name } = (r ?? {}) as { id?: unknown; name?: unknown };
    if (typeof id === 'string' && typeof name === 'string') out.push({ id, name });
  }
  return out;
}
