import { describe, expect, it } from 'vitest';
import type { ClipRecord } from '../../lib/commands';
import { ageLabel, FirstInCache, groupClips, groupLabel, nextFilter, sizeText } from './clipModel';

const clip = (over: Partial<ClipRecord> = {}): ClipRecord => ({
  id: 1,
  created_utc: 0,
  pinned: false,
  kind: 'text',
  preview: 'x',
  text: 'x',
  truncated: false,
  chars: 1,
  words: 1,
  lines: 1,
  ...over,
});

describe('clipboard model', () => {
  it.each([
    [30, 'now'],
    [44, 'now'],
    [50, '1m'],
    [90 * 60, '2h'],
    [23 * 3600 + 40 * 60, '1d'],
    [-20, 'now'],
  ])('an item %i s old reads %s', (age, label) => {
    const now = 1_800_000_000_000;
    expect(ageLabel(now / 1000 - age, now)).toBe(label);
  });

  it('groups by local calendar day, pinned items apart', () => {
    const now = new Date(2026, 5, 15, 1, 0).getTime();
    const at = (d: Date) => d.getTime() / 1000;
    expect(groupLabel({ pinned: false, created_utc: at(new Date(2026, 5, 14, 23, 0)) }, now)).toBe('Yesterday');
    expect(groupLabel({ pinned: false, created_utc: at(new Date(2026, 5, 15, 0, 30)) }, now)).toBe('Today');
    expect(groupLabel({ pinned: false, created_utc: at(new Date(2026, 5, 9, 12, 0)) }, now)).toBe('This week');
    expect(groupLabel({ pinned: false, created_utc: at(new Date(2026, 5, 8, 12, 0)) }, now)).toBe('Earlier');
    expect(groupLabel({ pinned: true, created_utc: at(new Date(2026, 4, 1)) }, now)).toBe('Pinned');

    const today = at(new Date(2026, 5, 15, 0, 10));
    const groups = groupClips(
      [clip({ id: 1, pinned: true }), clip({ id: 2, created_utc: today }), clip({ id: 3, created_utc: today })],
      now,
    );
    expect(groups.map((g) => [g.label, g.items.map((i) => i.id)])).toEqual([
      ['Pinned', [1]],
      ['Today', [2, 3]],
    ]);
  });

  it('words sizes in the singular only where it is exactly one', () => {
    expect(sizeText(clip())).toBe('1 characters · 1 words · 1 line');
    expect(sizeText(clip({ chars: 12, words: 3, lines: 2 }))).toBe('12 characters · 3 words · 2 lines');
    expect(sizeText(clip({ kind: 'files', file_count: 1 }))).toBe('1 item');
    expect(sizeText(clip({ kind: 'files', file_count: 4 }))).toBe('4 items');
    expect(sizeText(clip({ kind: 'image', image_width: 640, image_height: 400, image_bytes: null }))).toBe('640 × 400 · 0 B');
  });

  it('cycles the filters and wraps from files to all', () => {
    expect(nextFilter('all')).toBe('text');
    expect(nextFilter('code')).toBe('files');
    expect(nextFilter('files')).toBe('all');
  });

  it('drops the entry added first when full, even if it was just read', () => {
    const cache = new FirstInCache<string>(200);
    for (let id = 1; id <= 200; id++) cache.set(id, `u${id}`);
    expect(cache.get(1)).toBe('u1');
    cache.set(201, 'u201');
    expect(cache.has(1)).toBe(false);
    expect(cache.has(2)).toBe(true);
    expect(cache.get(201)).toBe('u201');
  });
});
