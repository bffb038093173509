import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { meterClip } from '../../components/ProgressRing';
import type { SystemStats } from '../../lib/commands';
import { deferred, scriptedBridge } from '../../testing/scriptedBridge';
import { firstDisk, ramFigures, topAppBars } from './statsModel';
import { StatsView } from './StatsView';

const GB = 1024 ** 3;
const sample = (over: Partial<SystemStats> = {}): SystemStats => ({
  cpu_name: 'Test CPU 3000',
  cpu_percent: 42,
  ram_used_bytes: 4 * GB,
  ram_total_bytes: 16 * GB,
  gpu_percent: 17,
  process_count: 211,
  top_apps: [{ name: 'Firefox', memory_bytes: 2 * GB }],
  disks: [{ mount: 'C:', total_bytes: 100 * GB, available_bytes: 25 * GB }],
  download_bytes_per_sec: 2048,
  upload_bytes_per_sec: 512,
  uptime_secs: 90_061,
  ...over,
});
const flush = () => act(async () => {});

describe('stats figures', () => {
  it('scales the first five apps against the largest of the whole list, colours repeating', () => {
    const apps = [1, 2, 3, 4, 5, 6, 7, 80].map((n, i) => ({ name: `app${i}`, memory_bytes: n }));
    const bars = topAppBars(apps);
    expect(bars.map((b) => b.name)).toEqual(['app0', 'app1', 'app2', 'app3', 'app4']);
    expect(bars.map((b) => b.percent)).toEqual([1.25, 2.5, 3.75, 5, 6.25]);
    expect(topAppBars([{ name: 'x', memory_bytes: 5 }])[0].percent).toBe(100);
    expect(topAppBars([{ name: 'zero', memory_bytes: 0 }])[0].percent).toBe(0);
    expect(topAppBars([])).toEqual([]);
  });
  it('reads memory and the first disk, with nothing to divide by', () => {
    expect(ramFigures({ ram_used_bytes: 5, ram_total_bytes: 0 })).toEqual({ percent: 0, used: 5, total: 0, free: 0 });
    expect(ramFigures({ ram_used_bytes: 1, ram_total_bytes: 4 })).toMatchObject({ percent: 25, free: 3 });
    expect(firstDisk([])).toBeNull();
    expect(firstDisk([{ mount: 'D:', total_bytes: 10, available_bytes: 4 }, { mount: 'E:', total_bytes: 1, available_bytes: 1 }])).toEqual({
      mount: 'D:',
      used: 6,
      total: 10,
      percent: 60,
    });
  });
});

describe('StatsView', () => {
    it('waits, then shows the dashboard; it polls every 1.5 s without overlapping and keeps the numbers on a later failure', async () => {
    vi.useFakeTimers();
    const bridge = scriptedBridge().answer('speed_last', null);
    let call = deferred<SystemStats>();
    bridge.answer('get_stats', () => call.promise);
    render(<StatsView />);
    expect(screen.getByText('Reading system stats…')).toBeInTheDocument();
    // A tick while the first call still runs does nothing.
    await act(async () => vi.advanceTimersByTime(3000));
    expect(bridge.callsOf('get_stats')).toHaveLength(1);
    await act(async () => call.resolve(sample()));
    expect(screen.getByRole('img', { name: 'CPU 42 percent' })).toBeInTheDocument();
    expect(screen.getByText('211 processes')).toBeInTheDocument();
    expect(screen.getByText('Busiest engine')).toBeInTheDocument();
    expect(screen.getByText('4.00 GB of 16.0 GB')).toBeInTheDocument();
    expect(screen.getByText('12.0 GB free')).toBeInTheDocument();
    expect(screen.getByText('Disk C:')).toBeInTheDocument();
    expect(screen.getByText('75.0 GB')).toBeInTheDocument();
    expect(screen.getByText('1d 1h')).toBeInTheDocument();
    expect(screen.getByLabelText('Download rate')).toHaveTextContent('2.00 KB/s');

    call = deferred<SystemStats>();
    await act(async () => vi.advanceTimersByTime(1500));
    expect(bridge.callsOf('get_stats')).toHaveLength(2);
    await act(async () => call.reject('unreadable'));
    expect(screen.getByText('211 processes')).toBeInTheDocument();
  });

  it.each<[Partial<SystemStats>, string[]]>([
    [{ gpu_percent: null }, ['GPU unavailable', 'No counter available']],
    [{ ram_total_bytes: 0, ram_used_bytes: 0 }, ['RAM 0 percent']],
    [{ disks: [], top_apps: [] }, ['Disk', 'No disks', 'Top apps · RAM']],
    [{ cpu_name: '', cpu_percent: null }, ['Processor', 'CPU 0 percent']],
  ])('edge sample %j', async (over, texts) => {
    scriptedBridge().answer('speed_last', null).answer('get_stats', sample(over));
    render(<StatsView />);
    await flush();
    for (const t of texts) expect(screen.queryAllByLabelText(t).length + screen.queryAllByText(t).length, t).toBeGreaterThan(0);
  });

  it('moves a ring or a bar only when the figure it shows changes', async () => {
    vi.useFakeTimers();
    const bridge = scriptedBridge().answer('speed_last', null);
    const apps = (second: number) => [
      { name: 'Firefox', memory_bytes: 2 * GB },
      { name: 'Editor', memory_bytes: second },
    ];
    bridge.answer('get_stats', sample({ cpu_percent: 41.4, ram_used_bytes: 4 * GB, top_apps: apps(GB) }));
    const { container } = render(<StatsView />);
    await flush();
    const drawn = () => ({
      cpu: screen.getByRole('img', { name: /^CPU/ }).querySelector('.progress-ring__arc')!.getAttribute('stroke-dashoffset'),
      ram: screen.getByRole('img', { name: /^RAM/ }).querySelector('.progress-ring__arc')!.getAttribute('stroke-dashoffset'),
      // A bar is drawn by its clip alone: a new width would lay its card out again at every step.
      bars: [...container.querySelectorAll<HTMLElement>('.meter-bar__fill')].map((f) =>
        f.style.width ? `width ${f.style.width}` : f.style.clipPath,
      ),
    });
    const first = drawn();
    expect(first.bars).toEqual([meterClip(100), meterClip(50), meterClip(75)]);
    // The same shown figures: nothing the page would animate changes.
    bridge.answer('get_stats', sample({ cpu_percent: 40.6, ram_used_bytes: 4 * GB + 1e6, top_apps: apps(GB + 1e6) }));
    await act(async () => vi.advanceTimersByTime(1500));
    expect(screen.getByRole('img', { name: 'CPU 41 percent' })).toBeInTheDocument();
    expect(drawn()).toEqual(first);
    bridge.answer('get_stats', sample({ cpu_percent: 43, ram_used_bytes: 8 * GB, top_apps: apps(1.5 * GB) }));
    await act(async () => vi.advanceTimersByTime(1500));
    // The sweeps run their course and end on the new figures.
    await act(async () => vi.advanceTimersByTime(700));
    const moved = drawn();
    expect(moved.cpu).not.toEqual(first.cpu);
    expect(moved.ram).not.toEqual(first.ram);
    expect(moved.bars).toEqual([meterClip(100), meterClip(75), meterClip(75)]);
    vi.useRealTimers();
  });

  it('says the stats are unavailable when the first call fails', async () => {
    scriptedBridge().answer('speed_last', null).fail('get_stats', 'no');
    render(<StatsView />);
    await flush();
    expect(screen.getByText('Stats are unavailable.')).toBeInTheDocument();
  });

  it('shows the last speed test and runs a new one; a failure shows the fixed line and keeps the result', async () => {
    const bridge = scriptedBridge()
      .answer('get_stats', sample())
      .answer('speed_last', { download_mbps: 87.6, upload_mbps: 0.4, tested_utc: 1_765_000_000 });
    const run = deferred<unknown>();
    bridge.answer('speed_run', () => run.promise);
    render(<StatsView />);
    await flush();
    const card = within(screen.getByText('Internet speed').closest('section')!);
    expect(card.getByText('88')).toBeInTheDocument();
    expect(card.getByText('0.4')).toBeInTheDocument();
    fireEvent.click(card.getByRole('button', { name: 'Run speed test' }));
    expect(card.getByRole('button', { name: 'Testing…' })).toBeDisabled();
    await act(async () => run.reject('the speed test service is unreachable'));
    expect(card.getByText('Could not reach the test server.')).toBeInTheDocument();
    expect(card.getByText('88')).toBeInTheDocument();

    bridge.answer('speed_run', { download_mbps: 0, upload_mbps: null, tested_utc: 1_765_000_100 });
    fireEvent.click(card.getByRole('button', { name: 'Run speed test' }));
    expect(card.queryByText('Could not reach the test server.')).toBeNull();
    await flush();
    expect(card.getAllByText('0')).toHaveLength(2);
  });

  it('shows "--" without a stored result, and after a failing read', async () => {
    scriptedBridge().answer('get_stats', sample()).fail('speed_last', 'database is locked');
    render(<StatsView />);
    await flush();
    expect(screen.getAllByText('--')).toHaveLength(2);
  });
});
