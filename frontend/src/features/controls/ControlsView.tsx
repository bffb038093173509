// The Controls tab: quick tiles, the master volume, now playing, settings buttons, and the detail
// pages inside the same frame. Every read and change goes through the commands.
import { AnimatePresence, motion } from 'framer-motion';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Icon, LevelSlider, PanelCard, PillButton, type IconName } from '../../components';
import { errorText } from '../../lib/bridge';
import { invoke, type ControlsSnapshot } from '../../lib/commands';
import { linuxLabel } from '../../lib/linuxWords';
import { useVisibleInterval } from '../../lib/usePageVisible';
import { useSettingsPages } from '../../lib/useSettingsPages';
import { MediaCard } from './MediaCard';
import { DisplayPage, EnergyPage, SoundPage } from './pages';
import { BluetoothPage, NetworkPage } from './radioPages';
import { energyTileText, modeLabel, networkSubtitle, networkTitle, NOT_AVAILABLE, PAGE_TITLES, radioView, switchText, type PageId } from './controlsModel';

export const SNAPSHOT_POLL_MS = 5000;

// `ownRead`: the read the change itself asks for right after it has not come back yet.
interface Message {
  text: string;
  from: 'read' | 'change' | 'sound';
  ownRead?: boolean;
}

function afterRead(m: Message | null, s: ControlsSnapshot): Message | null {
  if (!m || m.from === 'read') return null;
  if (m.from !== 'sound') return m;
  if (m.ownRead) return { ...m, ownRead: false };
  return s.volume ? null : m;
}

interface TileProps {
  icon: IconName;
  title: string;
  subtitle: string;
  on: boolean;
  span: number;
  onClick: () => void;
  disabled?: boolean;
  trailing?: ReactNode;
}

function QuickTile({ icon, title, subtitle, on, span, onClick, disabled, trailing }: TileProps) {
  return (
    <PanelCard padded={false} className="quick-tile" style={{ gridColumn: `span ${span}`, display: 'flex', alignItems: 'center' }}>
      <button
        type="button"
        className="quick-tile__button"
        aria-pressed={on}
        aria-label={`${title}, ${subtitle}`}
        disabled={disabled}
        onClick={onClick}
        style={{ flex: 1, display: 'flex', gap: 12, alignItems: 'center', padding: 12, borderRadius: 22, textAlign: 'left', minWidth: 0, opacity: disabled ? 0.5 : 1 }}
      >
        <span style={{ width: 36, height: 36, borderRadius: 18, display: 'grid', placeItems: 'center', flexShrink: 0,
          background: on ? '#0a84ff' : 'rgba(255,255,255,0.14)', color: on ? '#fff' : 'rgba(255,255,255,0.8)' }}>
          <Icon name={icon} size={18} />
        </span>
        <span style={{ minWidth: 0 }}>
          <span style={{ display: 'block', fontSize: 13, fontWeight: 600, color: '#fff', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>{title}</span>
          <span style={{ display: 'block', fontSize: 11, color: 'rgba(255,255,255,0.5)', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>{subtitle}</span>
        </span>
      </button>
      {trailing && <span style={{ marginRight: 12 }}>{trailing}</span>}
    </PanelCard>
  );
}

function DetailChevron({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button type="button" className="detail-chevron" aria-label={label} onClick={onClick}
      style={{ width: 28, height: 28, borderRadius: 14, display: 'grid', placeItems: 'center', color: 'rgba(255,255,255,0.45)' }}>
      <Icon name="chevron" size={15} />
    </button>
  );
}

export function ControlsView() {
  const [snapshot, setSnapshot] = useState<ControlsSnapshot | null>(null);
  const [volume, setVolume] = useState<number | null>(null);
  const dragging = useRef(false);
  // A failed read goes with the next good read; a failed change stays until the next change starts,
  // but a failed sound change also goes with the next good read of the sound after its own.
  const [message, setMessage] = useState<Message | null>(null);
  const [page, setPage] = useState<PageId | null>(null);
  const alive = useRef(true);

  const refresh = useCallback(() => {
    invoke('controls_state').then(
      (s) => {
        if (!alive.current) return;
        setSnapshot(s);
        setMessage((m) => afterRead(m, s));
        if (!dragging.current && s.volume) setVolume(s.volume.volume);
      },
      (err) => alive.current && setMessage({ text: errorText(err), from: 'read' }),
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    refresh();
    return () => {
      alive.current = false;
    };
  }, [refresh]);
  useVisibleInterval(refresh, SNAPSHOT_POLL_MS, true);

  const change = async (action: () => Promise<unknown>, sound = false) => {
    setMessage(null);
    try {
      await action();
    } catch (err) {
      if (alive.current) setMessage({ text: errorText(err), from: sound ? 'sound' : 'change', ownRead: true });
    }
    refresh();
  };
  const has = useSettingsPages();

  const wifi = radioView(snapshot, 'wifi');
  const bt = radioView(snapshot, 'bluetooth');
  const net = snapshot?.network;
  const shownPage = page && snapshot ? page : null;

  if (shownPage && snapshot) {
    const back = () => setPage(null);
    const pages: Record<PageId, ReactNode> = {
      network: <NetworkPage state={snapshot} onChanged={refresh} />,
      bluetooth: <BluetoothPage state={snapshot} onChanged={refresh} />,
      sound: <SoundPage state={snapshot} onChanged={refresh} />,
      energy: <EnergyPage state={snapshot} onChanged={refresh} />,
      display: <DisplayPage state={snapshot} onChanged={refresh} />,
    };
    return (
      <AnimatePresence mode="wait">
        <motion.div key={shownPage} initial={{ opacity: 0, x: 14 }} animate={{ opacity: 1, x: 0 }} exit={{ opacity: 0, x: -14 }}
          transition={{ duration: 0.16 }} style={{ display: 'flex', flexDirection: 'column', gap: 8, height: '100%', padding: 14, boxSizing: 'border-box' }}>
          <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
            <button type="button" aria-label="Back to controls" onClick={back} className="detail-back"
              style={{ width: 28, height: 28, borderRadius: 14, display: 'grid', placeItems: 'center', background: 'rgba(255,255,255,0.1)', color: '#fff' }}>
              <span style={{ display: 'inline-flex', transform: 'rotate(180deg)' }}><Icon name="chevron" size={15} /></span>
            </button>
            <span style={{ fontSize: 14, fontWeight: 600, color: '#fff' }}>{PAGE_TITLES[shownPage]}</span>
          </div>
          <div style={{ flex: 1, minHeight: 0 }}>{pages[shownPage]}</div>
        </motion.div>
      </AnimatePresence>
    );
  }

  const sound = snapshot?.volume ?? null;
  const muted = sound?.muted ?? false;
  const sliderValue = sound ? (volume ?? 0) : 0;
  return (
    // No padding above and below: the tab is just tall enough for the five rows.
    <div className="panel-scroll" style={{ display: 'grid', gridTemplateColumns: 'repeat(6, 1fr)', gap: 10, padding: '2px 14px', overflowY: 'auto', height: '100%', boxSizing: 'border-box', alignContent: 'start' }}>
      <QuickTile
        icon={net?.kind === 'wifi' || (net?.kind === 'none' && wifi !== 'missing') ? 'wifi' : 'ethernet'}
        title={net ? networkTitle(net) : 'Network'}
        subtitle={net ? networkSubtitle(net) : 'Checking…'}
        on={!!net && net.kind !== 'none'}
        span={2}
        onClick={() =>
          wifi === 'on' || wifi === 'off'
            ? change(() => invoke('radio_set', { name: 'wifi', on: wifi === 'off' }))
            : setPage('network')
        }
        trailing={<DetailChevron label="Network details" onClick={() => setPage('network')} />}
      />
      <QuickTile
        icon="bluetooth"
        title="Bluetooth"
        subtitle={{ missing: NOT_AVAILABLE, unavailable: NOT_AVAILABLE, disabled: 'Disabled', on: 'On', off: 'Off' }[bt]}
        on={bt === 'on'}
        span={2}
        onClick={() =>
          bt === 'on' || bt === 'off' ? change(() => invoke('radio_set', { name: 'bluetooth', on: bt === 'off' })) : setPage('bluetooth')
        }
        trailing={<DetailChevron label="Bluetooth devices" onClick={() => setPage('bluetooth')} />}
      />
      <QuickTile
        icon="airplane"
        title="Airplane mode"
        subtitle={switchText(snapshot?.airplane)}
        on={snapshot?.airplane === true}
        span={2}
        disabled={snapshot?.airplane == null}
        onClick={() => change(() => invoke('airplane_set', { on: !snapshot?.airplane }))}
      />
      <QuickTile
        icon="leaf"
        title="Energy saver"
        subtitle={energyTileText(snapshot)}
        on={snapshot?.energy_saver === true}
        span={3}
        onClick={() => setPage('energy')}
        trailing={<DetailChevron label="Energy and power plans" onClick={() => setPage('energy')} />}
      />
      <QuickTile
        icon="contrast"
        title="Dark mode"
        subtitle={switchText(snapshot?.dark)}
        on={snapshot?.dark === true}
        span={3}
        disabled={snapshot?.dark == null}
        onClick={() => change(() => invoke('dark_set', { dark: !snapshot?.dark }))}
      />
      <div style={{ gridColumn: '1 / -1', display: 'flex', gap: 8, alignItems: 'center' }}>
        <div style={{ flex: 1, minWidth: 0 }}>
          <LevelSlider
            value={sliderValue}
            label="Volume"
            disabled={!sound}
            onChange={(v) => {
              dragging.current = true;
              setVolume(v);
            }}
            onCommit={(v) => {
              dragging.current = false;
              setVolume(v);
              void change(() => invoke('volume_set', { volume: v }), true);
            }}
            right={sound ? `${Math.round(sliderValue * 100)}%` : snapshot ? NOT_AVAILABLE : '…'}
          >
            <Icon name={muted || sliderValue === 0 ? 'speakerOff' : 'speaker'} size={18} />
            <span style={{ fontSize: 12, fontWeight: 500, maxWidth: 260, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
              {sound?.device ?? ''}
            </span>
          </LevelSlider>
        </div>
        <button type="button" aria-label={muted ? 'Unmute' : 'Mute'} disabled={!sound}
          onClick={() => change(() => invoke('mute_set', { muted: !muted }), true)}
          style={{ width: 46, height: 46, borderRadius: 18, display: 'grid', placeItems: 'center', color: '#fff',
            background: muted ? '#ff453a' : 'rgba(255,255,255,0.12)', opacity: sound ? 1 : 0.4 }}>
          <Icon name={muted ? 'speakerOff' : 'speaker'} size={18} />
        </button>
        <button type="button" aria-label="Sound output and app volumes" onClick={() => setPage('sound')}
          style={{ height: 46, borderRadius: 18, padding: '0 14px', display: 'flex', gap: 6, alignItems: 'center', color: '#fff',
            background: 'rgba(255,255,255,0.12)', fontSize: 12, fontWeight: 600 }}>
          <Icon name="sliders" size={16} />
          Output &amp; mixer
        </button>
      </div>
      <div style={{ gridColumn: '1 / -1' }}>
        <MediaCard />
      </div>
      {/* One line: a wrapped second row would not fit the tab. The failure line takes the free middle
          of it, so that it is seen without scrolling whatever failed. */}
      <div style={{ gridColumn: '1 / -1', display: 'flex', flexWrap: 'nowrap', gap: 6, whiteSpace: 'nowrap', alignItems: 'center' }}>
        <PillButton onClick={() => setPage('display')}>
          <Icon name="display" size={14} /> Display · {snapshot ? modeLabel(snapshot.display.mode) : '…'}
        </PillButton>
        {has('cast') && (
          <PillButton onClick={() => change(() => invoke('open_settings', { page: 'cast' }))}>
            <Icon name="cast" size={14} /> Cast
          </PillButton>
        )}
        <span style={{ flex: 1, minWidth: 0, textAlign: 'right', fontSize: 11, color: '#ff6961', overflow: 'hidden', textOverflow: 'ellipsis' }}>
          {message && <span role="alert" title={message.text}>{message.text}</span>}
        </span>
        {has('control_panel') && (
          <PillButton tone="ghost" onClick={() => change(() => invoke('open_settings', { page: 'control_panel' }))}>
            <Icon name="apps" size={14} /> {linuxLabel('Control Panel')}
          </PillButton>
        )}
        {has('home') && (
          <PillButton onClick={() => change(() => invoke('open_settings', { page: 'home' }))}>
            <Icon name="gear" size={14} /> {linuxLabel('Windows Settings')}
          </PillButton>
        )}
      </div>
    </div>
  );
}
