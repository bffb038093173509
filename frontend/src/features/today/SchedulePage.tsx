import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { CardHeader, EmptyNote, Icon, ListSelect, PanelCard, PillButton, ToggleSwitch } from '../../components';
import { errorText } from '../../lib/bridge';
import { invoke, type Task, type TaskRun } from '../../lib/commands';
import {
  appResults,
  formComplete,
  isValidTime,
  KINDS,
  newForm,
  newTaskOf,
  nextRunText,
  POLICIES,
  REPEATS,
  summaryText,
  TITLE_MAX,
  type ActionKind,
  type AppChoice,
  type TaskForm,
} from './scheduleModel';

/** The launcher's matches for the app field; an answer to an older text than the latest is dropped. */
function useAppSearch(active: boolean, query: string): AppChoice[] {
  const [results, setResults] = useState<AppChoice[]>([]);
  const latest = useRef(0);
  useEffect(() => {
    if (!active) return;
    const mine = ++latest.current;
    invoke('launcher_view', { query }).then(
      (view) => mine === latest.current && setResults(appResults(view)),
      () => mine === latest.current && setResults([]),
    );
  }, [active, query]);
  useEffect(
    () => () => {
      latest.current = -1;
    },
    [],
  );
  return results;
}

function NewTaskForm({ onAdded }: { onAdded: () => void }) {
  const [form, setForm] = useState<TaskForm>(() => newForm(new Date()));
  const [search, setSearch] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const apps = useAppSearch(form.kind === 'open_app', search);
  const set = <K extends keyof TaskForm>(key: K, value: TaskForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const complete = formComplete(form);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!complete || busy) return;
    setError(null);
    setBusy(true);
    try {
      await invoke('tasks_add', { input: newTaskOf(form, new Date()) });
      setForm((f) => ({ ...f, title: '', link: '', app: null }));
      onAdded();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <PanelCard className="schedule-form" aria-label="New task">
      <form onSubmit={(e) => void submit(e)}>
        <CardHeader>New</CardHeader>
        <input
          className="today-input"
          aria-label="Task title"
          placeholder="What should happen?"
          maxLength={TITLE_MAX}
          value={form.title}
          onChange={(e) => set('title', e.target.value)}
        />
        <div className="schedule-form__chips">
          {KINDS.map(([kind, label]) => (
            <button
              key={kind}
              type="button"
              className={kind === form.kind ? 'today-chip today-chip--kind today-chip--on' : 'today-chip today-chip--kind'}
              aria-pressed={kind === form.kind}
              onClick={() => set('kind', kind as ActionKind)}
            >
              {label}
            </button>
          ))}
        </div>
        {form.kind === 'open_url' && (
          <input
            className="today-input"
            aria-label="Link"
            placeholder="https://"
            value={form.link}
            onChange={(e) => set('link', e.target.value)}
          />
        )}
        {form.kind === 'open_app' && (
          <>
            <input
              className="today-input"
              aria-label="Find an app"
              placeholder={form.app?.name ?? 'Find an app'}
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
            <div className="schedule-form__apps">
              {apps.map((app) => (
                <button
                  key={app.id}
                  type="button"
                  className={app.id === form.app?.id ? 'schedule-app schedule-app--on' : 'schedule-app'}
                  aria-pressed={app.id === form.app?.id}
                  onClick={() => set('app', app)}
                >
                  {app.name}
                </button>
              ))}
            </div>
          </>
        )}
        <div className="schedule-form__when">
          <input
            className={isValidTime(form.time) ? 'today-input schedule-form__time' : 'today-input schedule-form__time schedule-form__time--bad'}
            aria-label="Time"
            aria-invalid={!isValidTime(form.time)}
            placeholder="09:00"
            maxLength={5}
            value={form.time}
            onChange={(e) => set('time', e.target.value)}
          />
          <ListSelect
            className="today-input today-select"
            label="Repeat"
            value={form.repeat}
            options={REPEATS.map(([value, label]) => ({ value, label }))}
            onChange={(v) => set('repeat', v)}
          />
          {form.repeat === 'none' && (
            <input
              className="today-input schedule-form__date"
              type="date"
              aria-label="Date"
              value={form.date}
              onChange={(e) => set('date', e.target.value)}
            />
          )}
          <ListSelect
            className="today-input today-select"
            label="If missed"
            value={form.policy}
            options={POLICIES.map(([value, label]) => ({ value, label }))}
            onChange={(v) => set('policy', v)}
          />
        </div>
        {error && (
          <p className="schedule-form__error" role="alert">
            {error}
          </p>
        )}
        <div className="schedule-form__foot">
          <span className="today-note">Runs only while Brimvale is open.</span>
          <PillButton tone="accent" type="submit" disabled={!complete || busy}>
            Add
          </PillButton>
        </div>
      </form>
    </PanelCard>
  );
}

/** The scheduled tasks with their switches, the latest run, and the form that adds one. */
export function SchedulePage({ onBack }: { onBack: () => void }) {
  const [tasks, setTasks] = useState<Task[]>([]);
  const [runs, setRuns] = useState<TaskRun[]>([]);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);

  const load = useCallback(async () => {
    try {
      const [list, latest] = await Promise.all([invoke('tasks_list'), invoke('tasks_runs', { limit: 5 })]);
      if (!alive.current) return;
      setTasks(list);
      setRuns(latest);
    } catch (err) {
      if (alive.current) setError(errorText(err));
    }
  }, []);
  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  const toggle = async (task: Task, enabled: boolean) => {
    setError(null);
    try {
      await invoke('tasks_set_enabled', { id: task.id, enabled });
    } catch (err) {
      if (alive.current) setError(errorText(err));
      void load();
      return;
    }
    void load();
  };
  const remove = (task: Task) => void invoke('tasks_remove', { id: task.id }).catch(() => {}).then(load);

  const last = runs[0];
  const lastTitle = last ? tasks.find((t) => t.id === last.task_id)?.title ?? 'Removed task' : null;
  return (
    <div className="schedule-page">
      <div className="schedule-page__column">
        <div className="schedule-page__head">
          <PillButton tone="ghost" aria-label="Back to Today" onClick={onBack}>
            <span className="schedule-page__back">
              <Icon name="chevron" size={13} />
            </span>{' '}
            Today
          </PillButton>
          <span className="schedule-page__title">Schedule</span>
        </div>
        <ul className="schedule-page__list panel-scroll" aria-label="Scheduled tasks">
          {tasks.length === 0 ? (
            <li>
              <EmptyNote>No scheduled tasks</EmptyNote>
            </li>
          ) : (
            tasks.map((task) => (
              <li key={task.id} className="schedule-task">
                <div className="schedule-task__text">
                  <div className="schedule-task__title">{task.title}</div>
                  <div className="schedule-task__summary">{summaryText(task)}</div>
                  <div className="schedule-task__next">Next: {nextRunText(task)}</div>
                </div>
                <ToggleSwitch label={`${task.title} enabled`} checked={task.enabled} onChange={(v) => void toggle(task, v)} />
                <button type="button" className="schedule-task__delete" aria-label={`Delete ${task.title}`} onClick={() => remove(task)}>
                  <Icon name="trash" size={14} />
                </button>
              </li>
            ))
          )}
        </ul>
        {last && (
          <div className="schedule-page__last" data-testid="last-run">
            <span className="schedule-page__last-label">Last run:</span> {lastTitle} · {last.status}
          </div>
        )}
        {error && (
          <p className="schedule-page__error" role="alert">
            {error}
          </p>
        )}
      </div>
      <div className="schedule-page__column schedule-page__column--form panel-scroll">
        <NewTaskForm onAdded={() => void load()} />
      </div>
    </div>
  );
}
