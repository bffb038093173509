import { useEffect, useRef, useState } from 'react';
import { HoverHint, Icon, PanelCard, PillButton, type IconName } from '../../components';
import { errorText } from '../../lib/bridge';
import { invoke, type PowerAction, type PowerToken } from '../../lib/commands';
import { linuxLabel } from '../../lib/linuxWords';
import { useVisibleInterval } from '../../lib/usePageVisible';
import './power.css';

interface ActionInfo {
  action: PowerAction;
  label: string;
  glyph: IconName;
  hint: string;
  colour: string;
}

export const POWER_ACTIONS: readonly ActionInfo[] = [
  { action: 'lock', label: 'Lock', glyph: 'lock', hint: linuxLabel('Lock this PC now'), colour: '#0a84ff' },
  { action: 'sleep', label: 'Sleep', glyph: 'moon', hint: linuxLabel('Put this PC to sleep'), colour: '#bf5af2' },
  { action: 'restart', label: 'Restart', glyph: 'restart', hint: linuxLabel('Restart this PC'), colour: '#ff9f0a' },
  { action: 'shutdown', label: 'Shut down', glyph: 'power', hint: linuxLabel('Shut down this PC'), colour: '#ff453a' },
];

const TICK_MS = 250;
export const EXPIRED_TEXT = 'Confirmation expired.';

const labelOf = (action: string) => POWER_ACTIONS.find((a) => a.action === action)?.label ?? action;

const QUESTIONS: Record<string, string> = {
  sleep: linuxLabel('Sleep this PC?'),
  restart: linuxLabel('Restart this PC?'),
  shutdown: linuxLabel('Shut down this PC?'),
};
const questionOf = (action: string) => QUESTIONS[action] ?? `${labelOf(action)}?`;

/** Lock at once; sleep, restart and shut down only after a second click on the confirmation card. */
export function PowerView() {
  const [pending, setPending] = useState<PowerToken | null>(null);
  const [remaining, setRemaining] = useState(0);
  const [message, setMessage] = useState<string | null>(null);
  const alive = useRef(true);
  // The pending token as the unmount clean-up sees it.
  const pendingRef = useRef<PowerToken | null>(null);
  pendingRef.current = pending;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      // Leaving the panel gives up a confirmation that still waits.
      const left = pendingRef.current;
      if (left) invoke('power_cancel', { token: left.token }).catch(() => undefined);
    };
  }, []);

  const deadline = useRef(0);
  useEffect(() => {
    if (!pending) return;
    deadline.current = Date.now() + pending.expires_in_ms;
    setRemaining(pending.expires_in_ms);
  }, [pending]);
  // The countdown reads the clock, so a page hidden meanwhile catches up at once when shown.
  useVisibleInterval(
    () => {
      const left = deadline.current - Date.now();
      if (left <= 0) {
        // Only the page forgets it: the gate lets the token lapse by itself.
        setPending(null);
        setMessage(EXPIRED_TEXT);
      } else {
        setRemaining(left);
      }
    },
    pending ? TICK_MS : null,
    true,
  );

  // One request at a time: a second click before the answer would leave an orphan token in the gate.
  const requesting = useRef(false);
  const request = (action: PowerAction) => {
    if (pendingRef.current || requesting.current) return;
    requesting.current = true;
    setMessage(null);
    invoke('power_request', { action })
      .then(
        (token) => {
          if (!token) return;
          if (alive.current) setPending(token);
          // Left while asking: give the token straight back.
          else invoke('power_cancel', { token: token.token }).catch(() => undefined);
        },
        (err) => {
          if (alive.current) setMessage(errorText(err));
        },
      )
      .finally(() => {
        requesting.current = false;
      });
  };

  const confirm = () => {
    const p = pendingRef.current;
    if (!p) return;
    pendingRef.current = null;
    setPending(null);
    invoke('power_confirm', { token: p.token, action: p.action }).catch((err) => {
      if (alive.current) setMessage(errorText(err));
    });
  };

  const cancel = () => {
    const p = pendingRef.current;
    pendingRef.current = null;
    setPending(null);
    if (p) invoke('power_cancel', { token: p.token }).catch(() => undefined);
  };

  const label = pending ? labelOf(pending.action) : '';
  const question = pending ? questionOf(pending.action) : '';
  return (
    // The tab is only as tall as the four buttons: while a card or a line shows under them, the
    // buttons lie flat so that both fit without scrolling.
    <div className={pending || message ? 'power-view power-view--compact' : 'power-view'}>
      <div className="power-view__grid">
        {POWER_ACTIONS.map((a) => (
          <HoverHint key={a.action} text={a.hint}>
            {(hint) => (
              <button
                {...hint}
                type="button"
                className="power-button"
                disabled={pending !== null}
                onClick={() => request(a.action)}
              >
                <span className="power-button__circle" style={{ background: a.colour }}>
                  <Icon name={a.glyph} size={20} />
                </span>
                <span className="power-button__label">{a.label}</span>
              </button>
            )}
          </HoverHint>
        ))}
      </div>
      {pending && (
        <div>
          <PanelCard className="power-confirm" role="alertdialog" aria-label={question}>
            <div className="power-confirm__text">
              <div className="power-confirm__question">{question}</div>
              <div className="power-confirm__line">
                Unsaved work in other apps may be lost · expires in {Math.ceil(remaining / 1000)}s
              </div>
            </div>
            <PillButton onClick={cancel}>Cancel</PillButton>
            <PillButton tone="danger" onClick={confirm}>
              {label}
            </PillButton>
          </PanelCard>
        </div>
      )}
      {message && (
        <p className="power-view__message" role="status">
          {message}
        </p>
      )}
    </div>
  );
}
