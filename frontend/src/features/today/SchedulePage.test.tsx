import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Task, TaskRun } from '../../lib/commands';
import { deferred, scriptedBridge, type ScriptedBridge } from '../../testing/scriptedBridge';
import { chooseOption } from '../../testing/listSelect';
import { localDate } from './scheduleModel';
import { SchedulePage } from './SchedulePage';

let bridge: ScriptedBridge;
let tasks: Task[];
let runs: TaskRun[];

const flush = () => act(async () => {});
const click = (el: HTMLElement) => act(async () => void fireEvent.click(el));
const type = (name: string, value: string) => fireEvent.change(screen.getByRole('textbox', { name }), { target: { value } });
const add = () => screen.getByRole('button', { name: 'Add' });

const task = (id: number, title: string, over: Partial<Task> = {}): Task => ({
  id,
  title,
  action_kind: 'reminder',
  action_payload: '',
  recurrence: 'daily',
  local_minutes: 540,
  anchor_date: '2027-03-10',
  timezone: 'UTC',
  missed_policy: 'run_once',
  enabled: true,
  next_run_utc: 1_805_000_000,
  created_utc: 0,
  ...over,
});
const run = (task_id: number, status: string): TaskRun => ({ id: 1, task_id, scheduled_utc: 0, started_utc: 0, status, detail: '' });

async function mount(onBack = vi.fn()) {
  render(<SchedulePage onBack={onBack} />);
  await flush();
  return onBack;
}

beforeEach(() => {
  tasks = [];
  runs = [];
  bridge = scriptedBridge()
    .answer('tasks_list', () => structuredClone(tasks))
    .answer('tasks_runs', () => structuredClone(runs));
});

describe('SchedulePage', () => {
  it('lists the tasks with their texts and the last run, and goes back', async () => {
    tasks = [task(1, 'Stretch'), task(2, 'Dentist', { recurrence: 'none', enabled: false, next_run_utc: null }), task(3, 'Stand-up', { enabled: false, action_kind: 'open_url' })];
    runs = [run(9, 'failed'), run(1, 'ok')];
    const onBack = await mount();
    expect(bridge.callsOf('tasks_runs')).toEqual([{ limit: 5 }]);
    const list = within(screen.getByRole('list', { name: 'Scheduled tasks' }));
    expect(list.getAllByRole('listitem')).toHaveLength(3);
    expect(list.getByText('Next: Done')).toBeInTheDocument();
    expect(list.getByText('Next: Paused')).toBeInTheDocument();
    expect(list.getByText(/^Every day · .* · Reminder$/)).toBeInTheDocument();
    expect(list.getByRole('switch', { name: 'Stand-up enabled' })).toHaveAttribute('aria-checked', 'false');
    // The run's task was deleted between the two reads.
    expect(screen.getByTestId('last-run')).toHaveTextContent('Last run: Removed task · failed');
    await click(screen.getByRole('button', { name: 'Back to Today' }));
    expect(onBack).toHaveBeenCalled();
  });

  it('switches and deletes tasks, shows a refused switch and reads the list again after each', async () => {
    tasks = [task(1, 'Stretch')];
    runs = [run(1, 'ok')];
    bridge.fail('tasks_set_enabled', 'database is locked').answer('tasks_remove', () => {
      tasks = [];
      runs = [];
      return true;
    });
    await mount();
    expect(screen.getByTestId('last-run')).toHaveTextContent('Last run: Stretch · ok');
    await click(screen.getByRole('switch', { name: 'Stretch enabled' }));
    await flush();
    expect(bridge.callsOf('tasks_set_enabled')).toEqual([{ id: 1, enabled: false }]);
    expect(screen.getByRole('alert')).toHaveTextContent('database is locked');
    expect(bridge.callsOf('tasks_list')).toHaveLength(2);

    await click(screen.getByRole('button', { name: 'Delete Stretch' }));
    await flush();
    expect(bridge.callsOf('tasks_remove')).toEqual([{ id: 1 }]);
    expect(screen.getByText('No scheduled tasks')).toBeInTheDocument();
    expect(screen.queryByTestId('last-run')).toBeNull();
  });

  it('keeps the shown list when reading fails', async () => {
    tasks = [task(1, 'Stretch')];
    bridge.answer('tasks_remove', false);
    await mount();
    bridge.fail('tasks_list', 'database is locked');
    await click(screen.getByRole('button', { name: 'Delete Stretch' }));
    await flush();
    expect(screen.getByText('Stretch')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('database is locked');
  });

  it('adds a task only when complete, shows a refusal and clears the title after an add', async () => {
    bridge.fail('tasks_add', 'link must be an http or https address');
    await mount();
    expect(add()).toBeDisabled();
    type('Task title', 'Docs');
    expect(add()).toBeEnabled();
    type('Time', '9:00');
    expect(add()).toBeDisabled();
    expect(screen.getByRole('textbox', { name: 'Time' })).toHaveAttribute('aria-invalid', 'true');
    type('Time', '09:30');

    await click(screen.getByRole('button', { name: 'Open a link' }));
    expect(screen.getByRole('button', { name: 'Open a link' })).toHaveAttribute('aria-pressed', 'true');
    expect(add()).toBeDisabled();
    type('Link', 'docs');
    await click(add());
    expect(screen.getByRole('alert')).toHaveTextContent('link must be an http or https address');
    expect(screen.getByRole('textbox', { name: 'Task title' })).toHaveValue('Docs');

    bridge.answer('tasks_add', () => {
      tasks = [task(5, 'Docs', { action_kind: 'open_url' })];
      return 5;
    });
    type('Link', ' https://example.org/docs ');
    await chooseOption(screen.getByRole('combobox', { name: 'If missed' }), 'If missed: skip');
    await click(add());
    await flush();
    expect(bridge.callsOf('tasks_add').at(-1)).toEqual({
      input: {
        title: 'Docs',
        action_kind: 'open_url',
        action_payload: 'https://example.org/docs',
        recurrence: 'daily',
        time: '09:30',
        date: localDate(new Date()),
        missed_policy: 'skip',
      },
    });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('textbox', { name: 'Task title' })).toHaveValue('');
    expect(screen.getByRole('textbox', { name: 'Link' })).toHaveValue('');
    expect(screen.getByRole('textbox', { name: 'Time' })).toHaveValue('09:30');
    expect(within(screen.getByRole('list', { name: 'Scheduled tasks' })).getByText('Docs')).toBeInTheDocument();
  });

  it('sends the picked date for a one-off task', async () => {
    bridge.answer('tasks_add', 1);
    await mount();
    type('Task title', 'Dentist');
    await chooseOption(screen.getByRole('combobox', { name: 'Repeat' }), 'Once');
    fireEvent.change(screen.getByLabelText('Date'), { target: { value: '2027-04-01' } });
    await click(add());
    expect(bridge.callsOf('tasks_add')[0]).toMatchObject({ input: { recurrence: 'none', date: '2027-04-01' } });
  });

  it('searches apps as the text changes, drops answers to older texts and sends the chosen id', async () => {
    const answers = new Map<string, ReturnType<typeof deferred>>();
    bridge.answer('launcher_view', (a: { query: string }) => {
      const d = deferred();
      answers.set(a.query, d);
      return d.promise;
    });
    bridge.answer('tasks_add', 1);
    await mount();
    type('Task title', 'Notes');
    await click(screen.getByRole('button', { name: 'Open an app' }));
    expect(bridge.callsOf('launcher_view')).toEqual([{ query: '' }]);
    type('Find an app', 'no');
    type('Find an app', 'note');
    await act(async () => answers.get('note')!.resolve({ results: [{ id: 'org.example.Notes', name: 'Notes' }] }));
    await act(async () => answers.get('no')!.resolve({ results: [{ id: 'org.example.Nomad', name: 'Nomad' }] }));
    await act(async () => answers.get('')!.resolve({ results: [{ id: 'org.example.All', name: 'All' }] }));
    expect(screen.queryByRole('button', { name: 'Nomad' })).toBeNull();
    expect(add()).toBeDisabled();
    await click(screen.getByRole('button', { name: 'Notes' }));
    expect(screen.getByRole('textbox', { name: 'Find an app' })).toHaveAttribute('placeholder', 'Notes');
    await click(add());
    expect(bridge.callsOf('tasks_add')[0]).toMatchObject({ input: { action_kind: 'open_app', action_payload: 'org.example.Notes' } });
  });
});
