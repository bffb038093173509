import { useEffect, useRef, useState, type ReactNode } from 'react';
import { CardHeader, Icon, MeterBar, PanelCard, PillButton, ProgressRing } from '../../components';
import { invoke, type SpeedResult, type SystemStats } from '../../lib/commands';
import { useVisibleInterval } from '../../lib/usePageVisible';
import { formatBytes, formatMbps, formatRate, formatUptime } from '../../lib/format';
import { drawnPercent, firstDisk, ramFigures, testedAt, topAppBars } from './statsModel';
import './stats.css';

export const STATS_POLL_MS = 1500;

const num = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** Polls the system sample every 1.5 s while shown; calls never overlap, late answers are dropped. */
function useStats(): { stats: SystemStats | null; failed: boolean } {
  const [stats, setStats] = useState<SystemStats | null>(null);
  const [failed, setFailed] = useState(false);
  const poll = useRef<() => void>(() => {});
  useEffect(() => {
    let alive = true;
    let busy = false;
    const tick = () => {
      if (busy) return;
      busy = true;
      invoke('get_stats').then(
        (s) => {
          busy = false;
          if (!alive) return;
          setStats(s);
          setFailed(false);
        },
        () => {
          busy = false;
          if (alive) setFailed(true);
        },
      );
    };
    tick();
    poll.current = tick;
    return () => {
      alive = false;
      poll.current = () => {};
    };
  }, []);
  useVisibleInterval(() => poll.current(), STATS_POLL_MS, true);
  return { stats, failed };
}

function RingCard({ children }: { children: ReactNode }) {
  return (
    <PanelCard className="stats-card stats-card--ring">
      <div className="stats-ring-column">{children}</div>
    </PanelCard>
  );
}

export function StatsView() {
  const { stats, failed } = useStats();
  if (!stats) {
    return <div className="stats-view__waiting">{failed ? 'Stats are unavailable.' : 'Reading system stats…'}</div>;
  }
  const ram = ramFigures(stats);
  const disk = firstDisk(stats.disks);
  const apps = topAppBars(stats.top_apps);
  const gpuMissing = stats.gpu_percent === null || stats.gpu_percent === undefined;
  return (
    <div className="stats-view">
      <RingCard>
        <ProgressRing value={drawnPercent(num(stats.cpu_percent))} size={72} stroke={7} color="#0a84ff" label="CPU" />
        <div className="stats-ring-title">CPU</div>
        <div className="stats-note stats-note--line" title={stats.cpu_name}>
          {stats.cpu_name || 'Processor'}
        </div>
        <div className="stats-note">{stats.process_count} processes</div>
      </RingCard>
      <RingCard>
        <ProgressRing
          value={drawnPercent(num(stats.gpu_percent))}
          size={72}
          stroke={7}
          color="#bf5af2"
          label="GPU"
          unavailable={gpuMissing}
        />
        <div className="stats-ring-title">GPU</div>
        <div className="stats-note">{gpuMissing ? 'No counter available' : 'Busiest engine'}</div>
      </RingCard>
      <RingCard>
        <ProgressRing value={drawnPercent(ram.percent)} size={72} stroke={7} color="#30d158" label="RAM" />
        <div className="stats-ring-title">RAM</div>
        <div className="stats-note">
          {formatBytes(ram.used)} of {formatBytes(ram.total)}
        </div>
        <div className="stats-note">{formatBytes(ram.free)} free</div>
      </RingCard>
      <PanelCard className="stats-card">
        <CardHeader>Top apps · RAM</CardHeader>
        <ul className="stats-apps">
          {apps.map((a, i) => (
            <li key={`${i}-${a.name}`} className="stats-app">
              <div className="stats-app__line">
                <span className="stats-app__name">{a.name}</span>
                <span className="stats-app__amount">{formatBytes(a.memory_bytes)}</span>
              </div>
              <MeterBar value={drawnPercent(a.percent)} color={a.colour} />
            </li>
          ))}
        </ul>
      </PanelCard>
      <PanelCard className="stats-card">
        <CardHeader>{`Disk ${disk?.mount ?? ''}`}</CardHeader>
        {disk ? (
          <>
            <div className="stats-disk">
              <span className="stats-disk__used">{formatBytes(disk.used)}</span>
              <span className="stats-disk__total"> / {formatBytes(disk.total)}</span>
            </div>
            <MeterBar value={drawnPercent(disk.percent)} color="#ff9f0a" />
          </>
        ) : (
          <div className="stats-none">No disks</div>
        )}
      </PanelCard>
      <PanelCard className="stats-card">
        <CardHeader>Network</CardHeader>
        <div className="stats-rates">
          <div className="stats-rate" aria-label="Download rate">
            <span style={{ color: '#30d158' }}>
              <Icon name="download" size={12} />
            </span>
            {formatRate(num(stats.download_bytes_per_sec))}
          </div>
          <div className="stats-rate" aria-label="Upload rate">
            <span style={{ color: '#0a84ff' }}>
              <Icon name="upload" size={12} />
            </span>
            {formatRate(num(stats.upload_bytes_per_sec))}
          </div>
        </div>
      </PanelCard>
      <PanelCard className="stats-card">
        <CardHeader>Up for</CardHeader>
        <div className="stats-uptime">{formatUptime(stats.uptime_secs)}</div>
      </PanelCard>
      <SpeedTestCard />
    </div>
  );
}

/** The last internet speed test, and a new one on request. */
export function SpeedTestCard() {
  const [result, setResult] = useState<SpeedResult | null>(null);
  const [testing, setTesting] = useState(false);
  const [error, setError] = useState(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    invoke('speed_last').then(
      (r) => {
        if (alive.current && r) setResult(r);
      },
      () => undefined,
    );
    return () => {
      alive.current = false;
    };
  }, []);

  const run = () => {
    setTesting(true);
    setError(false);
    invoke('speed_run').then(
      (r) => {
        if (!alive.current) return;
        setResult(r);
        setTesting(false);
      },
      () => {
        if (!alive.current) return;
        setError(true);
        setTesting(false);
      },
    );
  };

  const value = (v: number | null | undefined) => (result ? formatMbps(num(v)) : '--');
  return (
    <PanelCard className="stats-card speed-card">
      <CardHeader right={result ? <span className="speed-card__when">{testedAt(result.tested_utc)}</span> : undefined}>
        Internet speed
      </CardHeader>
      <div className="speed-card__row">
        {(
          [
            ['Down', 'download', result?.download_mbps],
            ['Up', 'upload', result?.upload_mbps],
          ] as const
        ).map(([label, glyph, v]) => (
          <div key={label} className="speed-card__block">
            <div className="speed-card__label">
              <Icon name={glyph} size={11} />
              {label}
            </div>
            <div className="speed-card__value">
              <span className="speed-card__number">{value(v)}</span>
              <span className="speed-card__unit">Mbps</span>
            </div>
          </div>
        ))}
      </div>
      <PillButton
        tone="accent"
        className="speed-card__run"
        disabled={testing}
        title="Downloads and uploads test data using Cloudflare"
        onClick={run}
      >
        {testing ? 'Testing…' : 'Run speed test'}
      </PillButton>
      {error && <div className="speed-card__error">Could not reach the test server.</div>}
    </PanelCard>
  );
}
