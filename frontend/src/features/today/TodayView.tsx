import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { CardHeader, Icon, PanelCard, PillButton, ProgressRing } from '../../components';
import { errorText } from '../../lib/bridge';
import { invoke, type Task, type Todo } from '../../lib/commands';
import { countdownProgress, durationFromHoursMinutes, formatCountdown, type CountdownTimer } from '../../lib/useCountdownTimer';
import { useEvent } from '../../lib/useEvent';
import { useVisibleInterval } from '../../lib/usePageVisible';
import { SchedulePage } from './SchedulePage';
import {
  clockFace,
  type ClockFace,
  NO_LOCATION,
  PLACE_MAX,
  sameDay,
  temperatureText,
  TIMER_PRESETS,
  TODO_MAX,
  unitOf,
  weatherGlyph,
  weatherProblem,
  WEEK_DAYS,
  weekOf,
  weekRange,
  whenText,
  type Unit,
  type WeatherReport,
} from './todayModel';
import './today.css';

/** The current time, read again every `ms` while the page is visible and at once when shown. */
function useNow(ms: number): Date {
  const [now, setNow] = useState(() => new Date());
  useVisibleInterval(() => setNow(new Date()), ms, true);
  return now;
}

/** True until the view is gone; answers that arrive later are dropped. */
function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

// What the clock face shows, from the cheap getters: equal between two reads, nothing renders.
const faceKey = (d: Date) => `${d.getFullYear()}-${d.getMonth()}-${d.getDate()} ${d.getHours()}:${d.getMinutes()}`;

/** The clock's face, read every second while shown; it renders (and formats the date) only when it changes. */
function useClockFace(): ClockFace {
  const [key, setKey] = useState(() => faceKey(new Date()));
  useVisibleInterval(() => setKey(faceKey(new Date())), 1000, true);
  // The key stands for the time it was read from.
  return useMemo(() => clockFace(new Date()), [key]);
}

function ClockCard() {
  const face = useClockFace();
  return (
    <PanelCard className="today-clock" aria-label="Clock">
      <div className="today-clock__time">
        <span>{face.hour}</span>
        <span className="today-clock__dots" aria-hidden="true">
          <i style={{ opacity: 1 }} />
          <i style={{ opacity: 0.7 }} />
          <i style={{ opacity: 0.4 }} />
        </span>
        <span>{face.minute}</span>
      </div>
      <div className="today-clock__date">
        {face.half} · {face.date}
      </div>
    </PanelCard>
  );
}

function WeatherCard() {
  // undefined: not read yet; null: no place.
  const [place, setPlace] = useState<string | null | undefined>(undefined);
  const [unit, setUnit] = useState<Unit>('c');
  const [report, setReport] = useState<WeatherReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [draft, setDraft] = useState('');
  const [loading, setLoading] = useState(false);
  const alive = useAlive();

  const fetchWeather = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const r = (await invoke('get_weather')) as WeatherReport;
      if (alive.current) setReport(r);
    } catch (err) {
      if (alive.current) {
        setReport(null);
        setError(errorText(err));
      }
    } finally {
      if (alive.current) setLoading(false);
    }
  }, [alive]);

  useEffect(() => {
    void (async () => {
      const [p, u] = await Promise.allSettled([
        invoke('settings_get', { key: 'weather_place' }),
        invoke('settings_get', { key: 'weather_unit' }),
      ]);
      if (!alive.current) return;
      const stored = p.status === 'fulfilled' && typeof p.value === 'string' && p.value.trim() !== '' ? p.value : null;
      setPlace(stored);
      setUnit(unitOf(u.status === 'fulfilled' ? u.value : null));
      if (stored) void fetchWeather();
    })();
  }, [alive, fetchWeather]);

  const save = (e: FormEvent) => {
    e.preventDefault();
    const text = draft.trim();
    if (!text) return;
    invoke('settings_set', { key: 'weather_place', value: text }).catch(() => {});
    setPlace(text);
    setDraft('');
    void fetchWeather();
  };
  const change = () => setPlace(null);
  const switchUnit = () => {
    const next: Unit = unit === 'f' ? 'c' : 'f';
    setUnit(next);
    invoke('settings_set', { key: 'weather_unit', value: next }).catch(() => {});
  };

  let body;
  if (place === undefined) {
    body = <div className="today-weather__pending">…</div>;
  } else if (place === null || error === NO_LOCATION) {
    body = (
      <form className="today-weather__setup" onSubmit={save}>
        <CardHeader>Weather</CardHeader>
        <input
          className="today-input"
          aria-label="Weather location"
          placeholder="City"
          maxLength={PLACE_MAX}
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
        />
        <PillButton tone="accent" type="submit" disabled={draft.trim() === ''}>
          Show weather
        </PillButton>
        <p className="today-note">Your city name is sent to Open-Meteo.</p>
      </form>
    );
  } else if (!report) {
    body = (
      <div className="today-weather__problem">
        <div>{weatherProblem(loading, error)}</div>
        <div className="today-weather__actions">
          <PillButton disabled={loading} onClick={() => void fetchWeather()}>
            Retry
          </PillButton>
          <PillButton tone="ghost" onClick={change}>
            Change
          </PillButton>
        </div>
      </div>
    );
  } else {
    const glyph = weatherGlyph(report.icon, report.is_day);
    body = (
      <div className="today-weather__report">
        <span style={{ color: glyph.color }} data-glyph={glyph.name}>
          <Icon name={glyph.name} size={30} />
        </span>
        <button
          type="button"
          className="today-weather__temp"
          aria-label={`Temperature in ${unit === 'f' ? 'Fahrenheit' : 'Celsius'}, tap to switch`}
          onClick={switchUnit}
        >
          {temperatureText(report.temperature_c, unit)}
        </button>
        <div className="today-weather__description">{report.description}</div>
        <button type="button" className="today-weather__place" onClick={change}>
          {report.place}
        </button>
      </div>
    );
  }
  return (
    <PanelCard className="today-weather" aria-label="Weather">
      {body}
    </PanelCard>
  );
}

function WeekCard({ onOpen }: { onOpen: () => void }) {
  const now = useNow(30_000);
  const [next, setNext] = useState<Task | null>(null);
  const alive = useAlive();
  const read = useCallback(() => {
    invoke('tasks_next').then(
      (t) => alive.current && setNext(t ?? null),
      () => alive.current && setNext(null),
    );
  }, [alive]);
  useEffect(() => {
    read();
  }, [read]);
  useVisibleInterval(read, 30_000, true);
  useEvent('tasks-ran', read);

  const days = weekOf(now);
  const when = next ? whenText(next.next_run_utc, now) : null;
  return (
    <PanelCard className="today-week" aria-label="This week">
      <CardHeader right={<span className="today-week__range">{weekRange(days)}</span>}>This week</CardHeader>
      <div className="today-week__days">
        {days.map((d, i) => (
          <div key={i} className={sameDay(d, now) ? 'today-week__day today-week__day--today' : 'today-week__day'} aria-current={sameDay(d, now) ? 'date' : undefined}>
            <span className="today-week__label">{WEEK_DAYS[i]}</span>
            <span className="today-week__date">{d.getDate()}</span>
          </div>
        ))}
      </div>
      <button type="button" className="today-week__next" onClick={onOpen}>
        <span className="today-week__bar" />
        <span className="today-week__text">
          {when !== null && next ? (
            <>
              <span className="today-week__when">Next · {when}</span>
              <span className="today-week__title">{next.title}</span>
            </>
          ) : (
            <>
              <span className="today-week__when">Nothing scheduled</span>
              <span className="today-week__title">Add a reminder or routine</span>
            </>
          )}
        </span>
        <span className="today-week__chevron">
          <Icon name="chevron" size={14} />
        </span>
      </button>
    </PanelCard>
  );
}

function TimerCard({ timer }: { timer: CountdownTimer }) {
  const [preset, setPreset] = useState<number>(5);
  const { phase, totalMs, remainingMs } = timer.state;
  const { watch } = timer;
  useEffect(() => watch(), [watch]);
  const idle = phase === 'idle';
  const done = phase === 'done';
  const shown = idle ? durationFromHoursMinutes(0, preset) : remainingMs;
  const progress = idle ? 0 : countdownProgress(totalMs, remainingMs);
  return (
    <PanelCard className="today-timer" aria-label="Timer">
      <ProgressRing value={progress * 100} size={78} stroke={6} color={done ? '#ff453a' : '#ff9f0a'} label="Timer progress">
        <span className="today-timer__time">{formatCountdown(shown)}</span>
      </ProgressRing>
      <div className="today-timer__side">
        {idle && (
          <div className="today-timer__presets">
            {TIMER_PRESETS.map((m) => (
              <button
                key={m}
                type="button"
                className={m === preset ? 'today-chip today-chip--timer today-chip--on' : 'today-chip today-chip--timer'}
                aria-pressed={m === preset}
                onClick={() => setPreset(m)}
              >
                {m}m
              </button>
            ))}
          </div>
        )}
        {done && <div className="today-timer__up">Time is up</div>}
        <div className="today-timer__buttons">
          {idle && (
            <PillButton tone="accent" onClick={() => timer.start(durationFromHoursMinutes(0, preset))}>
              Start
            </PillButton>
          )}
          {phase === 'running' && <PillButton onClick={timer.pause}>Pause</PillButton>}
          {phase === 'paused' && (
            <PillButton tone="accent" onClick={() => timer.start()}>
              Resume
            </PillButton>
          )}
          {!idle &&
            (done ? (
              <PillButton tone="accent" onClick={timer.reset}>
                Dismiss
              </PillButton>
            ) : (
              <PillButton onClick={timer.reset}>Reset</PillButton>
            ))}
        </div>
      </div>
    </PanelCard>
  );
}

function TodoCard() {
  const [items, setItems] = useState<Todo[]>([]);
  const [draft, setDraft] = useState('');
  const [error, setError] = useState<string | null>(null);
  const alive = useAlive();

  const load = useCallback(async () => {
    try {
      const list = await invoke('todos_list');
      if (alive.current) setItems(Array.isArray(list) ? list : []);
    } catch (err) {
      if (alive.current) setError(errorText(err));
    }
  }, [alive]);
  useEffect(() => void load(), [load]);

  const add = async (e: FormEvent) => {
    e.preventDefault();
    const title = draft.trim();
    if (!title) return;
    try {
      await invoke('todos_add', { title });
    } catch (err) {
      if (alive.current) setError(errorText(err));
      return;
    }
    if (!alive.current) return;
    setDraft('');
    setError(null);
    await load();
  };
  // Failures here are not shown: the reload shows what is true.
  const change = (action: Promise<unknown>) => void action.catch(() => {}).then(load);

  const done = items.filter((t) => t.done).length;
  return (
    <PanelCard className="today-todos" aria-label="To-dos">
      <div className="today-todos__head">
        <span>Today</span>
        <ProgressRing value={items.length ? (done / items.length) * 100 : 0} size={34} stroke={4} color="#30d158" label="To-do progress">
          <span className="today-todos__count">
            {done}/{items.length}
          </span>
        </ProgressRing>
      </div>
      <ul className="today-todos__list panel-scroll" aria-label="To-do list">
        {items.length === 0 ? (
          <li className="today-todos__empty">Nothing to do</li>
        ) : (
          items.map((t) => (
            <li key={t.id} className={t.done ? 'today-todo today-todo--done' : 'today-todo'}>
              <button
                type="button"
                className="today-todo__check"
                aria-label={`Mark ${t.title} ${t.done ? 'not done' : 'done'}`}
                onClick={() => change(invoke('todos_set_done', { id: t.id, done: !t.done }))}
              >
                {t.done && <Icon name="check" size={12} strokeWidth={3} />}
              </button>
              <span className="today-todo__title">{t.title}</span>
              <button
                type="button"
                className="today-todo__delete"
                aria-label={`Delete ${t.title}`}
                onClick={() => change(invoke('todos_remove', { id: t.id }))}
              >
                <Icon name="x" size={13} />
              </button>
            </li>
          ))
        )}
      </ul>
      {error && (
        <p className="today-todos__error" role="alert">
          {error}
        </p>
      )}
      <form className="today-todos__add" onSubmit={(e) => void add(e)}>
        <span className="today-todos__plus">
          <Icon name="plus" size={13} />
        </span>
        <input
          aria-label="Add a to-do"
          placeholder="Add a to-do…"
          maxLength={TODO_MAX}
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
        />
        <button type="submit" className="today-todos__submit" aria-label="Add to-do" disabled={draft.trim() === ''}>
          <Icon name="enter" size={12} />
        </button>
      </form>
    </PanelCard>
  );
}

/** The island's at-a-glance page; the week card opens the schedule in its place. */
export function TodayView({ timer }: { timer: CountdownTimer }) {
  const [schedule, setSchedule] = useState(false);
  if (schedule) return <SchedulePage onBack={() => setSchedule(false)} />;
  return (
    <div className="today-view">
      <div className="today-view__column today-view__column--left">
        <ClockCard />
        <WeatherCard />
      </div>
      <div className="today-view__column">
        <WeekCard onOpen={() => setSchedule(true)} />
        <TimerCard timer={timer} />
      </div>
      <div className="today-view__column">
        <TodoCard />
      </div>
    </div>
  );
}
