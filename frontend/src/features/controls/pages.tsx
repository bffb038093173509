// The Sound, Energy and Display detail pages.
import { useState } from 'react';
import { ControlRow, Icon, InlineNote, LevelSlider, PanelCard, PillButton, SectionLabel, ToggleSwitch } from '../../components';
import { invoke, type ControlsSnapshot, type MixerSession } from '../../lib/commands';
import { linuxLabel } from '../../lib/linuxWords';
import { useActionRunner } from '../../lib/useActionRunner';
import { usePoller } from '../../lib/usePoller';
import { useSettingsPages } from '../../lib/useSettingsPages';
import { modeLabel, MODES, NOT_AVAILABLE } from './controlsModel';
import { useSameReading } from './sameReading';

const listCard = { display: 'flex', flexDirection: 'column', gap: 6, padding: 6, overflowY: 'auto', minHeight: 0 } as const;
const check = <span style={{ color: '#30d158', display: 'inline-flex' }}><Icon name="check" size={15} /></span>;

function MixerRow({ app, onDone }: { app: MixerSession; onDone: () => void }) {
  const [own, setOwn] = useState<number | null>(null);
  const shown = app.muted ? 0 : (own ?? app.volume);
  const after = (p: Promise<unknown>) => p.then(onDone, onDone);
  return (
    <div style={{ display: 'flex', gap: 10, alignItems: 'center', padding: '6px 10px' }}>
      <button type="button" aria-label={`${app.muted ? 'Unmute' : 'Mute'} ${app.name}`}
        onClick={() => after(invoke('mixer_set_mute', { id: app.id, muted: !app.muted }))}
        style={{ width: 28, height: 28, borderRadius: 14, display: 'grid', placeItems: 'center',
          background: app.muted ? 'rgba(255,69,58,0.8)' : 'rgba(255,255,255,0.1)', color: app.muted ? '#fff' : 'rgba(255,255,255,0.75)' }}>
        <Icon name={app.muted ? 'speakerOff' : 'speaker'} size={14} />
      </button>
      <span style={{ width: 120, fontSize: 12.5, color: 'rgba(255,255,255,0.85)', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{app.name}</span>
      <div style={{ flex: 1 }}>
        <LevelSlider compact label={`${app.name} volume`} value={shown} right={String(Math.round(shown * 100))}
          onChange={setOwn}
          onCommit={(v) => {
            setOwn(null);
            void after(invoke('mixer_set_volume', { id: app.id, volume: v }));
          }} />
      </div>
    </div>
  );
}

export function SoundPage({ state, onChanged }: { state: ControlsSnapshot; onChanged: () => void }) {
  const outputs = usePoller(() => invoke('audio_outputs'), 5000);
  const mixer = usePoller(() => invoke('mixer_list'), 2500);
  const runner = useActionRunner(() => {
    onChanged();
    outputs.refresh();
    mixer.refresh();
  });
  const has = useSettingsPages();
  // A listing failure is the sound server not answering: the volume on the tiles' side goes with it.
  useSameReading(outputs.error ? false : outputs.data ? true : null, !!state.volume, onChanged);
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 8, height: '100%' }}>
      <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 8, flex: 1, minHeight: 0 }}>
        <PanelCard padded={false} style={listCard}>
          <SectionLabel>Output</SectionLabel>
          {/* A list read before the sound server went is not shown beside its absence. */}
          {!outputs.error && outputs.data?.length === 0 && <InlineNote>No output devices are connected.</InlineNote>}
          {!outputs.error && outputs.data?.map((o) => (
            <ControlRow key={o.id} icon={/head|ear|buds/i.test(o.name) ? 'headphones' : 'speaker'} title={o.name}
              subtitle={o.default ? 'In use' : undefined} active={o.default} trailing={o.default ? check : undefined}
              disabled={runner.busy}
              onClick={() => !o.default && runner.run(() => invoke('audio_output_set', { id: o.id }))} />
          ))}
          {/* A listing failure is the sound server not answering: nothing was switched. */}
          {outputs.error && <InlineNote>{NOT_AVAILABLE}</InlineNote>}
          {has('sound_panel') && (
            <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6, marginTop: 4 }}>
              <PillButton tone="ghost" onClick={() => runner.run(() => invoke('open_settings', { page: 'sound_panel' }))}>
                <Icon name="sliders" size={13} /> {linuxLabel('Sound control panel')}
              </PillButton>
            </div>
          )}
        </PanelCard>
        <PanelCard padded={false} style={listCard}>
          <SectionLabel>Apps</SectionLabel>
          {!mixer.error && mixer.data?.length === 0 && <InlineNote>No apps are using the speakers right now.</InlineNote>}
          {!mixer.error && mixer.data?.map((app) => <MixerRow key={app.id} app={app} onDone={mixer.refresh} />)}
          {mixer.error && <InlineNote>{NOT_AVAILABLE}</InlineNote>}
        </PanelCard>
      </div>
      {runner.error && <InlineNote tone="error">{runner.error}</InlineNote>}
    </div>
  );
}

export function EnergyPage({ state, onChanged }: { state: ControlsSnapshot; onChanged: () => void }) {
  const energy = usePoller(() => invoke('energy_state'), 5000);
  const runner = useActionRunner(() => {
    onChanged();
    energy.refresh();
  });
  const e = energy.data;
  // No plans at all: the power profiles service does not answer, and energy saver is one of them.
  const plans = !!e && e.plans.length > 0;
  useSameReading(e ? plans : null, state.energy_saver != null, onChanged);
  const canToggle = plans && e?.energy_saver_on != null && !!e?.can_toggle_energy_saver;
  // A part the system did not answer in time is null: not known, so neither "off" nor "no battery".
  const subtitle = !e
    ? 'Checking…'
    : !plans || e.energy_saver_on == null
      ? NOT_AVAILABLE
      : e.can_toggle_energy_saver
        ? e.energy_saver_on ? linuxLabel('On while on battery') : 'Off'
        : e.energy_saver_on ? 'On'
          : e.has_battery == null ? 'Off' : linuxLabel('Off · Windows only allows switching it from apps on PCs with a battery');
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 8, height: '100%' }}>
      <PanelCard padded={false} style={{ padding: 6 }}>
        <ControlRow icon="leaf" active={!!e?.energy_saver_on} title="Energy saver" subtitle={subtitle}
          trailing={e && canToggle ? (
            <ToggleSwitch label="Energy saver" checked={e.energy_saver_on === true} disabled={runner.busy}
              onChange={(on) => runner.run(() => invoke('energy_saver_set', { on }))} />
          ) : undefined} />
      </PanelCard>
      <PanelCard padded={false} style={listCard}>
        <SectionLabel>Power plan</SectionLabel>
        {e?.plans.map((p) => {
          const name = p.name.toLowerCase();
          const icon = name.includes('saver') || name.includes('efficien') ? 'leaf' : name.includes('perform') ? 'power' : 'sliders';
          return (
            <ControlRow key={p.id} icon={icon} title={p.name} subtitle={p.active ? 'Active' : undefined} active={p.active}
              trailing={p.active ? check : undefined} disabled={runner.busy}
              onClick={() => !p.active && runner.run(() => invoke('energy_set_plan', { id: p.id }))} />
          );
        })}
        {e && !plans && <InlineNote>Power plans are not available.</InlineNote>}
        {plans && <InlineNote>{linuxLabel('Power saver lowers processor speed and screen timeouts to use less energy.')}</InlineNote>}
      </PanelCard>
      {(runner.error || energy.error) && <InlineNote tone="error">{runner.error || energy.error}</InlineNote>}
    </div>
  );
}

// Two small screens showing which of them carries the picture in each projection mode.
export function ModePictogram({ mode, dim }: { mode: (typeof MODES)[number]; dim: boolean }) {
  const screen = (x: number, filled: boolean) => (
    <rect x={x} y={6} width={16} height={11} rx={2} stroke="#fff" strokeWidth={1.6} fill={filled ? '#fff' : 'none'} />
  );
  return (
    <svg width={44} height={24} viewBox="0 0 44 24" aria-hidden="true" data-mode={mode} style={{ opacity: dim ? 0.4 : 1 }}>
      {mode === 'pc_only' && (<>{screen(4, true)}{screen(24, false)}</>)}
      {mode === 'duplicate' && (<>{screen(4, true)}{screen(24, true)}<line x1={20.5} y1={11.5} x2={23.5} y2={11.5} stroke="#fff" strokeWidth={1.6} /></>)}
      {mode === 'extend' && (<>
        <rect x={4} y={6} width={36} height={11} rx={2} stroke="#fff" strokeWidth={1.6} fill="#fff" opacity={0.9} />
        <line x1={22} y1={6} x2={22} y2={17} stroke="#000" strokeWidth={1.6} />
      </>)}
      {mode === 'second_only' && (<>{screen(4, false)}{screen(24, true)}</>)}
    </svg>
  );
}

export function DisplayPage({ state, onChanged }: { state: ControlsSnapshot; onChanged: () => void }) {
  const runner = useActionRunner(onChanged);
  const has = useSettingsPages();
  const count = state.display.displays;
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(4, 1fr)', gap: 8 }}>
        {MODES.map((mode) => {
          const current = state.display.mode === mode;
          const available = mode === 'pc_only' || count >= 2;
          return (
            <button key={mode} type="button" aria-pressed={current} disabled={!available || current || runner.busy}
              onClick={() => runner.run(() => invoke('display_set_mode', { mode }))}
              style={{ display: 'flex', flexDirection: 'column', gap: 8, alignItems: 'center', borderRadius: 18, padding: '14px 8px', fontSize: 12, fontWeight: 500,
                background: current ? '#0a84ff' : available ? 'rgba(255,255,255,0.075)' : 'rgba(255,255,255,0.04)',
                color: current ? '#fff' : available ? 'rgba(255,255,255,0.85)' : 'rgba(255,255,255,0.3)',
                boxShadow: current ? 'none' : `inset 0 0 0 1px ${available ? 'rgba(255,255,255,0.07)' : 'rgba(255,255,255,0.04)'}` }}>
              <ModePictogram mode={mode} dim={!available} />
              {modeLabel(mode)}
            </button>
          );
        })}
      </div>
      <PanelCard style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <div style={{ flex: 1 }}>
          <div style={{ fontSize: 13, fontWeight: 500, color: '#fff' }}>{count === 1 ? '1 display connected' : `${count} displays connected`}</div>
          <div style={{ fontSize: 11, color: 'rgba(255,255,255,0.45)' }}>
            {count < 2 ? 'Connect another display to duplicate or extend.' : 'Screens may flicker for a moment while they switch.'}
          </div>
        </div>
        {has('cast') && (
          <PillButton onClick={() => runner.run(() => invoke('open_settings', { page: 'cast' }))}>
            <Icon name="cast" size={14} /> Cast to a wireless display
          </PillButton>
        )}
      </PanelCard>
      {runner.error && <InlineNote tone="error">{runner.error}</InlineNote>}
    </div>
  );
}
