import { useState } from 'react';
import { Icon, ListSelect, PanelCard, PillButton, ToggleSwitch } from '../../components';
import { errorText } from '../../lib/bridge';
import type { ClipboardStatus } from '../../lib/commands';
import { invoke } from '../../lib/commands';
import { formatBytes } from '../../lib/format';
import { RETENTION_CHOICES } from './clipModel';

const white = (a: number) => `rgba(255,255,255,${a})`;

type ClearStep = 'rest' | 'unpinned' | 'everything';

interface Props {
  status: ClipboardStatus;
  onClose: () => void;
  /** Reloads the panel (and so the status shown here). */
  onChanged: () => void;
}

export function ClipboardSettingsPopover({ status, onClose, onChanged }: Props) {
  const [error, setError] = useState<string | null>(null);
  const [step, setStep] = useState<ClearStep>('rest');

  const run = (action: () => Promise<unknown>) => {
    setError(null);
    action()
      .catch((err) => setError(errorText(err)))
      .finally(onChanged);
  };

  const small = { fontSize: 10, color: white(0.4) };
  return (
    // The card itself carries the colour, ring and shadow, so what it paints is its rounded box.
    <PanelCard
      className="clip-settings"
      role="dialog"
      aria-label="Clipboard settings"
      style={{
        position: 'absolute',
        top: 36,
        right: 0,
        zIndex: 20,
        width: 290,
        display: 'flex',
        flexDirection: 'column',
        gap: 12,
        background: '#1c1c1e',
        boxShadow: `0 25px 50px -12px rgba(0,0,0,0.25), 0 0 0 1px ${white(0.15)}`,
      }}
    >
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
        <span style={{ fontSize: 13, fontWeight: 600, color: 'white' }}>Clipboard settings</span>
        <button
          type="button"
          aria-label="Close settings"
          onClick={onClose}
          style={{ background: 'transparent', border: 'none', color: white(0.4) }}
        >
          <Icon name="x" size={14} />
        </button>
      </div>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 8 }}>
        <div>
          <div style={{ fontSize: 12, color: 'white' }}>Save clipboard history</div>
          <div style={small}>Text, pictures and file lists, encrypted for your user account.</div>
        </div>
        <ToggleSwitch
          label="Save clipboard history"
          checked={status.enabled}
          onChange={(enabled) => run(() => invoke('clipboard_set_enabled', { enabled }))}
        />
      </div>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
        <span style={{ fontSize: 12, color: 'white' }}>Keep items for</span>
        <ListSelect
          label="Retention"
          className="list-select--retention"
          value={status.retention_days}
          options={[
            ...(RETENTION_CHOICES.includes(status.retention_days as (typeof RETENTION_CHOICES)[number])
              ? []
              : [{ value: status.retention_days, label: `${status.retention_days} days` }]),
            ...RETENTION_CHOICES.map((n) => ({ value: n as number, label: n === 1 ? '1 day' : `${n} days` })),
          ]}
          onChange={(days) => run(() => invoke('clipboard_set_retention', { days }))}
        />
      </div>
      <p style={{ fontSize: 10, lineHeight: 1.375, color: white(0.35), margin: 0 }}>
        {`Pinned items are kept until you remove them. Content marked private by password managers is skipped. Pictures use ${formatBytes(status.image_bytes)} of 400 MB; the oldest unpinned pictures are removed first. File entries keep only the file names and locations.`}
      </p>
      {step === 'rest' ? (
        <div style={{ display: 'flex', gap: 6 }}>
          <PillButton onClick={() => setStep('unpinned')}>Clear history</PillButton>
          <PillButton tone="ghost" onClick={() => setStep('everything')}>
            Clear everything
          </PillButton>
        </div>
      ) : (
        <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
          <span style={{ flex: 1, fontSize: 11, color: white(0.6) }}>
            {step === 'everything' ? 'Delete all items, including pinned?' : 'Delete all unpinned items?'}
          </span>
          <PillButton onClick={() => setStep('rest')}>Cancel</PillButton>
          <PillButton
            tone="danger"
            onClick={() => {
              const includePinned = step === 'everything';
              setStep('rest');
              run(() => invoke('clipboard_clear', { includePinned }));
            }}
          >
            Delete
          </PillButton>
        </div>
      )}
      {error && <div style={{ fontSize: 10, color: '#ff453a' }}>{error}</div>}
    </PanelCard>
  );
}
