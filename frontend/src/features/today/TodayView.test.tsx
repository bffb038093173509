import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Task, Todo } from '../../lib/commands';
import { IDLE_TIMER, useCountdownTimer } from '../../lib/useCountdownTimer';
import { deferred, scriptedBridge, type ScriptedBridge } from '../../testing/scriptedBridge';
import { TodayView } from './TodayView';

let bridge: ScriptedBridge;
let settings: Record<string, string | null>;
let todos: Todo[];

const flush = () => act(async () => {});
const click = (el: HTMLElement) => act(async () => void fireEvent.click(el));
const card = (name: string) => within(screen.getByRole('region', { name }));

function Root() {
  return <TodayView timer={useCountdownTimer()} />;
}

async function mount() {
  render(<Root />);
  await flush();
  await flush();
}

const todo = (id: number, title: string, done = false): Todo => ({ id, title, done, created_utc: 1, completed_utc: done ? 2 : null });

beforeEach(() => {
  settings = { weather_place: null, weather_unit: null };
  todos = [];
  bridge = scriptedBridge()
    .answer('settings_get', (a: { key: string }) => settings[a.key] ?? null)
    .answer('settings_set', (a: { key: string; value: string }) => void (settings[a.key] = a.value))
    .answer('tasks_next', null)
    .answer('todos_list', () => structuredClone(todos));
});

describe('the clock card', () => {
  afterEach(() => vi.useRealTimers());

  it('reads the time every second but formats and renders only when the face changes', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(new Date(2026, 2, 9, 21, 4, 10));
    await mount();
    const clock = card('Clock');
    expect(clock.getByText('09')).toBeInTheDocument();
    expect(clock.getByText('04')).toBeInTheDocument();
    // The clock's own date line; the week card formats its month on a clock of its own.
    const formats = vi.spyOn(Date.prototype, 'toLocaleDateString');
    const clockFormats = () => formats.mock.calls.filter(([, o]) => o?.weekday === 'short' && o?.day === 'numeric').length;
    try {
      await act(async () => void vi.advanceTimersByTime(40_000));
      expect(clockFormats()).toBe(0);
      await act(async () => void vi.advanceTimersByTime(10_000));
      expect(clock.getByText('05')).toBeInTheDocument();
      expect(clockFormats()).toBe(1);
    } finally {
      formats.mockRestore();
    }
  });
});

describe('the weather card', () => {
  it('without a place shows the set-up face and fetches nothing until one is saved', async () => {
    bridge.answer('get_weather', { place: 'Berlin', temperature_c: 21.4, description: 'Clear sky', icon: 'clear', is_day: true });
    await mount();
    const weather = card('Weather');
    expect(bridge.callsOf('get_weather')).toHaveLength(0);
    expect(weather.getByText('Your city name is sent to Open-Meteo.')).toBeInTheDocument();
    const show = weather.getByRole('button', { name: 'Show weather' });
    expect(show).toBeDisabled();
    fireEvent.change(weather.getByRole('textbox', { name: 'Weather location' }), { target: { value: '  Berlin ' } });
    await click(show);
    await flush();
    expect(settings.weather_place).toBe('Berlin');
    expect(bridge.callsOf('get_weather')).toHaveLength(1);
    expect(weather.getByText('Clear sky')).toBeInTheDocument();

    // The unit switches at once and is saved.
    const temp = weather.getByRole('button', { name: 'Temperature in Celsius, tap to switch' });
    expect(temp).toHaveTextContent('21°C');
    await click(temp);
    expect(weather.getByRole('button', { name: 'Temperature in Fahrenheit, tap to switch' })).toHaveTextContent('71°F');
    expect(settings.weather_unit).toBe('f');

    // The place name goes back to the set-up face; the stored place stays.
    await click(weather.getByRole('button', { name: 'Berlin' }));
    expect(weather.getByRole('textbox', { name: 'Weather location' })).toBeInTheDocument();
    expect(settings.weather_place).toBe('Berlin');
  });

  it.each([
    ['location not found', 'Location not found'],
    ['the weather service did not answer', 'Weather unavailable'],
  ])('a fetch failing with %j shows %j with Retry', async (failure, text) => {
    settings = { weather_place: 'Atlantis', weather_unit: 'F' };
    bridge.fail('get_weather', failure);
    await mount();
    const weather = card('Weather');
    expect(weather.getByText(text)).toBeInTheDocument();
    await click(weather.getByRole('button', { name: 'Retry' }));
    expect(bridge.callsOf('get_weather')).toHaveLength(2);
  });

  it('shows "Loading…" while fetching; an upper-case "F" counts as Celsius', async () => {
    settings = { weather_place: 'Berlin', weather_unit: 'F' };
    const answer = deferred();
    bridge.answer('get_weather', () => answer.promise);
    await mount();
    expect(card('Weather').getByText('Loading…')).toBeInTheDocument();
    await act(async () => answer.resolve({ place: 'Berlin', temperature_c: 10, description: 'Rain', icon: 'rain', is_day: false }));
    expect(card('Weather').getByRole('button', { name: /Celsius/ })).toHaveTextContent('10°C');

  });

  it('"no location is set" from the service shows the set-up face', async () => {
    settings = { weather_place: 'Berlin', weather_unit: null };
    bridge.fail('get_weather', 'no location is set');
    await mount();
    expect(card('Weather').getByRole('textbox', { name: 'Weather location' })).toBeInTheDocument();
  });
});

describe('the to-do card', () => {
  it('lists, adds trimmed titles, ticks off and deletes, reading the list again each time', async () => {
    todos = [todo(2, 'Buy milk'), todo(1, 'Water plants', true)];
    bridge
      .answer('todos_add', (a: { title: string }) => {
        todos.unshift(todo(3, a.title));
        return 3;
      })
      .answer('todos_set_done', (a: { id: number; done: boolean }) => {
        todos = todos.map((t) => (t.id === a.id ? { ...t, done: a.done } : t));
        return true;
      })
      .fail('todos_remove', 'database is locked');
    await mount();
    const list = card('To-dos');
    expect(list.getByRole('img', { name: 'To-do progress 50 percent' })).toHaveTextContent('1/2');

    const input = list.getByRole('textbox', { name: 'Add a to-do' });
    expect(input).toHaveAttribute('maxLength', '200');
    expect(list.getByRole('button', { name: 'Add to-do' })).toBeDisabled();
    fireEvent.change(input, { target: { value: '  Call mum  ' } });
    await act(async () => void fireEvent.submit(input));
    await flush();
    expect(bridge.callsOf('todos_add')).toEqual([{ title: 'Call mum' }]);
    expect(input).toHaveValue('');
    expect(list.getAllByRole('listitem').map((li) => li.textContent)).toEqual(['Call mum', 'Buy milk', 'Water plants']);

    await click(list.getByRole('button', { name: 'Mark Buy milk done' }));
    await flush();
    expect(bridge.callsOf('todos_set_done')).toEqual([{ id: 2, done: true }]);
    expect(list.getByRole('button', { name: 'Mark Buy milk not done' })).toBeInTheDocument();

    // A failed delete is not shown; the list is read again.
    const reads = bridge.callsOf('todos_list').length;
    await click(list.getByRole('button', { name: 'Delete Water plants' }));
    await flush();
    expect(bridge.callsOf('todos_list')).toHaveLength(reads + 1);
    expect(list.queryByRole('alert')).toBeNull();
  });

  it('shows a refused title and keeps the draft; an empty list reads 0/0', async () => {
    bridge.fail('todos_add', 'title is too long');
    await mount();
    const list = card('To-dos');
    expect(list.getByText('Nothing to do')).toBeInTheDocument();
    expect(list.getByRole('img', { name: 'To-do progress 0 percent' })).toHaveTextContent('0/0');
    const input = list.getByRole('textbox', { name: 'Add a to-do' });
    fireEvent.change(input, { target: { value: 'x' } });
    await act(async () => void fireEvent.submit(input));
    expect(list.getByRole('alert')).toHaveTextContent('title is too long');
    expect(input).toHaveValue('x');
  });
});

describe('the week card', () => {
  const next: Task = {
    id: 4,
    title: 'Stand-up',
    action_kind: 'open_url',
    action_payload: 'https://meet.example',
    recurrence: 'weekdays',
    local_minutes: 0,
    anchor_date: '2027-03-10',
    timezone: 'UTC',
    missed_policy: 'run_once',
    enabled: true,
    next_run_utc: Math.floor(Date.now() / 1000) + 86_400 * 3,
    created_utc: 0,
  };

  it('shows the next task, reads it again after each scheduler run, and opens the schedule', async () => {
    bridge.fail('tasks_next', 'database is locked').answer('tasks_list', []).answer('tasks_runs', []);
    await mount();
    const week = card('This week');
    expect(week.getByText('Nothing scheduled')).toBeInTheDocument();
    expect(week.getAllByText(/^(Mon|Tue|Wed|Thu|Fri|Sat|Sun)$/)).toHaveLength(7);
    expect(week.getByText(String(new Date().getDate()), { selector: '[aria-current="date"] *' })).toBeInTheDocument();

    bridge.answer('tasks_next', next);
    await act(async () => bridge.emit('tasks-ran', null));
    await flush();
    expect(week.getByText('Stand-up')).toBeInTheDocument();
    expect(week.getByText(/^Next · /)).toBeInTheDocument();

    await click(week.getByRole('button', { name: /Stand-up/ }));
    await flush();
    expect(screen.getByText('Schedule')).toBeInTheDocument();
    await click(screen.getByRole('button', { name: 'Back to Today' }));
    await flush();
    expect(card('This week').getByText('Stand-up')).toBeInTheDocument();
  });
});

describe('the timer card', () => {
  it('starts from the chosen preset, pauses, resumes and resets through the root timer', async () => {
    await mount();
    const timer = card('Timer');
    expect(timer.getByText('05:00')).toBeInTheDocument();
    await click(timer.getByRole('button', { name: '20m' }));
    expect(timer.getByRole('button', { name: '20m' })).toHaveAttribute('aria-pressed', 'true');
    expect(timer.getByText('20:00')).toBeInTheDocument();
    await click(timer.getByRole('button', { name: 'Start' }));
    expect(timer.queryByRole('button', { name: '20m' })).toBeNull();
    await click(timer.getByRole('button', { name: 'Pause' }));
    await click(timer.getByRole('button', { name: 'Resume' }));
    await click(timer.getByRole('button', { name: 'Reset' }));
    expect(timer.getByRole('button', { name: 'Start' })).toBeInTheDocument();
    expect(timer.getByRole('img', { name: 'Timer progress 0 percent' })).toBeInTheDocument();
  });

  it('when done shows the red ring, "Time is up" and Dismiss', async () => {
    const done = { ...IDLE_TIMER, phase: 'done' as const, totalMs: 60_000 };
    render(<TodayView timer={{ state: done, start: () => {}, pause: () => {}, reset: () => {}, watch: () => () => {} }} />);
    await flush();
    const timer = card('Timer');
    expect(timer.getByText('Time is up')).toBeInTheDocument();
    expect(timer.getByText('00:00')).toBeInTheDocument();
    expect(timer.getByRole('button', { name: 'Dismiss' })).toBeInTheDocument();
    expect(timer.queryByRole('button', { name: 'Reset' })).toBeNull();
    expect(timer.getByRole('img', { name: 'Timer progress 100 percent' }).querySelector('.progress-ring__arc')).toHaveAttribute('stroke', '#ff453a');
  });
});
