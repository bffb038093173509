import { useCallback, useEffect, useRef, useState } from 'react';
import { CardHeader, Icon, LevelBars, PanelCard, PillButton, ToggleSwitch } from '../../components';
import { clipNotice, type NoticeTone } from '../../app/alerts';
import { errorText } from '../../lib/bridge';
import { invoke, type VoiceClipSummary, type VoiceSettings, type VoiceState } from '../../lib/commands';
import { useActionRunner } from '../../lib/useActionRunner';
import { useEvent } from '../../lib/useEvent';
import { useSettingsPages } from '../../lib/useSettingsPages';
import { useShortcutLabels } from '../../lib/useShortcutConfig';
import { useVisibleInterval } from '../../lib/usePageVisible';
import { useVoiceLevel } from '../../lib/useVoiceLevel';
import './voice.css';

export const PRIVACY_NOTE =
  'Recordings stay in memory only and are never saved; they are sent to Google only while Talk to Gemini is on.';
export const NOTHING_TO_PLAY = 'There is no recording to play.';
export const MIC_FAILED = 'The microphone could not start.';
export const NO_SPEAKER = 'No speaker is available. Is the sound server running?';
/** How often the tab reads the status again while it shows an error, so a microphone that is back clears it. */
export const ERROR_RECHECK_MS = 2000;

const IDLE: VoiceState = { state: 'idle' };

const TONE_COLOUR: Record<NoticeTone, string> = {
  bad: '#ff9f0a',
  good: '#30d158',
  neutral: 'rgba(255,255,255,0.7)',
};

/** The main line under the microphone circle. */
export function mainLine(status: VoiceSettings | null, state: VoiceState, talk: string): string {
  if (!status) return '…';
  if (state.state === 'listening') return 'Listening…';
  if (state.state === 'error') return state.message ?? '';
  return status.enabled ? `Hold ${talk} to talk` : 'Voice shortcut is off';
}

// Tenths rounded half up from whole milliseconds, so 150 ms reads 0.2 s.
export function holdLine(status: VoiceSettings | null): string {
  if (!status) return '';
  return `Hold about ${(Math.round(status.hold_ms / 100) / 10).toFixed(1)} s · Esc cancels · up to ${status.max_seconds} s`;
}

export const canPlay = (clip: VoiceClipSummary | null) => !!clip && clip.outcome === 'recorded' && !clip.silent;

/** The push-to-talk voice input as it works right now, with its checks and switches. */
export function VoiceView() {
  const [status, setStatus] = useState<VoiceSettings | null>(null);
  const [voiceState, setVoiceState] = useState<VoiceState>(IDLE);
  const [lastClip, setLastClip] = useState<VoiceClipSummary | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [playNote, setPlayNote] = useState<string | null>(null);
  const talk = useShortcutLabels().talk;
  const has = useSettingsPages();
  // Counts the live events, so that a status read that started before one does not undo it.
  const events = useRef(0);
  const alive = useRef(true);

  const load = useCallback(async () => {
    const seen = events.current;
    try {
      const s = await invoke('voice_status');
      if (!alive.current) return;
      setStatus(s);
      if (events.current === seen) {
        setVoiceState(s.state ?? IDLE);
        setLastClip(s.last_clip ?? null);
      }
    } catch (err) {
      if (alive.current) setLoadError(errorText(err));
    }
  }, []);

  const runner = useActionRunner(() => void load());

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  useEvent('voice-state', (s) => {
    events.current += 1;
    setVoiceState(s ?? IDLE);
  });
  // The keys' source or typing's cause changed: the note is the status's to say.
  useEvent('voice-note-changed', () => void load());
  useEvent('voice-clip', (c) => {
    events.current += 1;
    setLastClip(c as VoiceClipSummary);
    setPlayNote(null);
  });

  // The status read clears a microphone error once a microphone is there again; nothing else tells.
  // Paused while the page is hidden, and read at once when it is shown again.
  const showsError = voiceState.state === 'error';
  useVisibleInterval(() => void load(), showsError ? ERROR_RECHECK_MS : null, true);

  const listening = voiceState.state === 'listening';
  const level = useVoiceLevel(listening);
  const notice = lastClip ? clipNotice(lastClip) : null;
  const enabled = status?.enabled ?? false;
  const error = runner.error ?? loadError;

  const act = (action: () => Promise<unknown>) => {
    setLoadError(null);
    void runner.run(action);
  };
  const circle = listening ? '#ff453a' : voiceState.state === 'error' ? '#ff9f0a' : '#0a84ff';

  return (
    <div className="voice-view">
      <div className="voice-view__columns">
        <div className="voice-view__column">
          <PanelCard className="voice-view__grow voice-view__live">
            <span className="voice-view__circle" data-testid="voice-circle" style={{ background: circle }}>
              <Icon name="mic" size={26} />
            </span>
            <div className="voice-view__main">{mainLine(status, voiceState, talk)}</div>
            <div className="voice-view__hold">{holdLine(status)}</div>
            {status?.keys_note && <div className="voice-view__keys-note">{status.keys_note}</div>}
            <LevelBars
              level={listening ? level : 0}
              count={13}
              height={30}
              color={listening ? '#ff453a' : 'rgba(255,255,255,0.25)'}
            />
          </PanelCard>
          <PanelCard className="voice-view__row">
            <div className="voice-view__text">
              <div className="voice-view__label">Microphone</div>
              <div className="voice-view__device">{status?.input_device || 'No microphone found'}</div>
            </div>
            {has('sound') && <PillButton onClick={() => act(() => invoke('open_settings', { page: 'sound' }))}>Change</PillButton>}
          </PanelCard>
        </div>
        <div className="voice-view__column voice-view__column--right">
          <PanelCard className="voice-view__settings">
            <div className="voice-view__row">
              <div className="voice-view__text">
                <div className="voice-view__label">Hold {talk} to talk</div>
                <div className="voice-view__hint">A quick tap or a shortcut like Ctrl+C does nothing.</div>
              </div>
              <ToggleSwitch
                label={`Hold ${talk} to talk`}
                checked={enabled}
                onChange={(v) => act(() => invoke('voice_set_enabled', { enabled: v }))}
              />
            </div>
            <div className="voice-view__row">
              <div className="voice-view__text">
                <div className="voice-view__label">Play my recording back</div>
                <div className="voice-view__hint">Lets you hear what the microphone caught.</div>
              </div>
              <ToggleSwitch
                label="Play my recording back"
                checked={status?.echo ?? false}
                onChange={(v) => act(() => invoke('voice_set_echo', { echo: v }))}
              />
            </div>
          </PanelCard>
          <PanelCard className="voice-view__grow voice-view__last">
            <div>
              <CardHeader>Last recording</CardHeader>
              {notice ? (
                <div className="voice-view__notice" style={{ color: TONE_COLOUR[notice.tone] }}>
                  {notice.text}
                </div>
              ) : (
                <div className="voice-view__nothing">Nothing recorded yet.</div>
              )}
              {playNote && <div className="voice-view__play-note">{playNote}</div>}
            </div>
            <div className="voice-view__buttons">
              <PillButton
                tone="accent"
                disabled={!canPlay(lastClip)}
                onClick={() =>
                  act(async () => {
                    setPlayNote(null);
                    if (!(await invoke('voice_play_last'))) setPlayNote(NOTHING_TO_PLAY);
                  })
                }
              >
                <Icon name="play" size={12} />
                Play
              </PillButton>
              <PillButton onClick={() => act(() => invoke('voice_stop_playback'))}>Stop</PillButton>
              <PillButton
                disabled={listening}
                onClick={() =>
                  act(async () => {
                    setPlayNote(null);
                    if (!(await invoke('voice_test_record'))) setPlayNote(MIC_FAILED);
                  })
                }
              >
                <Icon name="mic" size={12} />
                Test mic
              </PillButton>
              <PillButton
                onClick={() =>
                  act(async () => {
                    setPlayNote(null);
                    await invoke('voice_test_tone');
                    // The tone has nowhere to go without a speaker: say so rather than stay silent.
                    if (!(await invoke('voice_status')).output_device) setPlayNote(NO_SPEAKER);
                  })
                }
              >
                Test speaker
              </PillButton>
            </div>
            <p className="voice-view__privacy">{PRIVACY_NOTE}</p>
          </PanelCard>
        </div>
      </div>
      {error && (
        <p className="voice-view__error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
