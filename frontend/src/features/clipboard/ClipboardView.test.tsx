import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ClipboardStatus, ClipRecord } from '../../lib/commands';
import { PANEL_CLOSING_EVENT } from '../../lib/panelClosing';
import { chooseOption } from '../../testing/listSelect';
import { scriptedBridge, type ScriptedBridge } from '../../testing/scriptedBridge';
import { ClipboardView, COPIED_MESSAGE } from './ClipboardView';
import { previewCache, thumbCache } from './clipModel';

const nowUtc = () => Math.floor(Date.now() / 1000);
const clip = (id: number, over: Partial<ClipRecord> = {}): ClipRecord => ({
  id,
  created_utc: nowUtc() - 10,
  pinned: false,
  kind: 'text',
  preview: `item ${id}`,
  text: `item ${id} full text`,
  truncated: false,
  chars: 16,
  words: 4,
  lines: 1,
  ...over,
});
const status = (over: Partial<ClipboardStatus> = {}): ClipboardStatus => ({
  enabled: true,
  retention_days: 30,
  count: 3,
  image_bytes: 0,
  ...over,
});

const search = () => screen.getByRole('textbox', { name: 'Search clipboard' });
const options = () => screen.queryAllByRole('option');
const selectedId = () => options().find((o) => o.getAttribute('aria-selected') === 'true')?.id;
const key = (k: string, extra: object = {}) => act(async () => void fireEvent.keyDown(search(), { key: k, ...extra }));
const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

let bridge: ScriptedBridge;
let items: ClipRecord[];

function mount(onDone = vi.fn()) {
  render(<ClipboardView onDone={onDone} />);
  return onDone;
}

beforeEach(() => {
  vi.useFakeTimers();
  thumbCache.clear();
  previewCache.clear();
  items = [clip(1, { pinned: true }), clip(2), clip(3, { kind: 'link', preview: 'https://example.com', text: 'https://example.com' })];
  bridge = scriptedBridge()
    .answer('clipboard_list', () => items)
    .answer('clipboard_status', () => status())
    .answer('clipboard_thumb', () => Promise.reject('this item has no picture'));
});
describe('ClipboardView', () => {
  it('loads 100 ms after mount, groups the list and shows a link only as text', async () => {
    mount();
    expect(search()).toHaveFocus();
    expect(search()).toHaveAttribute('placeholder', 'Search…');
    await tick(99);
    expect(bridge.callsOf('clipboard_list')).toHaveLength(0);
    await tick(1);
    expect(bridge.callsOf('clipboard_list')).toEqual([{ query: '', kind: null }]);
    expect(bridge.callsOf('clipboard_status')).toHaveLength(1);

    expect(search()).toHaveAttribute('placeholder', 'Search 3 items…');
    expect(within(screen.getByRole('group', { name: 'Pinned' })).getAllByRole('option').map((o) => o.id)).toEqual(['clip-1']);
    expect(within(screen.getByRole('group', { name: 'Today' })).getAllByRole('option')).toHaveLength(2);
    expect(selectedId()).toBe('clip-1');

    await act(async () => void fireEvent.click(document.getElementById('clip-3')!));
    expect(screen.getByTestId('clip-text')).toHaveTextContent('https://example.com');
    expect(screen.queryByRole('link')).toBeNull();
    expect(screen.getByText('Link')).toBeInTheDocument();
    expect(screen.getByText('16 characters · 4 words · 1 line')).toBeInTheDocument();
  });

  it('waits for a pause in typing, filters by kind with Tab and reloads at once on a change event', async () => {
    mount();
    await tick(100);
    fireEvent.change(search(), { target: { value: 'it' } });
    await tick(50);
    fireEvent.change(search(), { target: { value: 'item' } });
    await tick(100);
    expect(bridge.callsOf('clipboard_list')).toEqual([
      { query: '', kind: null },
      { query: 'item', kind: null },
    ]);

    await key('Tab');
    await tick(100);
    expect(screen.getByRole('tab', { name: 'Text' })).toHaveAttribute('aria-selected', 'true');
    expect(bridge.callsOf('clipboard_list').at(-1)).toEqual({ query: 'item', kind: 'text' });
    for (let i = 0; i < 5; i++) await key('Tab');
    expect(screen.getByRole('tab', { name: 'All' })).toHaveAttribute('aria-selected', 'true');
    expect(search()).toHaveFocus();

    const before = bridge.callsOf('clipboard_list').length;
    await act(async () => bridge.emit('clipboard-changed', null));
    expect(bridge.callsOf('clipboard_list')).toHaveLength(before + 1);
  });

  it('moves with the arrows, copies with Enter, gives the keys back once copied and collapses 650 ms later', async () => {
    let copied: (v: null) => void = () => {};
    bridge.answer('clipboard_copy', () => new Promise<null>((done) => (copied = done)));
    const closing = vi.fn();
    window.addEventListener(PANEL_CLOSING_EVENT, closing);
    const onDone = mount();
    await tick(100);
    await key('ArrowUp');
    expect(selectedId()).toBe('clip-1');
    await key('ArrowDown');
    await key('ArrowDown');
    await key('ArrowDown');
    expect(selectedId()).toBe('clip-3');
    await key('Enter');
    expect(bridge.callsOf('clipboard_copy')).toEqual([{ id: 3 }]);
    // Not before the copy is made: a paste at once would find the clipboard as it was.
    expect(closing).not.toHaveBeenCalled();
    await act(async () => copied(null));
    expect(closing).toHaveBeenCalledTimes(1);
    expect(screen.getByText(COPIED_MESSAGE)).toBeInTheDocument();
    await tick(649);
    expect(onDone).not.toHaveBeenCalled();
    await tick(1);
    expect(onDone).toHaveBeenCalledTimes(1);
    window.removeEventListener(PANEL_CLOSING_EVENT, closing);
  });

  it('left before its close comes, a copy closes the panel at once; left with none, nothing closes', async () => {
    bridge.answer('clipboard_copy', null);
    for (const copies of [true, false]) {
      const onDone = vi.fn();
      const view = render(<ClipboardView onDone={onDone} />);
      await tick(100);
      if (copies) await key('Enter');
      await tick(300);
      view.unmount();
      expect(onDone).toHaveBeenCalledTimes(copies ? 1 : 0);
      await tick(650);
      expect(onDone).toHaveBeenCalledTimes(copies ? 1 : 0);
    }
  });

  it('pins with Ctrl+P and deletes with Delete only while the search is empty', async () => {
    bridge.answer('clipboard_pin', true).answer('clipboard_delete', () => {
      items = items.filter((i) => i.id !== 2);
      return true;
    });
    mount();
    await tick(100);
    await key('ArrowDown');
    await key('P', { ctrlKey: true });
    expect(bridge.callsOf('clipboard_pin')).toEqual([{ id: 2, pinned: true }]);
    expect(bridge.callsOf('clipboard_list')).toHaveLength(2);

    fireEvent.change(search(), { target: { value: 'x' } });
    await key('Delete');
    expect(bridge.callsOf('clipboard_delete')).toHaveLength(0);
    fireEvent.change(search(), { target: { value: '' } });
    await tick(100);

    await key('Delete');
    expect(bridge.callsOf('clipboard_delete')).toEqual([{ id: 2 }]);
    expect(options().map((o) => o.id)).toEqual(['clip-1', 'clip-3']);
    expect(selectedId()).toBe('clip-3');
  });

  it('keeps the list on a failed load and keeps the island open on a failed copy', async () => {
    bridge.fail('clipboard_copy', 'the clipboard is busy');
    const onDone = mount();
    await tick(100);
    bridge.fail('clipboard_status', 'database error');
    await act(async () => bridge.emit('clipboard-changed', null));
    expect(screen.getByText('database error')).toBeInTheDocument();
    expect(options()).toHaveLength(3);

    await act(async () => void fireEvent.doubleClick(document.getElementById('clip-2')!));
    expect(screen.getByText('the clipboard is busy')).toBeInTheDocument();
    await tick(1000);
    expect(onDone).not.toHaveBeenCalled();
  });

  it('applies only the newest of overlapping loads', async () => {
    let release!: (v: ClipRecord[]) => void;
    bridge.answer('clipboard_list', () => new Promise<ClipRecord[]>((r) => (release = r)));
    mount();
    await tick(100);
    const slow = release;
    bridge.answer('clipboard_list', () => [clip(9)]);
    await act(async () => bridge.emit('clipboard-changed', null));
    await act(async () => slow(items));
    expect(options().map((o) => o.id)).toEqual(['clip-9']);
  });

  it.each([
    [status({ enabled: false }), '', 'Clipboard history is paused.'],
    [status(), 'zzz', 'No matches.'],
    [status(), '', 'Nothing copied yet. Copy some text and it will show up here.'],
  ])('says why the list is empty', async (st, query, text) => {
    items = [];
    bridge.answer('clipboard_status', st);
    mount();
    if (query) fireEvent.change(search(), { target: { value: query } });
    await tick(100);
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.getByText('Select an item')).toBeInTheDocument();
  });

  it('claims an empty history only once the history has answered, and asks again after a first list that failed', async () => {
    let fail = true;
    bridge.answer('clipboard_list', () => (fail ? Promise.reject('the history is not open yet') : items));
    mount();
    await tick(100);
    expect(screen.queryByText('Nothing copied yet. Copy some text and it will show up here.')).toBeNull();
    expect(options()).toHaveLength(0);
    fail = false;
    await tick(1000);
    expect(options().map((o) => o.id)).toEqual(['clip-1', 'clip-2', 'clip-3']);
  });

  it('shows picture thumbnails and previews, with the glyph and placeholder when they fail', async () => {
    items = [
      clip(5, { kind: 'image', image_width: 10, image_height: 8, image_bytes: 2048 }),
      clip(6, { kind: 'image' }),
    ];
    bridge
      .answer('clipboard_thumb', (args: { id?: unknown }) => (args.id === 5 ? 'data:image/jpeg;base64,AA==' : Promise.reject('this item has no picture')))
      .fail('clipboard_preview', 'the picture could not be processed');
    mount();
    await tick(100);
    expect(document.querySelector('#clip-5 img')).toHaveAttribute('src', 'data:image/jpeg;base64,AA==');
    expect(document.querySelector('#clip-6 [data-glyph="image"]')).not.toBeNull();
    expect(screen.getByTestId('picture-placeholder')).toBeInTheDocument();
    expect(screen.getByText('10 × 8 · 2.00 KB')).toBeInTheDocument();

    bridge.answer('clipboard_preview', 'data:image/jpeg;base64,BB==');
    await act(async () => bridge.emit('clipboard-changed', null));
    await act(async () => void fireEvent.click(document.getElementById('clip-6')!));
    await act(async () => void fireEvent.click(document.getElementById('clip-5')!));
    expect(screen.getByRole('img', { name: 'Copied picture' })).toHaveAttribute('src', 'data:image/jpeg;base64,BB==');
    expect(bridge.callsOf('clipboard_thumb').filter((a) => a.id === 5)).toHaveLength(1);
  });

  it('clears in two steps from the settings and shows a failing action there', async () => {
    bridge
      .answer('clipboard_clear', 3)
      .fail('clipboard_set_retention', 'retention must be between 1 and 365 days')
      .answer('clipboard_set_enabled', null);
    mount();
    await tick(100);
    const gear = screen.getByRole('button', { name: 'Clipboard settings' });
    await act(async () => void fireEvent.click(gear));
    expect(gear).toHaveAttribute('aria-expanded', 'true');

    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Clear everything' })));
    expect(screen.getByText('Delete all items, including pinned?')).toBeInTheDocument();
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Cancel' })));
    expect(bridge.callsOf('clipboard_clear')).toHaveLength(0);
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Clear everything' })));
    await act(async () => void fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Delete' })));
    expect(bridge.callsOf('clipboard_clear')).toEqual([{ includePinned: true }]);
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Clear history' })));
    await act(async () => void fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Delete' })));
    expect(bridge.callsOf('clipboard_clear').at(-1)).toEqual({ includePinned: false });

    const loads = bridge.callsOf('clipboard_list').length;
    await chooseOption(screen.getByRole('combobox', { name: 'Retention' }), '7 days');
    expect(bridge.callsOf('clipboard_set_retention')).toEqual([{ days: 7 }]);
    expect(screen.getByText('retention must be between 1 and 365 days')).toBeInTheDocument();
    expect(bridge.callsOf('clipboard_list')).toHaveLength(loads + 1);

    await act(async () => void fireEvent.click(screen.getByRole('switch', { name: 'Save clipboard history' })));
    expect(bridge.callsOf('clipboard_set_enabled')).toEqual([{ enabled: false }]);
    expect(screen.queryByText('retention must be between 1 and 365 days')).toBeNull();

    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Close settings' })));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
