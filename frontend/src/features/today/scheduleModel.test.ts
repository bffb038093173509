import { describe, expect, it } from 'vitest';
import type { Task } from '../../lib/commands';
import { appResults, formComplete, isValidTime, newForm, newTaskOf, nextRunText, summaryText, timeOfDay } from './scheduleModel';

const today = new Date(2027, 2, 10, 8, 0);
const task = (over: Partial<Task> = {}): Task => ({
  id: 1,
  title: 'Stretch',
  action_kind: 'reminder',
  action_payload: '',
  recurrence: 'daily',
  local_minutes: 570,
  anchor_date: '2027-03-10',
  timezone: 'Europe/Berlin',
  missed_policy: 'run_once',
  enabled: true,
  next_run_utc: 1_805_000_000,
  created_utc: 1_800_000_000,
  ...over,
});

describe('the new-task form', () => {
  it.each([
    ['09:00', true],
    ['00:00', true],
    ['23:59', true],
    ['9:00', false],
    ['24:00', false],
    ['12:60', false],
    ['09-30', false],
    ['+9:30', false],
    ['', false],
  ])('time %j is valid: %s', (text, ok) => {
    expect(isValidTime(text)).toBe(ok);
  });

  it('is complete with a title, a valid time and, unless it is a reminder, a payload', () => {
    const f = { ...newForm(today), title: 'Stretch' };
    expect(formComplete(f)).toBe(true);
    expect(formComplete({ ...f, time: '9:00' })).toBe(false);
    expect(formComplete({ ...f, title: '   ' })).toBe(false);
    expect(formComplete({ ...f, kind: 'open_url' })).toBe(false);
    expect(formComplete({ ...f, kind: 'open_url', link: 'not a link' })).toBe(true);
    expect(formComplete({ ...f, kind: 'open_app' })).toBe(false);
    expect(formComplete({ ...f, kind: 'open_app', app: { id: 'org.example.Notes', name: 'Notes' } })).toBe(true);
    // A chosen app does not count once the kind has moved on.
    expect(formComplete({ ...f, kind: 'open_url', app: { id: 'org.example.Notes', name: 'Notes' } })).toBe(false);
  });

  it('sends the picked date only for a one-off task and the payload of the chosen kind', () => {
    const f = { ...newForm(today), title: '  Call the bank ', date: '2027-04-01', link: ' https://bank.example ' };
    expect(newForm(today).date).toBe('2027-03-10');
    expect(newTaskOf({ ...f, repeat: 'none' }, today)).toEqual({
      title: 'Call the bank',
      action_kind: 'reminder',
      action_payload: '',
      recurrence: 'none',
      time: '09:00',
      date: '2027-04-01',
      missed_policy: 'run_once',
    });
    expect(newTaskOf({ ...f, kind: 'open_url', policy: 'skip' }, today)).toMatchObject({
      action_payload: 'https://bank.example',
      recurrence: 'daily',
      date: '2027-03-10',
      missed_policy: 'skip',
    });
  });

  it('keeps the first five readable launcher results', () => {
    const results = [{ id: 'a', name: 'A' }, { id: 7, name: 'bad' }, null, ...'bcdefg'.split('').map((c) => ({ id: c, name: c.toUpperCase() }))];
    expect(appResults({ results }).map((r) => r.id)).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(appResults(null)).toEqual([]);
  });
});

describe('the task list texts', () => {
  it('summarises repeat, time of day and kind', () => {
    expect(summaryText(task())).toBe(`Every day · ${timeOfDay(570)} · Reminder`);
    expect(summaryText(task({ recurrence: 'weekdays', action_kind: 'open_url' }))).toMatch(/^Weekdays · .* · Opens a link$/);
    expect(summaryText(task({ recurrence: 'weekly', action_kind: 'open_app' }))).toMatch(/^Every week · .* · Opens an app$/);
    expect(timeOfDay(570)).toMatch(/9.30/);
  });

  it('shows Done for a finished one-off task and Paused for a switched-off repeating one', () => {
    expect(nextRunText(task({ recurrence: 'none', enabled: false, next_run_utc: null }))).toBe('Done');
    expect(nextRunText(task({ enabled: false }))).toBe('Paused');
    expect(nextRunText(task({ next_run_utc: null }))).toBe('Paused');
    expect(nextRunText(task())).toBe(
      new Date(1_805_000_000_000).toLocaleString(undefined, { weekday: 'short', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' }),
    );
  });
});
