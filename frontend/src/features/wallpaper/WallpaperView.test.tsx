import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { WallpaperItem } from '../../lib/commands';
import { deferred, scriptedBridge, type Deferred } from '../../testing/scriptedBridge';
import { loadThumbnails, WallpaperView } from './WallpaperView';

const item = (id: string, current = false): WallpaperItem => ({ id, name: `Pic ${id}`, current });
const flush = () => act(async () => {});
const tile = (name: string) => screen.getByRole('button', { name: `Set ${name} as wallpaper` });

describe('thumbnail workers', () => {
  it('fetch in list order two at a time, skip failures and stop once outdated', async () => {
    const asked: string[] = [];
    const pending = new Map<string, Deferred<string>>();
    const stored: string[] = [];
    let live = true;
    const done = loadThumbnails(
      ['a', 'b', 'c', 'd', 'e'].map((id) => item(id)),
      (id) => {
        asked.push(id);
        const d = deferred<string>();
        pending.set(id, d);
        return d.promise;
      },
      (id) => stored.push(id),
      () => live,
    );
    expect(asked).toEqual(['a', 'b']);
    pending.get('b')!.reject('could not read the image');
    await flush();
    expect(asked).toEqual(['a', 'b', 'c']);
    pending.get('a')!.resolve('data:a');
    await flush();
    expect(asked).toEqual(['a', 'b', 'c', 'd']);
    live = false;
    pending.get('c')!.resolve('data:c');
    pending.get('d')!.resolve('data:d');
    await done;
    expect(asked).toEqual(['a', 'b', 'c', 'd']);
    expect(stored).toEqual(['a']);
  });
});

describe('WallpaperView', () => {
  it('lists the system pictures with the current one marked and applies another', async () => {
    const bridge = scriptedBridge()
      .answer('wallpaper_list', [item('1'), item('2', true)])
      .answer('wallpaper_thumb', ({ id }: { id: string }) => `data:image/jpeg;base64,${id}`)
      .answer('wallpaper_apply', null);
    render(<WallpaperView />);
    expect(screen.getByText('Loading…')).toBeInTheDocument();
    expect(screen.getAllByRole('button', { name: 'Loading wallpaper' })).toHaveLength(4);
    await flush();
    expect(bridge.callsOf('wallpaper_list')).toEqual([{ source: 'system' }]);
    expect(screen.getByText('2 pictures')).toBeInTheDocument();
    expect(tile('Pic 2')).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getAllByTestId('current-badge')).toHaveLength(1);
    expect(bridge.callsOf('wallpaper_thumb')).toEqual([{ id: '1' }, { id: '2' }]);
    expect(tile('Pic 1').querySelector('img')).toHaveAttribute('src', 'data:image/jpeg;base64,1');

    fireEvent.click(tile('Pic 1'));
    await flush();
    expect(bridge.callsOf('wallpaper_apply')).toEqual([{ id: '1' }]);
    expect(tile('Pic 1')).toHaveAttribute('aria-pressed', 'true');
    expect(tile('Pic 2')).toHaveAttribute('aria-pressed', 'false');
    expect(bridge.callsOf('wallpaper_list')).toHaveLength(1);
  });

  it('keeps the mark where it was when applying fails, and shows the text', async () => {
    scriptedBridge()
      .answer('wallpaper_list', [item('1')])
      .answer('wallpaper_thumb', 'data:x')
      .fail('wallpaper_apply', 'could not change the wallpaper');
    render(<WallpaperView />);
    await flush();
    expect(screen.getByText('1 picture')).toBeInTheDocument();
    expect(screen.queryByTestId('current-badge')).toBeNull();
    fireEvent.click(tile('Pic 1'));
    await flush();
    expect(screen.getByText('could not change the wallpaper')).toBeInTheDocument();
    expect(tile('Pic 1')).toHaveAttribute('aria-pressed', 'false');
  });

  it('switching the source drops the old load: late thumbnails and a late failure change nothing', async () => {
    const bridge = scriptedBridge();
    const lists: Record<string, Deferred<WallpaperItem[]>> = { system: deferred(), pictures: deferred() };
    const thumbs: Deferred<string>[] = [];
    bridge.answer('wallpaper_list', ({ source }: { source: string }) => lists[source].promise);
    bridge.answer('wallpaper_thumb', () => {
      const d = deferred<string>();
      thumbs.push(d);
      return d.promise;
    });
    render(<WallpaperView />);
    await act(async () => lists.system.resolve([item('s1'), item('s2'), item('s3')]));
    expect(thumbs).toHaveLength(2);
    fireEvent.click(screen.getByRole('tab', { name: 'My pictures' }));
    expect(screen.getAllByRole('button', { name: 'Loading wallpaper' })).toHaveLength(4);
    await act(async () => thumbs[0].resolve('data:old'));
    expect(thumbs).toHaveLength(2);
    expect(screen.queryByRole('img')).toBeNull();

    // A failure of the old list after switching back and forth changes nothing either.
    await act(async () => lists.pictures.resolve([]));
    expect(screen.getByText('No JPG or PNG pictures found in your Pictures folder.')).toBeInTheDocument();
    expect(screen.getByText('0 pictures')).toBeInTheDocument();
    const late = deferred<WallpaperItem[]>();
    lists.system = late;
    fireEvent.click(screen.getByRole('tab', { name: 'System backgrounds' }));
    lists.pictures = deferred();
    fireEvent.click(screen.getByRole('tab', { name: 'My pictures' }));
    await act(async () => late.reject('could not list the pictures'));
    expect(screen.queryByText('could not list the pictures')).toBeNull();
    expect(screen.getByText('Loading…')).toBeInTheDocument();
  });

  it('shows the empty note of the source and the message when listing fails', async () => {
    scriptedBridge().fail('wallpaper_list', 'could not list the pictures');
    render(<WallpaperView />);
    await flush();
    expect(screen.getByText('No wallpapers found.')).toBeInTheDocument();
    expect(screen.getByText('could not list the pictures')).toBeInTheDocument();
  });
});
