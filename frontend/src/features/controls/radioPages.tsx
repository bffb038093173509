// The Network and Bluetooth detail pages.
import { useEffect, useRef, useState } from 'react';
import { ControlRow, Icon, InlineNote, PanelCard, PillButton, SectionLabel, SignalBars, Spinner, ToggleSwitch } from '../../components';
import { errorText } from '../../lib/bridge';
import { invoke, type BluetoothDevice, type ControlsSnapshot } from '../../lib/commands';
import { linuxLabel } from '../../lib/linuxWords';
import { useSameReading } from './sameReading';
import { useActionRunner } from '../../lib/useActionRunner';
import { usePoller } from '../../lib/usePoller';
import { networkSubtitle, networkTitle, NOT_AVAILABLE, radioView } from './controlsModel';

interface PageProps {
  state: ControlsSnapshot;
  onChanged: () => void;
}

const listCard = { display: 'flex', flexDirection: 'column', gap: 6, padding: 6, overflowY: 'auto', minHeight: 0, flex: 1 } as const;

export const validWifiPassword = (p: string) => p.length >= 8 && p.length <= 63;

// What the first attempt of a secured network answers when the system knows no password for it:
// the cue to ask for one, not a failure.
const PASSWORD_NEEDED = 'this network needs a password';

interface PasswordRowProps {
  ssid: string;
  busy: boolean;
  error: string | null;
  onJoin: (p: string) => void;
  onClose: () => void;
}

function WifiPasswordRow({ ssid, busy, error, onJoin, onClose }: PasswordRowProps) {
  const [text, setText] = useState('');
  const [shown, setShown] = useState(false);
  const row = useRef<HTMLDivElement>(null);
  // The row opens at the foot of a long list, and grows by its failure line: keep all of it in view.
  useEffect(() => {
    const frame = requestAnimationFrame(() => row.current?.scrollIntoView?.({ block: 'nearest' }));
    return () => cancelAnimationFrame(frame);
  }, [error]);
  const ok = !busy && validWifiPassword(text);
  const join = () => {
    if (!ok) return;
    const p = text;
    setText('');
    onJoin(p);
  };
  return (
    <div ref={row} style={{ margin: '0 4px 4px', display: 'flex', flexDirection: 'column', gap: 6, padding: 8, borderRadius: 14, background: 'rgba(255,255,255,0.06)' }}>
      <div style={{ display: 'flex', gap: 8 }}>
        <input autoFocus name="brimvale-wifi-password" autoComplete="off" spellCheck={false} type={shown ? 'text' : 'password'}
          placeholder={`Password for ${ssid}`} value={text} onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') join();
            if (e.key === 'Escape') onClose();
          }}
          style={{ flex: 1, borderRadius: 10, background: 'rgba(0,0,0,0.4)', padding: '6px 10px', fontSize: 12.5, color: '#fff', border: 'none' }} />
        <PillButton tone="ghost" onClick={() => setShown(!shown)}>{shown ? 'Hide' : 'Show'}</PillButton>
        <PillButton tone="accent" disabled={!ok} onClick={join}>{busy ? <Spinner /> : 'Join'}</PillButton>
      </div>
      {error && <InlineNote tone="error">{error}</InlineNote>}
    </div>
  );
}

export function NetworkPage({ state, onChanged }: PageProps) {
  const radio = radioView(state, 'wifi');
  const scan = usePoller(() => invoke('wifi_scan'), radio === 'on' ? 15000 : 0);
  useSameReading(scan.error ? false : scan.data ? true : null, radio !== 'unavailable', onChanged);
  const [open, setOpen] = useState<string | null>(null);
  const runner = useActionRunner(() => {
    onChanged();
    scan.refresh();
  });
  const first = useRef(true);
  const wasOn = useRef(radio === 'on');
  useEffect(() => {
    // A change of the radio between on and anything else rescans; the interval covers "on".
    if (first.current) {
      first.current = false;
      return;
    }
    if ((radio === 'on') !== wasOn.current) {
      wasOn.current = radio === 'on';
      if (radio !== 'on') scan.refresh();
    }
  }, [radio, scan]);
  // Without NetworkManager nothing is known of the adapter: the scan's "no adapter" means no more.
  const unavailable = radio === 'unavailable';
  const noAdapter = !unavailable && (scan.data?.adapter === false || radio === 'missing');
  const net = state.network;
  const connect = (ssid: string, password: string | null) =>
    runner.run(async () => {
      try {
        await invoke('wifi_connect', { ssid, password });
      } catch (err) {
        if (password === null && errorText(err) === PASSWORD_NEEDED) {
          setOpen(ssid);
          return;
        }
        throw err;
      }
      setOpen(null);
    });
  const rowOpen = radio === 'on' && !noAdapter && !!scan.data?.networks.some((n) => n.ssid === open && !n.connected);
  // A failed change goes with the next rescan the person asks for that succeeds.
  const scanAgain = () => {
    void scan.refresh().then((ok) => ok && runner.setError(null));
  };
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 8, height: '100%' }}>
      <PanelCard padded={false} style={{ padding: 6 }}>
        <ControlRow icon={net.kind === 'wifi' ? 'wifi' : net.kind === 'none' ? 'x' : 'ethernet'} active={net.kind !== 'none'}
          title={networkTitle(net)} subtitle={networkSubtitle(net)}
          trailing={net.kind === 'wifi' ? (
            <PillButton tone="ghost" disabled={runner.busy} onClick={() => runner.run(() => invoke('wifi_disconnect'))}>Disconnect</PillButton>
          ) : undefined} />
      </PanelCard>
      <PanelCard padded={false} style={listCard}>
        <ControlRow icon="wifi" active={radio === 'on'} title="Wi-Fi"
          subtitle={unavailable ? NOT_AVAILABLE : noAdapter ? linuxLabel('This PC has no Wi-Fi adapter') : radio === 'disabled' ? 'Turned off by the adapter or a hardware switch' : radio === 'on' ? 'On' : 'Off'}
          trailing={!unavailable && !noAdapter && radio !== 'disabled' ? (
            <ToggleSwitch label="Wi-Fi" checked={radio === 'on'} disabled={runner.busy}
              onChange={(on) => runner.run(() => invoke('radio_set', { name: 'wifi', on }))} />
          ) : undefined} />
        {radio === 'on' && !noAdapter && (
          <>
            <SectionLabel right={
              <button type="button" aria-label="Scan again" onClick={scanAgain} style={{ color: 'rgba(255,255,255,0.45)' }}>
                {scan.loading ? <Spinner /> : <Icon name="restart" size={13} />}
              </button>
            }>Networks</SectionLabel>
            {!scan.loading && scan.data?.networks.length === 0 && <InlineNote>No networks found nearby.</InlineNote>}
            {scan.data?.networks.map((n) => (
              <div key={n.ssid}>
                <ControlRow icon="wifi" title={n.ssid} active={n.connected} disabled={runner.busy}
                  subtitle={n.connected ? 'Connected' : n.secured ? 'Secured' : 'Open'}
                  trailing={
                    <span style={{ display: 'inline-flex', gap: 8, alignItems: 'center', color: 'rgba(255,255,255,0.6)' }}>
                      {n.secured && <Icon name="lock" size={12} />}
                      <SignalBars bars={n.bars} />
                      {n.connected && <span style={{ color: '#30d158', display: 'inline-flex' }}><Icon name="check" size={14} /></span>}
                    </span>
                  }
                  onClick={() => {
                    if (n.connected) return;
                    if (n.secured) setOpen(n.ssid);
                    void connect(n.ssid, null);
                  }} />
                {open === n.ssid && !n.connected && (
                  <WifiPasswordRow ssid={n.ssid} busy={runner.busy} error={runner.error} onClose={() => {
                    setOpen(null);
                    runner.setError(null);
                  }} onJoin={(p) => void connect(n.ssid, p)} />
                )}
              </div>
            ))}
            {scan.error && <InlineNote tone="error">{scan.error}</InlineNote>}
          </>
        )}
      </PanelCard>
      {runner.error && !rowOpen && <InlineNote tone="error">{runner.error}</InlineNote>}
    </div>
  );
}

export function BluetoothPage({ state, onChanged }: PageProps) {
  const radio = radioView(state, 'bluetooth');
  const paired = usePoller(() => invoke('bluetooth_devices', { discover: false }), 6000);
  // The device list failing is BlueZ gone: the radio's state on the tiles' side goes with it.
  useSameReading(paired.error ? false : paired.data ? true : null, radio !== 'unavailable', onChanged);
  const [found, setFound] = useState<BluetoothDevice[] | null>(null);
  const [searching, setSearching] = useState(false);
  const [asking, setAsking] = useState<string | null>(null);
  const runner = useActionRunner(() => {
    onChanged();
    paired.refresh();
  });
  const search = () => {
    setSearching(true);
    invoke('bluetooth_devices', { discover: true }).then(
      (list) => setFound(list),
      (err) => runner.setError(errorText(err)),
    ).finally(() => setSearching(false));
  };
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 8, height: '100%' }}>
      <PanelCard padded={false} style={{ padding: 6 }}>
        <ControlRow icon="bluetooth" active={radio === 'on'} title="Bluetooth"
          subtitle={{ missing: 'No Bluetooth radio found', unavailable: NOT_AVAILABLE, disabled: 'Turned off by the adapter', on: 'On, visible to paired devices', off: 'Off' }[radio]}
          trailing={radio === 'on' || radio === 'off' ? (
            <ToggleSwitch label="Bluetooth" checked={radio === 'on'} disabled={runner.busy}
              onChange={(on) => runner.run(() => invoke('radio_set', { name: 'bluetooth', on }))} />
          ) : undefined} />
      </PanelCard>
      <PanelCard padded={false} style={listCard}>
        <SectionLabel>My devices</SectionLabel>
        {paired.data?.length === 0 && radio !== 'unavailable' && <InlineNote>No paired devices yet.</InlineNote>}
        {paired.data?.map((d) => (
          <ControlRow key={d.id} icon="bluetooth" active={radio === 'on' && d.connected} title={d.name}
            subtitle={radio === 'on' ? (d.connected ? 'Connected' : 'Not connected') : 'Paired'}
            trailing={asking === d.id ? (
              <span style={{ display: 'inline-flex', gap: 6 }}>
                <PillButton tone="danger" disabled={runner.busy}
                  onClick={() => runner.run(async () => {
                    await invoke('bluetooth_unpair', { id: d.id });
                    setAsking(null);
                  })}>Remove</PillButton>
                <PillButton tone="ghost" onClick={() => setAsking(null)}>Keep</PillButton>
              </span>
            ) : (
              <PillButton tone="ghost" onClick={() => setAsking(d.id)}>Forget…</PillButton>
            )} />
        ))}
        {/* Nothing nearby to look for where the switch above cannot turn the radio on. */}
        {(radio === 'on' || radio === 'off') && (
          <SectionLabel right={radio === 'on' ? (
            <PillButton disabled={searching} onClick={search}>{searching ? <Spinner /> : found ? 'Search again' : 'Find devices'}</PillButton>
          ) : undefined}>Nearby</SectionLabel>
        )}
        {radio !== 'on' ? (
          radio === 'off' && <InlineNote>Turn on Bluetooth to find new devices.</InlineNote>
        ) : searching ? (
          <InlineNote>Searching for devices in pairing mode…</InlineNote>
        ) : found?.length === 0 ? (
          <InlineNote>Nothing found. Put the device in pairing mode and search again.</InlineNote>
        ) : (
          found?.map((d) => (
            <ControlRow key={d.id} icon="bluetooth" title={d.name} subtitle={d.low_energy ? 'Bluetooth LE' : 'Bluetooth'}
              trailing={
                <PillButton tone="accent" disabled={runner.busy}
                  onClick={() => runner.run(async () => {
                    await invoke('bluetooth_pair', { id: d.id });
                    setFound((list) => list?.filter((x) => x.id !== d.id) ?? null);
                  })}>Pair</PillButton>
              } />
          ))
        )}
      </PanelCard>
      {(runner.error || paired.error) && <InlineNote tone="error">{runner.error || paired.error}</InlineNote>}
    </div>
  );
}
