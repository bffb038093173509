import { motion } from 'framer-motion';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent } from 'react';
import { EmptyNote, Icon, PanelCard, PillButton, SegmentedTabs } from '../../components';
import { errorText } from '../../lib/bridge';
import { invoke, type ClipboardStatus, type ClipRecord } from '../../lib/commands';
import { announcePanelClosing } from '../../lib/panelClosing';
import { useEvent } from '../../lib/useEvent';
import { usePrefersReducedMotion } from '../../lib/useReducedMotion';
import {
  ageLabel,
  CLIP_FILTERS,
  clipGlyph,
  groupClips,
  nextFilter,
  previewCache,
  sizeText,
  thumbCache,
  typeText,
  type ClipFilter,
  type FirstInCache,
  type ClipGroup,
} from './clipModel';
import { ClipboardSettingsPopover } from './ClipboardSettingsPopover';

export const COPIED_MESSAGE = 'Copied. Press Ctrl+V where you want it.';
const LOAD_DELAY_MS = 100;
// A first list that fails (the host still starting the history) is asked for again this soon,
// a few times: the panel does not stay empty until it is opened again.
const FIRST_LOAD_RETRY_MS = 1000;
const FIRST_LOAD_TRIES = 5;
const DONE_DELAY_MS = 650;

const white = (a: number) => `rgba(255,255,255,${a})`;

type PictureCommand = 'clipboard_thumb' | 'clipboard_preview';
const pending: Record<PictureCommand, Set<number>> = { clipboard_thumb: new Set(), clipboard_preview: new Set() };

/** A picture from its cache, fetched once when missing; a failed fetch is not cached. */
function usePicture(id: number | null, cmd: PictureCommand, cache: FirstInCache<string>): string | null {
  const [, setTick] = useState(0);
  useEffect(() => {
    if (id === null || cache.has(id) || pending[cmd].has(id)) return;
    let live = true;
    pending[cmd].add(id);
    invoke(cmd, { id }).then(
      (url) => {
        pending[cmd].delete(id);
        if (typeof url === 'string') cache.set(id, url);
        if (live) setTick((t) => t + 1);
      },
      () => pending[cmd].delete(id),
    );
    return () => {
      live = false;
    };
  }, [id, cmd, cache]);
  return id === null ? null : cache.get(id) ?? null;
}

function ClipIcon({ item, selected }: { item: ClipRecord; selected: boolean }) {
  const thumb = usePicture(item.kind === 'image' ? item.id : null, 'clipboard_thumb', thumbCache);
  const box: CSSProperties = { width: 24, height: 24, borderRadius: 8, flex: 'none', overflow: 'hidden' };
  if (thumb) return <img src={thumb} alt="" style={{ ...box, objectFit: 'cover' }} />;
  return (
    <span
      data-glyph={clipGlyph(item)}
      style={{
        ...box,
        display: 'grid',
        placeItems: 'center',
        background: selected ? white(0.2) : white(0.09),
        color: selected ? 'white' : white(0.55),
      }}
    >
      <Icon name={clipGlyph(item)} size={13} />
    </span>
  );
}

function ClipPicture({ id }: { id: number }) {
  const url = usePicture(id, 'clipboard_preview', previewCache);
  const reduced = usePrefersReducedMotion();
  return (
    <div style={{ position: 'relative', minHeight: 120, height: '100%', display: 'grid', placeItems: 'center' }}>
      {url ? (
        // Out of the flow and centred on the whole area, so the picture scales down to the area's box
        // instead of stretching it; a small picture keeps its own size.
        <img
          src={url}
          alt="Copied picture"
          style={{
            position: 'absolute',
            inset: 0,
            margin: 'auto',
            maxWidth: '100%',
            maxHeight: '100%',
            objectFit: 'contain',
            borderRadius: 12,
          }}
        />
      ) : (
        <motion.div
          data-testid="picture-placeholder"
          animate={reduced ? undefined : { opacity: [1, 0.5, 1] }}
          transition={{ duration: 2, repeat: Infinity, ease: 'easeInOut' }}
          style={{ width: 160, height: 96, borderRadius: 12, background: white(0.06) }}
        />
      )}
    </div>
  );
}

function ClipContent({ item }: { item: ClipRecord }) {
  if (item.kind === 'image') return <ClipPicture id={item.id} />;
  const more = { color: white(0.35) };
  if (item.kind === 'files') {
    return (
      <div style={{ display: 'flex', flexDirection: 'column', gap: 4, fontSize: 12, color: 'white' }}>
        {item.text.split('\n').map((path, i) => (
          <div key={i} style={{ display: 'flex', gap: 6, wordBreak: 'break-all' }}>
            <span style={{ color: white(0.45), position: 'relative', top: 2, flex: 'none' }}>
              <Icon name="folder" size={13} />
            </span>
            <span>{path}</span>
          </div>
        ))}
        {item.truncated && <div style={more}>…</div>}
      </div>
    );
  }
  // A link stays plain text: the panel never opens it.
  const style: CSSProperties = {
    fontSize: item.kind === 'code' ? 12 : 13,
    fontFamily: item.kind === 'code' ? 'ui-monospace, monospace' : undefined,
    color: item.kind === 'link' ? '#64d2ff' : 'white',
    textDecoration: item.kind === 'link' ? 'underline' : undefined,
    textDecorationColor: item.kind === 'link' ? white(0.2) : undefined,
    lineHeight: 1.625,
    whiteSpace: 'pre-wrap',
    overflowWrap: 'anywhere',
    margin: 0,
  };
  return (
    <p style={style} data-testid="clip-text">
      {item.text}
      {item.truncated && <span style={more}> …</span>}
    </p>
  );
}

function copiedAt(createdUtc: number): string {
  return new Date(createdUtc * 1000).toLocaleString(undefined, {
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
}

interface DetailProps {
  item: ClipRecord | null;
  onCopy: () => void;
  onPin: () => void;
  onDelete: () => void;
}

function ClipDetail({ item, onCopy, onPin, onDelete }: DetailProps) {
  if (!item) {
    return (
      <div style={{ display: 'grid', placeItems: 'center', flex: 1, fontSize: 12, color: white(0.35) }}>
        Select an item
      </div>
    );
  }
  const label = { color: white(0.35) };
  const value = { color: white(0.7) };
  return (
    <div style={{ display: 'flex', flexDirection: 'column', flex: 1, minHeight: 0 }}>
      <div className="panel-scroll" style={{ flex: 1, minHeight: 0, overflowX: 'hidden', overflowY: 'auto', padding: 14 }}>
        <ClipContent item={item} />
      </div>
      <div style={{ flex: 'none', borderTop: `1px solid ${white(0.07)}`, padding: '8px 14px' }}>
        <dl style={{ display: 'grid', gridTemplateColumns: 'auto 1fr', columnGap: 12, rowGap: 2, fontSize: 10, margin: 0 }}>
          <dt style={label}>Type</dt>
          <dd style={{ ...value, margin: 0 }}>{typeText(item)}</dd>
          <dt style={label}>Size</dt>
          <dd style={{ ...value, margin: 0 }}>{sizeText(item)}</dd>
          <dt style={label}>Copied</dt>
          <dd style={{ ...value, margin: 0 }}>{copiedAt(item.created_utc)}</dd>
        </dl>
        <div style={{ display: 'flex', gap: 6, marginTop: 8 }}>
          <PillButton tone="accent" onClick={onCopy}>
            Copy
          </PillButton>
          <PillButton onClick={onPin}>{item.pinned ? 'Unpin' : 'Pin'}</PillButton>
          <PillButton tone="ghost" onClick={onDelete}>
            Delete
          </PillButton>
        </div>
      </div>
    </div>
  );
}

function ClipRow({
  item,
  selected,
  onSelect,
  onCopy,
}: {
  item: ClipRecord;
  selected: boolean;
  onSelect: () => void;
  onCopy: () => void;
}) {
  const [hover, setHover] = useState(false);
  return (
    <button
      type="button"
      id={`clip-${item.id}`}
      role="option"
      aria-selected={selected}
      onClick={onSelect}
      onDoubleClick={onCopy}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        width: '100%',
        borderRadius: 12,
        padding: '6px 8px',
        marginBottom: 2,
        border: 'none',
        textAlign: 'left',
        cursor: 'default',
        background: selected ? 'rgba(10,132,255,0.9)' : hover ? white(0.07) : 'transparent',
        color: selected ? 'white' : white(0.85),
      }}
    >
      <ClipIcon item={item} selected={selected} />
      <span style={{ flex: 1, minWidth: 0, fontSize: 12, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
        {item.preview}
      </span>
      <span style={{ fontSize: 10, fontVariantNumeric: 'tabular-nums', color: selected ? white(0.7) : white(0.35) }}>
        {ageLabel(item.created_utc, Date.now())}
      </span>
    </button>
  );
}

function KeyHint({ cap, word }: { cap: string; word: string }) {
  return (
    <span>
      <kbd style={{ borderRadius: 4, background: white(0.1), padding: '0 4px', fontFamily: 'inherit' }}>{cap}</kbd> {word}
    </span>
  );
}

export function ClipboardView({ onDone }: { onDone: () => void }) {
  const [query, setQuery] = useState('');
  const [filter, setFilter] = useState<ClipFilter>('all');
  const [items, setItems] = useState<ClipRecord[]>([]);
  const [groups, setGroups] = useState<ClipGroup[]>([]);
  const [selectedId, setSelectedId] = useState<number | null>(null);
  const [status, setStatus] = useState<ClipboardStatus | null>(null);
  const [popoverOpen, setPopoverOpen] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  // Until the history has answered once, an empty list says nothing about it.
  const [loaded, setLoaded] = useState(false);
  const loadedRef = useRef(false);
  const tries = useRef(0);
  const retryTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const generation = useRef(0);
  const mounted = useRef(true);
  const searchRef = useRef<HTMLInputElement>(null);
  const args = useRef({ query, filter });
  args.current = { query, filter };

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const load = useCallback(() => {
    if (retryTimer.current) clearTimeout(retryTimer.current);
    retryTimer.current = null;
    const gen = ++generation.current;
    const { query: q, filter: f } = args.current;
    Promise.all([invoke('clipboard_list', { query: q, kind: f === 'all' ? null : f }), invoke('clipboard_status')]).then(
      ([list, st]) => {
        if (!mounted.current || gen !== generation.current) return;
        const next = Array.isArray(list) ? list : [];
        setItems(next);
        setGroups(groupClips(next, Date.now()));
        setStatus(st);
        loadedRef.current = true;
        setLoaded(true);
      },
      (err) => {
        if (!mounted.current || gen !== generation.current) return;
        setMessage(errorText(err));
        if (!loadedRef.current && ++tries.current < FIRST_LOAD_TRIES) {
          retryTimer.current = setTimeout(load, FIRST_LOAD_RETRY_MS);
        }
      },
    );
  }, []);

  useEffect(() => {
    const timer = setTimeout(load, LOAD_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, filter, load]);

  useEvent('clipboard-changed', load);

  useEffect(() => searchRef.current?.focus(), []);

  // Keep a selection that still exists, else fall back to the first item.
  useEffect(() => {
    if (items.length === 0) setSelectedId(null);
    else if (selectedId === null || !items.some((i) => i.id === selectedId)) setSelectedId(items[0].id);
  }, [items, selectedId]);

  useLayoutEffect(() => {
    if (selectedId === null) return;
    document.getElementById(`clip-${selectedId}`)?.scrollIntoView?.({ block: 'nearest' });
  }, [selectedId]);

  const doneTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const doneRef = useRef(onDone);
  doneRef.current = onDone;
  // Left before its close came (another tab clicked), the panel closes at once: the keys went back
  // with the copy.
  useEffect(() => () => {
    if (doneTimer.current) {
      clearTimeout(doneTimer.current);
      doneRef.current();
    }
    if (retryTimer.current) clearTimeout(retryTimer.current);
  }, []);

  const selected = items.find((i) => i.id === selectedId) ?? null;

  const copy = (item: ClipRecord | null) => {
    if (!item) return;
    invoke('clipboard_copy', { id: item.id }).then(
      () => {
        if (!mounted.current) return;
        setMessage(COPIED_MESSAGE);
        // The copy is made: the keys go back to the app now, for a paste there while this shows.
        announcePanelClosing();
        if (doneTimer.current) clearTimeout(doneTimer.current);
        doneTimer.current = setTimeout(() => {
          doneTimer.current = null;
          onDone();
        }, DONE_DELAY_MS);
      },
      (err) => {
        if (mounted.current) setMessage(errorText(err));
      },
    );
  };

  const pin = (item: ClipRecord | null) => {
    if (!item) return;
    invoke('clipboard_pin', { id: item.id, pinned: !item.pinned })
      .catch(() => {})
      .then(load);
  };

  const remove = (item: ClipRecord | null) => {
    if (!item) return;
    const at = items.findIndex((i) => i.id === item.id);
    const next = items[at + 1] ?? items[at - 1] ?? null;
    invoke('clipboard_delete', { id: item.id })
      .catch(() => {})
      .then(() => {
        if (!mounted.current) return;
        setSelectedId(next ? next.id : null);
        load();
      });
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const at = items.findIndex((i) => i.id === selectedId);
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (items.length === 0) return;
      const to = e.key === 'ArrowDown' ? Math.min(items.length - 1, at + 1) : Math.max(0, at - 1);
      setSelectedId(items[to].id);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      copy(selected);
    } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'p') {
      e.preventDefault();
      pin(selected);
    } else if (e.key === 'Delete') {
      if (query !== '') return;
      e.preventDefault();
      remove(selected);
    } else if (e.key === 'Tab') {
      e.preventDefault();
      setFilter((f) => nextFilter(f));
    }
  };

  const [searchFocus, setSearchFocus] = useState(false);
  const [gearHover, setGearHover] = useState(false);

  const emptyText = status && !status.enabled
    ? 'Clipboard history is paused.'
    : query !== '' || filter !== 'all'
      ? 'No matches.'
      : 'Nothing copied yet. Copy some text and it will show up here.';

  return (
    <div onKeyDown={onKeyDown} style={{ display: 'flex', flexDirection: 'column', gap: 10, height: '100%', minHeight: 0 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, position: 'relative', flex: 'none' }}>
        <label
          style={{
            flex: 1,
            display: 'flex',
            alignItems: 'center',
            gap: 8,
            borderRadius: 9999,
            padding: '6px 12px',
            background: white(0.09),
            boxShadow: `inset 0 0 0 1px ${searchFocus ? white(0.3) : white(0.06)}`,
          }}
        >
          <span style={{ color: white(0.45), display: 'flex' }}>
            <Icon name="search" size={14} />
          </span>
          <input
            ref={searchRef}
            data-takes-keys
            aria-label="Search clipboard"
            placeholder={status ? `Search ${status.count} items…` : 'Search…'}
            maxLength={200}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onFocus={() => setSearchFocus(true)}
            onBlur={() => setSearchFocus(false)}
            style={{ flex: 1, minWidth: 0, background: 'transparent', border: 'none', outline: 'none', fontSize: 13, color: 'white' }}
          />
        </label>
        <SegmentedTabs size="sm" items={CLIP_FILTERS} value={filter} onChange={setFilter} layoutId="clip-filter" />
        <button
          type="button"
          aria-label="Clipboard settings"
          aria-expanded={popoverOpen}
          onClick={() => setPopoverOpen((o) => !o)}
          onMouseEnter={() => setGearHover(true)}
          onMouseLeave={() => setGearHover(false)}
          style={{
            width: 32,
            height: 32,
            borderRadius: '50%',
            border: 'none',
            display: 'grid',
            placeItems: 'center',
            background: gearHover ? white(0.1) : 'transparent',
            color: gearHover ? 'white' : white(0.55),
          }}
        >
          <Icon name="gear" size={16} />
        </button>
        {popoverOpen && status && (
          <ClipboardSettingsPopover status={status} onClose={() => setPopoverOpen(false)} onChanged={load} />
        )}
      </div>
      {/* One row that takes the height left: the list and the pane keep it whatever they hold. */}
      <div
        style={{
          flex: 1,
          minHeight: 0,
          display: 'grid',
          gridTemplateColumns: 'minmax(0, 1.05fr) minmax(0, 1fr)',
          gridTemplateRows: 'minmax(0, 1fr)',
          gap: 10,
        }}
      >
        <div
          role="listbox"
          aria-label="Clipboard history"
          className="panel-scroll"
          style={{ overflowX: 'hidden', overflowY: 'auto', paddingRight: 4, minHeight: 0 }}
        >
          {items.length === 0 ? (
            loaded ? <EmptyNote>{emptyText}</EmptyNote> : null
          ) : (
            <div style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
              {groups.map((g, i) => (
                <div key={`${g.label}-${i}`} role="group" aria-label={g.label}>
                  <div
                    style={{
                      fontSize: 10,
                      fontWeight: 600,
                      textTransform: 'uppercase',
                      letterSpacing: '0.08em',
                      color: white(0.35),
                      padding: '4px 8px',
                    }}
                  >
                    {g.label}
                  </div>
                  {g.items.map((item) => (
                    <ClipRow
                      key={item.id}
                      item={item}
                      selected={item.id === selectedId}
                      onSelect={() => setSelectedId(item.id)}
                      onCopy={() => copy(item)}
                    />
                  ))}
                </div>
              ))}
            </div>
          )}
        </div>
        <PanelCard padded={false} className="clip-detail">
          <ClipDetail item={selected} onCopy={() => copy(selected)} onPin={() => pin(selected)} onDelete={() => remove(selected)} />
        </PanelCard>
      </div>
      {/* A line box of its own and a little room below: the foot's line follows right under the tab. */}
      <div
        style={{
          flex: 'none',
          display: 'flex',
          justifyContent: 'space-between',
          fontSize: 10,
          lineHeight: '14px',
          paddingBottom: 4,
          color: white(0.4),
        }}
      >
        <div style={{ display: 'flex', gap: 10 }}>
          <KeyHint cap="↵" word="Copy" />
          <KeyHint cap="Ctrl P" word="Pin" />
          <KeyHint cap="Del" word="Remove" />
        </div>
        {message ? (
          <span role="status" style={{ color: white(0.65) }}>
            {message}
          </span>
        ) : (
          <span>↑↓ Move · Tab Filter</span>
        )}
      </div>
    </div>
  );
}
