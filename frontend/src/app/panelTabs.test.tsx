import { act, render, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { scriptedBridge } from '../testing/scriptedBridge';
import { effectiveScale, largestScale, panelSize, readStoredScale, TABS, type TabId } from './panelTabs';
import { usePanelScale } from './usePanelScale';

describe('panel sizes', () => {
  it.each<[TabId, number, number, number]>([
    ['controls', 760, 390, 1.2],
    ['today', 820, 412, 1.15],
    ['stats', 780, 432, 1.2],
    ['clipboard', 860, 432, 1.05],
    ['apps', 680, 412, 1.35],
    ['wallpaper', 880, 382, 1.05],
    ['voice', 680, 402, 1.35],
    ['power', 680, 190, 1.35],
    ['shortcuts', 820, 424, 1.15],
    ['settings', 780, 480, 1.2],
  ])('%s is %d × %d at scale 1 and grows to %d', (tab, w, h, largest) => {
    expect(panelSize(tab, 1)).toEqual({ width: w, height: h });
    expect(largestScale(tab)).toBe(largest);
  });

  it('keeps the tab order of the tab bar', () => {
    expect(TABS.map((t) => t.label)).toEqual([
      'Controls', 'Today', 'Stats', 'Clipboard', 'Apps', 'Wallpaper', 'Voice', 'Power', 'Shortcuts', 'Settings',
    ]);
  });

  it.each<[TabId, number, number, { width: number; height: number }]>([
    ['today', 1.4, 1.15, { width: 943, height: 474 }],
    ['apps', 1.4, 1.35, { width: 918, height: 556 }],
    ['clipboard', 1.2, 1.05, { width: 903, height: 454 }],
    ['power', 0.5, 0.8, { width: 544, height: 152 }],
    ['voice', 1.0749, 1.05, { width: 714, height: 422 }],
    ['voice', 1.076, 1.1, { width: 748, height: 442 }],
  ])('%s asked for %d shows %d', (tab, v, e, size) => {
    expect(effectiveScale(tab, v)).toBe(e);
    expect(panelSize(tab, e)).toEqual(size);
  });

  it.each<[unknown, number | null]>([
    ['1.4', 1.4],
    ['2', 1.6],
    ['0.1', 0.8],
    ['abc', null],
    ['', null],
    [null, null],
    ['Infinity', null],
  ])('a stored %j reads as %s', (text, want) => {
    expect(readStoredScale(text)).toBe(want);
  });
});

function ScaleProbe({ out }: { out: { scale: number; set: (v: number) => void } }) {
  const [scale, set] = usePanelScale();
  out.scale = scale;
  out.set = set;
  return null;
}

describe('usePanelScale', () => {
  it('reads the stored text and saves a change with two decimals', async () => {
    const bridge = scriptedBridge().answer('settings_get', '1.4').answer('settings_set', null);
    const out = { scale: 0, set: (_: number) => {} };
    render(<ScaleProbe out={out} />);
    expect(out.scale).toBe(1);
    await waitFor(() => expect(out.scale).toBe(1.4));
    act(() => out.set(1.05));
    expect(out.scale).toBe(1.05);
    act(() => out.set(3));
    expect(out.scale).toBe(1.6);
    expect(bridge.callsOf('settings_set')).toEqual([
      { key: 'panel_scale', value: '1.05' },
      { key: 'panel_scale', value: '1.60' },
    ]);
  });

  it('stays at 1 when the read fails or the text is no number', async () => {
    for (const setup of [(b: ReturnType<typeof scriptedBridge>) => b.fail('settings_get', 'no'), (b: ReturnType<typeof scriptedBridge>) => b.answer('settings_get', 'abc')]) {
      const bridge = scriptedBridge();
      setup(bridge);
      const out = { scale: 0, set: (_: number) => {} };
      const view = render(<ScaleProbe out={out} />);
      await waitFor(() => expect(bridge.callsOf('settings_get')).toHaveLength(1));
      await act(async () => {});
      expect(out.scale).toBe(1);
      view.unmount();
    }
  });
});
