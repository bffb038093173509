// The Settings tab: each card reads its own state when shown, writes every change through one
// command at once, reads back what changed and shows a failure as one line inside the card.
import { useCallback, useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { hoverOpenStore, useHoverOpen } from '../../app/hoverOpen';
import { CardHeader, ListSelect, PanelCard, PillButton, SegmentedTabs, ToggleSwitch } from '../../components';
import { Mascot } from '../../components/mascot';
import { COLOR_PRESETS, NAME_ERROR, mascotIdentityStore, useMascotIdentity, validName } from '../../components/mascot/identity';
import {
  invoke,
  type AssistantStatus,
  type AssistantTestResult,
  type ClipboardStatus,
  type KeyCheckResult,
  type SecretStatus,
  type VoiceSettings,
} from '../../lib/commands';
import { linuxLabel } from '../../lib/linuxWords';
import { useEvent } from '../../lib/useEvent';
import { useSettingsPages } from '../../lib/useSettingsPages';
import { useShortcutLabels } from '../../lib/useShortcutConfig';
import {
  HOLD_CHOICES,
  RETENTION_DAYS,
  checkKeyDraft,
  dictationHint,
  errorText,
  eraseSummary,
  keySavedText,
  nearestHold,
  retentionLabel,
} from './settingsModel';
import './settings.css';

export const KEY_NOTE =
  'Stored encrypted for your user account. Brimvale never shows it again and only sends it to Google.';
export const ERASE_WARNING =
  linuxLabel(
    'This permanently deletes your to-dos, snippets, schedules, clipboard history, app history, memories and settings from this PC.',
  );

function SettingRow({ label, hint, children }: { label: string; hint?: ReactNode; children?: ReactNode }) {
  return (
    <div className="setting-row">
      <div className="setting-row__text">
        <div className="setting-row__label">{label}</div>
        {hint !== undefined && <div className="setting-row__hint">{hint}</div>}
      </div>
      {children}
    </div>
  );
}

function MascotCard() {
  const identity = useMascotIdentity();
  const [draft, setDraft] = useState(identity.name);
  const [error, setError] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => setDraft(identity.name), [identity.name]);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const save = (run: () => Promise<void>) => {
    setError(null);
    run().catch((e) => setError(errorText(e)));
  };
  const commitName = () => {
    if (draft.trim() === identity.name) return;
    if (validName(draft) === null) {
      setError(NAME_ERROR);
      return;
    }
    save(() => mascotIdentityStore.saveName(draft));
  };
  const isPreset = COLOR_PRESETS.some((p) => p.color === identity.color);
  return (
    <PanelCard>
      <CardHeader>Mascot</CardHeader>
      <div className="mascot-row">
        <div className="mascot-preview">
          <Mascot mood="curious" scale={3} thread={false} />
        </div>
        <form
          className="mascot-form"
          onSubmit={(e: FormEvent) => {
            e.preventDefault();
            commitName();
          }}
        >
          <label className="mascot-form__label" htmlFor="mascot-name">
            Name
          </label>
          <input
            id="mascot-name"
            className="settings-input"
            maxLength={20}
            spellCheck={false}
            autoComplete="off"
            placeholder="Filo"
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
            onBlur={commitName}
          />
        </form>
      </div>
      <div className="swatches" role="radiogroup" aria-label="Mascot colour">
        {COLOR_PRESETS.map((p) => (
          <button
            key={p.id}
            type="button"
            role="radio"
            aria-checked={identity.color === p.color}
            aria-label={p.label}
            title={p.label}
            className={`swatch${identity.color === p.color ? ' swatch--on' : ''}`}
            style={{ background: p.color }}
            onClick={() => save(() => mascotIdentityStore.saveColor(p.color))}
          />
        ))}
        <span
          className={`swatch swatch--custom${isPreset ? '' : ' swatch--on'}`}
          title="Custom colour"
          style={isPreset ? undefined : { background: identity.color }}
        >
          {isPreset ? '+' : ''}
          <input
            type="color"
            aria-label="Custom mascot colour"
            value={identity.color}
            onChange={(e) => {
              const color = e.target.value;
              if (timer.current) clearTimeout(timer.current);
              timer.current = setTimeout(() => save(() => mascotIdentityStore.saveColor(color)), 200);
            }}
          />
        </span>
      </div>
      {error && <p className="card-error">{error}</p>}
    </PanelCard>
  );
}

function NotchCard() {
  const on = useHoverOpen();
  const [error, setError] = useState<string | null>(null);
  return (
    <PanelCard>
      <CardHeader>Notch</CardHeader>
      <SettingRow
        label="Grow on hover"
        hint={on ? 'The notch grows when the pointer comes near' : 'Click or scroll on the notch to open it'}
      >
        <ToggleSwitch
          label="Grow on hover"
          checked={on}
          onChange={(next) => {
            setError(null);
            hoverOpenStore.save(next).catch((e) => setError(errorText(e)));
          }}
        />
      </SettingRow>
      {error && <p className="card-error card-error--light">{error}</p>}
    </PanelCard>
  );
}

function GeminiKeyCard({ onKeyChanged }: { onKeyChanged: () => void }) {
  const [status, setStatus] = useState<SecretStatus | null>(null);
  const [draft, setDraft] = useState('');
  const [reveal, setReveal] = useState(false);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [result, setResult] = useState<KeyCheckResult | null>(null);
  const [confirming, setConfirming] = useState(false);
  const readStatus = useCallback(
    () =>
      invoke('secret_status', { name: 'gemini_api_key' }).then(setStatus, (e) => {
        setNotice(errorText(e));
      }),
    [],
  );
  useEffect(() => {
    void readStatus();
  }, [readStatus]);

  const saved = !!status?.saved && status.updated_utc != null;
  const checked = checkKeyDraft(draft);
  const statusText = status === null ? 'Checking…' : saved ? keySavedText(status.updated_utc!) : 'No key saved';

  const save = async (e: FormEvent) => {
    e.preventDefault();
    if (!checked.ok || busy) return;
    setBusy(true);
    setNotice(null);
    setResult(null);
    try {
      await invoke('secret_save', { name: 'gemini_api_key', value: checked.key });
      setDraft('');
      setReveal(false);
      setNotice('Saved. The key is hidden and cannot be shown again.');
      onKeyChanged();
      await readStatus();
    } catch (err) {
      setNotice(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  const check = async () => {
    setBusy(true);
    setNotice(null);
    setResult(null);
    try {
      setResult(await invoke('gemini_check_key'));
    } catch (err) {
      setNotice(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  const remove = async () => {
    setBusy(true);
    try {
      await invoke('secret_remove', { name: 'gemini_api_key' });
      setConfirming(false);
      setResult(null);
      setNotice('Key removed.');
      onKeyChanged();
      await readStatus();
    } catch (err) {
      setNotice(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  const resultTone = result?.outcome === 'valid' ? 'good' : result?.outcome === 'rate_limited' ? 'warn' : 'bad';
  return (
    <PanelCard>
      <CardHeader right={<span className="key-status">{statusText}</span>}>Gemini API key</CardHeader>
      <form autoComplete="off" onSubmit={save}>
        <div className="key-row">
          <input
            name="brimvale-gemini-key"
            aria-label="Gemini API key"
            className="settings-input settings-input--mono"
            type={reveal ? 'text' : 'password'}
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            maxLength={160}
            placeholder={saved ? 'Paste a new key to replace it' : 'Paste your key'}
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
          />
          <button
            type="button"
            className="reveal-button"
            aria-label={reveal ? 'Hide what I typed' : 'Show what I typed'}
            aria-pressed={reveal}
            onClick={() => setReveal((r) => !r)}
          >
            {reveal ? 'Hide' : 'Show'}
          </button>
        </div>
        {!checked.ok && checked.hint && <p className="draft-hint">{checked.hint}</p>}
        <div className="button-row">
          <PillButton tone="accent" type="submit" disabled={!checked.ok || busy}>
            Save key
          </PillButton>
          <PillButton disabled={!saved || busy} onClick={check}>
            {busy && !checked.ok ? 'Checking…' : 'Check key'}
          </PillButton>
          {saved && !confirming && (
            <PillButton tone="ghost" disabled={busy} onClick={() => setConfirming(true)}>
              Remove
            </PillButton>
          )}
          {confirming && (
            <>
              <PillButton tone="danger" disabled={busy} onClick={remove}>
                Remove key
              </PillButton>
              <PillButton tone="ghost" onClick={() => setConfirming(false)}>
                Keep
              </PillButton>
            </>
          )}
        </div>
      </form>
      {result && <p className={`check-result check-result--${resultTone}`}>{result.message}</p>}
      {notice && <p className="key-notice">{notice}</p>}
      <p className="key-note">{KEY_NOTE}</p>
      <button
        type="button"
        className="help-link"
        onClick={() => {
          invoke('open_help_link', { target: 'gemini_key' }).catch(() => undefined);
        }}
      >
        Get a free key from Google AI Studio <span aria-hidden="true">›</span>
      </button>
    </PanelCard>
  );
}

function WeatherSettingsCard() {
  const [draft, setDraft] = useState('');
  const [saved, setSaved] = useState('');
  const [unit, setUnit] = useState<'c' | 'f'>('c');
  const [notice, setNotice] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    const read = (key: 'weather_place' | 'weather_unit') =>
      invoke('settings_get', { key }).then(
        (v) => (typeof v === 'string' ? v : null),
        () => null,
      );
    void Promise.all([read('weather_place'), read('weather_unit')]).then(([place, storedUnit]) => {
      if (!alive.current) return;
      setDraft(place ?? '');
      setSaved(place ?? '');
      setUnit(storedUnit === 'f' ? 'f' : 'c');
    });
    return () => {
      alive.current = false;
    };
  }, []);
  const save = () => {
    const place = draft.trim();
    invoke('settings_set', { key: 'weather_place', value: place }).then(
      () => {
        if (!alive.current) return;
        setSaved(place);
        setNotice(place === '' ? 'Location cleared.' : 'Saved. Your city name is sent to Open-Meteo for the forecast.');
      },
      (e) => alive.current && setNotice(errorText(e)),
    );
  };
  return (
    <PanelCard>
      <CardHeader>Weather</CardHeader>
      <form
        className="key-row"
        onSubmit={(e) => {
          e.preventDefault();
          save();
        }}
      >
        <input
          aria-label="Weather city"
          className="settings-input"
          maxLength={100}
          placeholder="City"
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
        />
        <PillButton disabled={draft.trim() === saved} onClick={save}>
          Save
        </PillButton>
      </form>
      <div className="unit-row">
        <span>Temperature</span>
        <SegmentedTabs
          size="sm"
          items={[
            { id: 'c', label: '°C' },
            { id: 'f', label: '°F' },
          ]}
          value={unit}
          onChange={(next) => {
            setUnit(next);
            invoke('settings_set', { key: 'weather_unit', value: next }).catch(() => undefined);
          }}
        />
      </div>
      {notice && <p className="weather-notice">{notice}</p>}
    </PanelCard>
  );
}

interface MemoryRow {
  id: number;
  text: string;
}

/** Hands an answer to `use`, or the failure's text to `fail`; never rejects. */
function readInto<T>(answer: Promise<T>, use: (value: T) => void, fail: (text: string) => void): Promise<void> {
  return answer.then(use, (e) => fail(errorText(e)));
}

function MemoryCard() {
  const [enabled, setEnabled] = useState(false);
  const [memories, setMemories] = useState<MemoryRow[]>([]);
  const [armed, setArmed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ id: number; draft: string } | null>(null);
  // The two reads stand alone: one that fails shows its text and leaves what the other brings.
  const load = useCallback(async () => {
    await Promise.all([
      readInto(invoke('assistant_status'), (status) => setEnabled(status.memory), setError),
      readInto(invoke('memory_list'), (list) => setMemories(list.map((m) => ({ id: m.id, text: m.text }))), setError),
    ]);
  }, []);
  useEffect(() => {
    void load();
  }, [load]);
  const run = async (action: () => Promise<unknown>) => {
    try {
      await action();
    } catch (e) {
      setError(errorText(e));
    }
    await load();
  };
  const commit = (memory: MemoryRow, draft: string) => {
    setEditing(null);
    const text = draft.trim();
    if (text === '' || text === memory.text) return;
    void run(() => invoke('memory_update', { id: memory.id, text }));
  };
  return (
    <PanelCard>
      <CardHeader>Memory</CardHeader>
      <SettingRow label="Remember things about me" hint={linuxLabel('Encrypted on this PC, sent to Gemini with each conversation')}>
        <ToggleSwitch
          label="Remember things about me"
          checked={enabled}
          onChange={(next) => {
            setError(null);
            void run(() => invoke('assistant_set_memory', { enabled: next }));
          }}
        />
      </SettingRow>
      {memories.length === 0 ? (
        <p className="memory-empty">Nothing saved yet. Say "remember that I prefer Celsius".</p>
      ) : (
        <>
          <ul className="memory-list">
            {memories.map((m) => (
              <li key={m.id} className="memory-row">
                {editing?.id === m.id ? (
                  <input
                    autoFocus
                    aria-label="Edit memory"
                    className="memory-edit"
                    maxLength={300}
                    value={editing.draft}
                    onChange={(e) => setEditing({ id: m.id, draft: e.target.value })}
                    onBlur={() => commit(m, editing.draft)}
                    onKeyDown={(e) => {
                      if (e.key === 'Enter') commit(m, editing.draft);
                      if (e.key === 'Escape') setEditing(null);
                    }}
                  />
                ) : (
                  <button
                    type="button"
                    className="memory-text"
                    title="Click to edit"
                    onClick={() => setEditing({ id: m.id, draft: m.text })}
                  >
                    {m.text}
                  </button>
                )}
                <button
                  type="button"
                  className="memory-forget"
                  aria-label={`Forget ${m.text}`}
                  onClick={() => void run(() => invoke('memory_remove', { id: m.id }))}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
          <div className="memory-footer">
            <span>{memories.length} saved · click one to edit</span>
            <PillButton
              tone="ghost"
              className="memory-forget-all"
              onBlur={() => setArmed(false)}
              onClick={() => {
                if (!armed) {
                  setArmed(true);
                  return;
                }
                setArmed(false);
                void run(() => invoke('memory_clear'));
              }}
            >
              {armed ? 'Tap again to forget all' : 'Forget all'}
            </PillButton>
          </div>
        </>
      )}
      {error && <p className="card-error card-error--rose">{error}</p>}
    </PanelCard>
  );
}

function VoiceSettingsCard({ keyChanges }: { keyChanges: number }) {
  const labels = useShortcutLabels();
  const has = useSettingsPages();
  const [voice, setVoice] = useState<VoiceSettings | null>(null);
  const [status, setStatus] = useState<AssistantStatus | null>(null);
  const [testing, setTesting] = useState(false);
  const [test, setTest] = useState<AssistantTestResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The voice status is read after the assistant's has answered, whether or not that read failed.
  const load = useCallback(async () => {
    await readInto(invoke('assistant_status'), setStatus, setError);
    await readInto(invoke('voice_status'), setVoice, setError);
  }, []);
  // Read again whenever the key card saved or removed the key: the switches and hints follow it.
  useEffect(() => {
    void load();
  }, [load, keyChanges]);
  // The talk key's watcher found it could not hear the keys, after its switch was answered.
  useEvent('voice-note-changed', () => void load());
  const change = async (action: () => Promise<unknown>) => {
    setError(null);
    try {
      await action();
    } catch (e) {
      setError(errorText(e));
    }
    await load();
  };
  const hasKey = !!status?.has_key;
  const hold = nearestHold(voice?.hold_ms ?? 300);
  const testHint =
    test === null ? 'Asks the time and the volume' : test.ok ? `${test.message} ${test.report?.answer ?? ''}` : test.message;
  const tryIt = async () => {
    setTesting(true);
    setTest(null);
    try {
      setTest(await invoke('assistant_test'));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setTesting(false);
    }
  };
  return (
    <PanelCard>
      <CardHeader>Voice</CardHeader>
      <SettingRow label={`Hold ${labels.talk} to talk`}>
        <ToggleSwitch
          label={`Hold ${labels.talk} to talk`}
          checked={!!voice?.enabled}
          onChange={(next) => void change(() => invoke('voice_set_enabled', { enabled: next }))}
        />
      </SettingRow>
      <SettingRow
        label="Talk to Gemini"
        hint={
          status === null
            ? undefined
            : hasKey
              ? 'Your recording is sent to Google when you hold the key'
              : 'Save a Gemini key above first'
        }
      >
        <ToggleSwitch
          label="Talk to Gemini"
          checked={!!status?.enabled}
          disabled={!hasKey}
          onChange={(next) => void change(() => invoke('assistant_set_enabled', { enabled: next }))}
        />
      </SettingRow>
      <SettingRow label="Dictation" hint={dictationHint(labels.dictation, status)}>
        <ToggleSwitch
          label="Dictation"
          checked={!!status?.dictation}
          onChange={(next) => void change(() => invoke('assistant_set_dictation', { enabled: next }))}
        />
      </SettingRow>
      <SettingRow label="Voice" hint="Used from your next question">
        <ListSelect
          label="Assistant voice"
          className="settings-select"
          disabled={status === null}
          value={status?.voice ?? ''}
          options={[
            { value: '', label: 'Default' },
            ...(status?.voices ?? []).map((v) => ({ value: v.name, label: `${v.name} · ${v.style}` })),
          ]}
          onChange={(voice) => void change(() => invoke('assistant_set_voice', { voice }))}
        />
      </SettingRow>
      <SettingRow label="Let it search the web" hint="Sends only the search words to Parallel, no account needed">
        <ToggleSwitch
          label="Let it search the web"
          checked={!!status?.web_search}
          onChange={(next) => void change(() => invoke('assistant_set_web_search', { enabled: next }))}
        />
      </SettingRow>
      <SettingRow label="Try Gemini Live" hint={<span className="test-hint">{testHint}</span>}>
        <div className="button-row button-row--tight">
          <PillButton disabled={testing || !hasKey} onClick={tryIt}>
            {testing ? 'Asking…' : 'Try it'}
          </PillButton>
          <PillButton tone="ghost" onClick={() => void change(() => invoke('assistant_stop'))}>
            Stop
          </PillButton>
        </div>
      </SettingRow>
      <SettingRow label="Play my recording back">
        <ToggleSwitch
          label="Play my recording back"
          checked={!!voice?.echo}
          onChange={(next) => void change(() => invoke('voice_set_echo', { echo: next }))}
        />
      </SettingRow>
      <SettingRow label="Hold time" hint="How long before recording starts">
        <SegmentedTabs
          size="sm"
          items={HOLD_CHOICES.map((c) => ({ id: c.id, label: c.label }))}
          value={hold.id}
          onChange={(id) => {
            const ms = HOLD_CHOICES.find((c) => c.id === id)?.ms ?? 300;
            void change(() => invoke('voice_set_hold', { holdMs: ms }));
          }}
        />
      </SettingRow>
      <SettingRow label="Microphone" hint={voice?.input_device ?? 'None found'}>
        {has('sound') && <PillButton onClick={() => void change(() => invoke('open_settings', { page: 'sound' }))}>Change</PillButton>}
      </SettingRow>
      {error && <p className="card-error">{error}</p>}
    </PanelCard>
  );
}

function PrivacyCard() {
  const [clip, setClip] = useState<ClipboardStatus | null>(null);
  const [confirm, setConfirm] = useState(false);
  const [alsoKey, setAlsoKey] = useState(false);
  const [erasing, setErasing] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const readClip = useCallback(() => invoke('clipboard_status').then(setClip, () => undefined), []);
  useEffect(() => {
    void readClip();
  }, [readClip]);
  const erase = async () => {
    setErasing(true);
    try {
      const counts = await invoke('local_data_erase', { includeSecrets: alsoKey });
      setNotice(eraseSummary(counts));
      setConfirm(false);
      setAlsoKey(false);
      await readClip();
    } catch (e) {
      setNotice(errorText(e));
    } finally {
      setErasing(false);
    }
  };
  return (
    <PanelCard>
      <CardHeader>Privacy and data</CardHeader>
      <SettingRow label="Save clipboard history" hint={linuxLabel('Encrypted, stored only on this PC')}>
        <ToggleSwitch
          label="Save clipboard history"
          checked={!!clip?.enabled}
          onChange={(next) => {
            invoke('clipboard_set_enabled', { enabled: next })
              .catch(() => undefined)
              .then(readClip);
          }}
        />
      </SettingRow>
      <SettingRow label="Keep clipboard items for">
        <ListSelect
          label="Clipboard retention"
          className="settings-select list-select--retention"
          value={clip?.retention_days ?? 30}
          options={RETENTION_DAYS.map((d) => ({ value: d, label: retentionLabel(d) }))}
          onChange={(days) => {
            invoke('clipboard_set_retention', { days })
              .catch(() => undefined)
              .then(readClip);
          }}
        />
      </SettingRow>
      {confirm ? (
        <div className="erase-box">
          <p>{ERASE_WARNING}</p>
          <label className="erase-check">
            <input type="checkbox" checked={alsoKey} onChange={(e) => setAlsoKey(e.target.checked)} />
            Also remove my saved API key
          </label>
          <div className="button-row">
            <PillButton tone="danger" disabled={erasing} onClick={erase}>
              {erasing ? 'Erasing…' : 'Erase everything'}
            </PillButton>
            <PillButton tone="ghost" onClick={() => setConfirm(false)}>
              Cancel
            </PillButton>
          </div>
        </div>
      ) : (
        <PillButton tone="ghost" className="erase-open" onClick={() => setConfirm(true)}>
          Erase local data…
        </PillButton>
      )}
      {notice && <p className="privacy-notice">{notice}</p>}
    </PanelCard>
  );
}

export function SettingsView() {
  const [keyChanges, setKeyChanges] = useState(0);
  return (
    <div className="settings-view">
      <div className="settings-column">
        <MascotCard />
        <NotchCard />
        <GeminiKeyCard onKeyChanged={() => setKeyChanges((n) => n + 1)} />
        <WeatherSettingsCard />
        <MemoryCard />
      </div>
      <div className="settings-column">
        <VoiceSettingsCard keyChanges={keyChanges} />
        <PrivacyCard />
        <p className="settings-footer">{`Brimvale ${__BRIMVALE_VERSION__} · ${linuxLabel('your data stays on this PC')}`}</p>
      </div>
    </div>
  );
}
