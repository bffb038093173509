import { useEffect, useRef, useState } from 'react';
import { EmptyNote, Icon, SegmentedTabs } from '../../components';
import { errorText } from '../../lib/bridge';
import { invoke, type Source, type WallpaperItem } from '../../lib/commands';
import { linuxLabel } from '../../lib/linuxWords';
import './wallpaper.css';

export const WALLPAPER_SOURCES: ReadonlyArray<{ id: Source; label: string }> = [
  { id: 'system', label: linuxLabel('Windows') },
  { id: 'pictures', label: 'My pictures' },
];
export const THUMB_WORKERS = 2;
const PLACEHOLDERS = 4;

export const emptyText = (source: Source) =>
  source === 'pictures' ? 'No JPG or PNG pictures found in your Pictures folder.' : 'No wallpapers found.';
export const countText = (n: number) => (n === 1 ? '1 picture' : `${n} pictures`);

/**
 * Fetches the thumbnails of `list` in order, `workers` at a time over one shared cursor; stops
 * taking entries, and drops answers, once `current()` is false. A failing entry is skipped.
 */
export async function loadThumbnails(
  list: readonly WallpaperItem[],
  fetch: (id: string) => Promise<string>,
  store: (id: string, url: string) => void,
  current: () => boolean,
  workers = THUMB_WORKERS,
): Promise<void> {
  let cursor = 0;
  const worker = async () => {
    while (current() && cursor < list.length) {
      const entry = list[cursor++];
      try {
        const url = await fetch(entry.id);
        if (current()) store(entry.id, url);
      } catch {
        // A picture that cannot be previewed keeps its placeholder.
      }
    }
  };
  await Promise.all(Array.from({ length: workers }, worker));
}

/** Pictures of one source as tiles; a click makes one the desktop background. */
export function WallpaperView() {
  const [source, setSource] = useState<Source>('system');
  const [list, setList] = useState<WallpaperItem[] | null>(null);
  const [thumbs, setThumbs] = useState<Record<string, string>>({});
  const [currentId, setCurrentId] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const generation = useRef(0);

  useEffect(() => {
    const mine = ++generation.current;
    const live = () => generation.current === mine;
    setList(null);
    setThumbs({});
    setMessage(null);
    invoke('wallpaper_list', { source }).then(
      (entries) => {
        if (!live()) return;
        setList(entries);
        setCurrentId(entries.find((e) => e.current)?.id ?? null);
        void loadThumbnails(
          entries,
          (id) => invoke('wallpaper_thumb', { id }),
          (id, url) => setThumbs((t) => ({ ...t, [id]: url })),
          live,
        );
      },
      (err) => {
        if (!live()) return;
        setMessage(errorText(err));
        setList([]);
      },
    );
    return () => {
      // Leaving the panel or switching the source outdates everything still running.
      if (live()) generation.current += 1;
    };
  }, [source]);

  const apply = (id: string) => {
    setMessage(null);
    const mine = generation.current;
    invoke('wallpaper_apply', { id }).then(
      () => {
        if (generation.current === mine) setCurrentId(id);
      },
      (err) => {
        if (generation.current === mine) setMessage(errorText(err));
      },
    );
  };

  return (
    <div className="wallpaper-view">
      <div className="wallpaper-view__top">
        <SegmentedTabs items={WALLPAPER_SOURCES} value={source} onChange={setSource} layoutId="wall-source" size="sm" />
        <span className="wallpaper-view__count">{list === null ? 'Loading…' : countText(list.length)}</span>
      </div>
      {list !== null && list.length === 0 ? (
        <EmptyNote>{emptyText(source)}</EmptyNote>
      ) : (
        <div className="wallpaper-strip panel-scroll">
          {list === null
            ? Array.from({ length: PLACEHOLDERS }, (_, i) => (
                <button key={i} type="button" className="wallpaper-tile" disabled aria-label="Loading wallpaper">
                  <span className="wallpaper-tile__pulse" />
                </button>
              ))
            : list.map((entry) => {
                const isCurrent = entry.id === currentId;
                const thumb = thumbs[entry.id];
                return (
                  <button
                    key={entry.id}
                    type="button"
                    className={`wallpaper-tile${isCurrent ? ' wallpaper-tile--current' : ''}`}
                    aria-label={`Set ${entry.name} as wallpaper`}
                    aria-pressed={isCurrent}
                    onClick={() => apply(entry.id)}
                  >
                    {thumb ? <img className="wallpaper-tile__image" src={thumb} alt="" /> : <span className="wallpaper-tile__pulse" />}
                    <span className="wallpaper-tile__caption">
                      <span className="wallpaper-tile__name">{entry.name}</span>
                      {isCurrent && (
                        <span className="wallpaper-tile__badge" data-testid="current-badge">
                          <Icon name="check" size={12} strokeWidth={3} />
                        </span>
                      )}
                    </span>
                  </button>
                );
              })}
        </div>
      )}
      {message && <p className="wallpaper-view__message">{message}</p>}
    </div>
  );
}
