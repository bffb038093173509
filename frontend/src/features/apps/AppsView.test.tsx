import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppSummary, LauncherView, Snippet } from '../../lib/commands';
import { scriptedBridge, type ScriptedBridge } from '../../testing/scriptedBridge';
import { AppsView, COPIED_MESSAGE } from './AppsView';
import { buildSections, columnCount, iconCache, moveSelection, tileColour } from './appsModel';

const app = (id: string, name: string, over: Partial<AppSummary> = {}): AppSummary => ({
  id,
  name,
  starred: false,
  launches: 0,
  ...over,
});
const snippet = (id: number, name: string, body: string): Snippet => ({ id, name, body, created_utc: 1 });

const search = () => screen.getByRole('textbox', { name: 'Search apps and snippets' });
const selectedKey = () => screen.queryAllByRole('option').find((o) => o.getAttribute('aria-selected') === 'true')?.id;
const key = (k: string, target: Element = search()) => act(async () => void fireEvent.keyDown(target, { key: k }));
const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

let bridge: ScriptedBridge;
let view: LauncherView;
let snippets: Snippet[];

beforeEach(() => {
  vi.useFakeTimers();
  iconCache.clear();
  const notes = app('n1', 'Notes', { starred: true, launches: 2 });
  view = {
    starred: [notes],
    recent: [notes],
    results: [notes, app('c1', 'Calculator'), app('m1', 'Mail'), app('p1', 'Photos')],
    total_apps: 4,
  };
  snippets = [snippet(7, 'Address', '1 Main   Street\nTown')];
  bridge = scriptedBridge()
    .answer('launcher_view', () => view)
    .answer('snippets_list', () => snippets)
    .answer('launcher_icons', ({ ids }: { ids?: unknown }) =>
      Object.fromEntries((ids as string[]).filter((id) => id === 'n1').map((id) => [id, 'data:image/png;base64,AA=='])),
    );
});
describe('appsModel', () => {
  it('colours letter tiles by the name hash', () => {
    expect(tileColour('Zoom')).toBe('#0a84ff');
    expect(tileColour('Calculator')).toBe('#ff375f');
  });

  it('builds sections with unique keys and treats a query of spaces as blank', () => {
    const sections = buildSections(view, snippets, '   ');
    expect(sections.map((s) => s.label)).toEqual(['Pinned', 'Recent', 'All apps', 'Snippets']);
    expect(sections[0].entries[0].key).toBe('starred:app:n1');
    expect(sections[1].entries[0].key).toBe('recent:app:n1');
    expect(sections[3].entries[0].key).toBe('snippets:snippet:7');
    const typed = buildSections({ ...view, starred: [], recent: [] }, snippets, ' STREET ');
    expect(typed.map((s) => s.label)).toEqual(['Apps', 'Snippets']);
    expect(buildSections(view, snippets, 'zzz').map((s) => s.label)).toEqual(['Apps']);
  });

  it('moves by columns on apps, by one on snippets, clamped', () => {
    const apps = Array.from({ length: 10 }, (_, i) => app(`a${i}`, `App ${i}`));
    const entries = buildSections({ starred: [], recent: [], results: apps, total_apps: 10 }, [snippet(1, 's', 'b')], '').flatMap(
      (s) => s.entries,
    );
    expect(moveSelection(entries, 2, 'ArrowDown', 7)).toBe(9);
    expect(moveSelection(entries, 9, 'ArrowDown', 7)).toBe(10);
    expect(moveSelection(entries, 10, 'ArrowDown', 7)).toBe(10);
    expect(moveSelection(entries, 10, 'ArrowUp', 7)).toBe(9);
    expect(moveSelection(entries, 3, 'ArrowUp', 7)).toBe(0);
    expect(moveSelection(entries, 0, 'ArrowLeft', 7)).toBe(0);
    expect(moveSelection(entries, 10, 'ArrowLeft', 7)).toBeNull();
    expect(moveSelection([], -1, 'ArrowDown', 7)).toBeNull();
  });

  it('fits tiles of 82 px, at least three', () => {
    expect(columnCount(582)).toBe(7);
    expect(columnCount(100)).toBe(3);
  });
});

describe('AppsView', () => {
  it('loads 60 ms after mount and after each pause in typing', async () => {
    render(<AppsView onDone={vi.fn()} />);
    expect(search()).toHaveFocus();
    await tick(59);
    expect(bridge.callsOf('launcher_view')).toHaveLength(0);
    await tick(1);
    expect(bridge.callsOf('launcher_view')).toEqual([{ query: '' }]);
    expect(bridge.callsOf('snippets_list')).toHaveLength(1);
    expect(search()).toHaveAttribute('placeholder', 'Search 4 apps and snippets…');
    expect(within(screen.getByRole('group', { name: 'Pinned' })).getAllByRole('option').map((o) => o.id)).toEqual([
      'starred:app:n1',
    ]);
    expect(selectedKey()).toBe('starred:app:n1');
    expect(screen.getByText('1 Main Street Town')).toBeInTheDocument();

    fireEvent.change(search(), { target: { value: 'n' } });
    await tick(30);
    fireEvent.change(search(), { target: { value: 'no' } });
    await tick(60);
    expect(bridge.callsOf('launcher_view')).toEqual([{ query: '' }, { query: 'no' }]);
  });

  it('shows the empty texts', async () => {
    view = { starred: [], recent: [], results: [], total_apps: 0 };
    snippets = [];
    render(<AppsView onDone={vi.fn()} />);
    await tick(60);
    expect(screen.getByText('Looking for your apps…')).toBeInTheDocument();
    fireEvent.change(search(), { target: { value: 'x' } });
    await tick(60);
    expect(screen.getByText('No matches.')).toBeInTheDocument();
  });

  it('launches with Enter and collapses; a failed launch keeps the panel open with its text', async () => {
    const onDone = vi.fn();
    bridge.answer('launcher_launch', () => 'Notes');
    render(<AppsView onDone={onDone} />);
    await tick(60);
    await key('Enter');
    expect(bridge.callsOf('launcher_launch')).toEqual([{ id: 'n1' }]);
    expect(onDone).toHaveBeenCalledTimes(1);

    bridge.fail('launcher_launch', 'could not open the app');
    await key('Enter');
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('status')).toHaveTextContent('could not open the app');
  });

  it('moves by the keys: tiles by columns, a snippet by rows, and the form keeps its keys', async () => {
    // The test page has no width: three columns.
    render(<AppsView onDone={vi.fn()} />);
    await tick(60);
    await key('ArrowRight');
    expect(selectedKey()).toBe('recent:app:n1');
    await key('ArrowDown');
    expect(selectedKey()).toBe('apps:app:m1');
    await key('ArrowDown');
    expect(selectedKey()).toBe('snippets:snippet:7');
    await key('ArrowLeft');
    expect(selectedKey()).toBe('snippets:snippet:7');
    await key('ArrowUp');
    expect(selectedKey()).toBe('apps:app:p1');

    await act(async () => void fireEvent.click(screen.getByRole('button', { name: /Snippet$/ })));
    await key('ArrowDown', screen.getByRole('textbox', { name: 'Snippet name' }));
    await key('Enter', screen.getByRole('textbox', { name: 'Snippet text' }));
    expect(selectedKey()).toBe('apps:app:p1');
    expect(bridge.callsOf('launcher_launch')).toHaveLength(0);
  });

  it('copies a snippet, then collapses 650 ms later', async () => {
    const onDone = vi.fn();
    bridge.answer('snippet_copy', () => null);
    render(<AppsView onDone={onDone} />);
    await tick(60);
    await act(async () => void fireEvent.mouseEnter(document.getElementById('snippets:snippet:7')!));
    expect(screen.getByText(/Copy snippet/)).toBeInTheDocument();
    await key('Enter');
    expect(bridge.callsOf('snippet_copy')).toEqual([{ id: 7 }]);
    expect(screen.getByRole('status')).toHaveTextContent(COPIED_MESSAGE);
    await tick(649);
    expect(onDone).not.toHaveBeenCalled();
    await tick(1);
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('stars with a right-click and loads again', async () => {
    bridge.answer('launcher_star', () => null);
    render(<AppsView onDone={vi.fn()} />);
    await tick(60);
    const mail = document.getElementById('apps:app:m1')!;
    await act(async () => void fireEvent.contextMenu(within(mail).getByTitle('Mail · right-click to pin')));
    expect(bridge.callsOf('launcher_star')).toEqual([{ id: 'm1', starred: true }]);
    expect(screen.getByRole('status')).toHaveTextContent('Pinned Mail');
    expect(bridge.callsOf('launcher_view')).toHaveLength(2);

    await act(async () => void fireEvent.click(screen.getAllByRole('button', { name: 'Unpin Notes' })[0]));
    expect(bridge.callsOf('launcher_star')[1]).toEqual({ id: 'n1', starred: false });
    expect(screen.getByRole('status')).toHaveTextContent('Unpinned Notes');
  });

  it('saves a snippet through the form and shows its refusal inside the form', async () => {
    render(<AppsView onDone={vi.fn()} />);
    await tick(60);
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: /Snippet$/ })));
    const save = screen.getByRole('button', { name: 'Save' });
    expect(save).toBeDisabled();
    fireEvent.change(screen.getByRole('textbox', { name: 'Snippet name' }), { target: { value: '  ' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Snippet text' }), { target: { value: 'hi' } });
    expect(save).toBeDisabled();
    fireEvent.change(screen.getByRole('textbox', { name: 'Snippet name' }), { target: { value: 'Greeting' } });
    bridge.fail('snippets_add', 'could not protect the snippet');
    await act(async () => void fireEvent.click(save));
    expect(within(screen.getByTestId('snippet-form')).getByText('could not protect the snippet')).toBeInTheDocument();

    bridge.answer('snippets_add', () => 8);
    await act(async () => void fireEvent.click(save));
    expect(bridge.callsOf('snippets_add')[1]).toEqual({ name: 'Greeting', body: 'hi' });
    expect(screen.queryByTestId('snippet-form')).toBeNull();
    expect(bridge.callsOf('launcher_view')).toHaveLength(2);

    bridge.fail('snippets_remove', 'no');
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Delete snippet Address' })));
    expect(bridge.callsOf('snippets_remove')).toEqual([{ id: 7 }]);
    expect(bridge.callsOf('launcher_view')).toHaveLength(3);
  });

  it('asks for icons in batches of 24, each app once per page life', async () => {
    const many = Array.from({ length: 60 }, (_, i) => app(`id${i}`, `App ${i}`));
    view = { starred: [], recent: [], results: many, total_apps: 60 };
    const { unmount } = render(<AppsView onDone={vi.fn()} />);
    await tick(60);
    await tick(0);
    expect(bridge.callsOf('launcher_icons').map((a) => (a.ids as string[]).length)).toEqual([24, 24, 12]);
    unmount();
    render(<AppsView onDone={vi.fn()} />);
    await tick(60);
    expect(bridge.callsOf('launcher_icons')).toHaveLength(3);
  });

  it('shows a drawn icon and keeps the letter tile of an app without one', async () => {
    render(<AppsView onDone={vi.fn()} />);
    await tick(60);
    await tick(0);
    const notes = document.getElementById('apps:app:n1')!;
    expect(notes.querySelector('img')).toHaveAttribute('src', 'data:image/png;base64,AA==');
    const calc = within(document.getElementById('apps:app:c1')!).getByTestId('letter-tile');
    expect(calc).toHaveTextContent('C');
    expect(calc).toHaveStyle({ opacity: '1' });
  });
});
