import { motion } from 'framer-motion';
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
} from 'react';
import { EmptyNote, Icon, PanelCard, PillButton } from '../../components';
import { errorText } from '../../lib/bridge';
import { invoke, type AppSummary, type LauncherView, type Snippet } from '../../lib/commands';
import { announcePanelClosing } from '../../lib/panelClosing';
import { usePrefersReducedMotion } from '../../lib/useReducedMotion';
import {
  buildSections,
  columnCount,
  EMPTY_VIEW,
  iconCache,
  moveSelection,
  tileColour,
  type Entry,
} from './appsModel';

export const COPIED_MESSAGE = 'Copied. Press Ctrl+V where you want it.';
const LOAD_DELAY_MS = 60;
const DONE_DELAY_MS = 650;
const NAME_LIMIT = 80;

const white = (a: number) => `rgba(255,255,255,${a})`;

function useIconCacheUpdates() {
  const [, bump] = useReducer((n: number) => n + 1, 0);
  useEffect(() => iconCache.subscribe(bump), []);
}

function AppIcon({ app }: { app: AppSummary }) {
  const url = iconCache.get(app.id);
  if (url) {
    return (
      <img
        src={url}
        alt=""
        style={{ width: 36, height: 36, objectFit: 'contain', filter: 'drop-shadow(0 2px 6px rgba(0,0,0,0.35))' }}
      />
    );
  }
  return (
    <span
      data-testid="letter-tile"
      data-colour={tileColour(app.name)}
      style={{
        width: 36,
        height: 36,
        borderRadius: 10,
        display: 'grid',
        placeItems: 'center',
        background: tileColour(app.name),
        color: 'white',
        fontSize: 15,
        fontWeight: 700,
        opacity: url === null ? 1 : 0.6,
      }}
    >
      {[...app.name][0]?.toUpperCase() ?? ''}
    </span>
  );
}

function AppTile({
  entry,
  app,
  selected,
  onHover,
  onOpen,
  onStar,
}: {
  entry: Entry;
  app: AppSummary;
  selected: boolean;
  onHover: () => void;
  onOpen: () => void;
  onStar: () => void;
}) {
  const reduced = usePrefersReducedMotion();
  const [hover, setHover] = useState(false);
  const [starHover, setStarHover] = useState(false);
  return (
    <motion.div
      id={entry.key}
      role="option"
      aria-selected={selected}
      initial={reduced ? false : { opacity: 0, scale: 0.9 }}
      animate={{ opacity: 1, scale: 1 }}
      transition={{ type: 'spring', stiffness: 520, damping: 34 }}
      style={{ position: 'relative' }}
      onMouseEnter={() => {
        setHover(true);
        onHover();
      }}
      onMouseLeave={() => setHover(false)}
    >
      <motion.button
        type="button"
        title={`${app.name} · right-click to ${app.starred ? 'unpin' : 'pin'}`}
        whileTap={reduced ? undefined : { scale: 0.92 }}
        onClick={onOpen}
        onContextMenu={(e) => {
          e.preventDefault();
          onStar();
        }}
        style={{
          width: '100%',
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          gap: 6,
          borderRadius: 12,
          padding: '10px 4px 6px',
          border: 'none',
          cursor: 'default',
          background: selected ? white(0.13) : hover ? white(0.08) : 'transparent',
          boxShadow: selected ? `inset 0 0 0 1px ${white(0.15)}` : undefined,
        }}
      >
        <AppIcon app={app} />
        <span
          style={{
            fontSize: 11,
            lineHeight: '13px',
            textAlign: 'center',
            color: white(0.9),
            display: '-webkit-box',
            WebkitLineClamp: 2,
            WebkitBoxOrient: 'vertical',
            overflow: 'hidden',
            wordBreak: 'break-word',
          }}
        >
          {app.name}
        </span>
      </motion.button>
      <button
        type="button"
        aria-label={`${app.starred ? 'Unpin' : 'Pin'} ${app.name}`}
        onClick={(e) => {
          e.stopPropagation();
          onStar();
        }}
        onMouseEnter={() => setStarHover(true)}
        onMouseLeave={() => setStarHover(false)}
        style={{
          position: 'absolute',
          top: 4,
          right: 4,
          padding: 2,
          border: 'none',
          background: 'transparent',
          display: 'flex',
          cursor: 'default',
          opacity: hover ? 1 : 0,
          color: starHover ? '#ffd60a' : app.starred ? 'rgba(255,214,10,0.8)' : white(0.45),
        }}
      >
        <Icon name="star" size={11} />
      </button>
    </motion.div>
  );
}

function SnippetRow({
  entry,
  snippet,
  selected,
  onHover,
  onOpen,
  onRemove,
}: {
  entry: Entry;
  snippet: Snippet;
  selected: boolean;
  onHover: () => void;
  onOpen: () => void;
  onRemove: () => void;
}) {
  const [hover, setHover] = useState(false);
  const [trashHover, setTrashHover] = useState(false);
  return (
    <div
      id={entry.key}
      role="option"
      aria-selected={selected}
      onMouseEnter={() => {
        setHover(true);
        onHover();
      }}
      onMouseLeave={() => setHover(false)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        borderRadius: 12,
        padding: '6px 8px',
        marginBottom: 2,
        background: selected ? white(0.13) : hover ? white(0.07) : 'transparent',
        color: selected ? 'white' : white(0.9),
      }}
    >
      <button
        type="button"
        onClick={onOpen}
        style={{
          flex: 1,
          minWidth: 0,
          display: 'flex',
          alignItems: 'center',
          gap: 10,
          border: 'none',
          background: 'transparent',
          color: 'inherit',
          textAlign: 'left',
          padding: 0,
          cursor: 'default',
        }}
      >
        <span
          style={{
            width: 28,
            height: 28,
            borderRadius: 8,
            flex: 'none',
            display: 'grid',
            placeItems: 'center',
            background: white(0.1),
            color: white(0.6),
          }}
        >
          <Icon name="text" size={14} />
        </span>
        <span style={{ minWidth: 0, display: 'flex', flexDirection: 'column' }}>
          <span style={{ fontSize: 13, fontWeight: 500, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
            {snippet.name}
          </span>
          <span
            style={{ fontSize: 10, color: white(0.4), whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}
          >
            {snippet.body.replace(/\s+/g, ' ')}
          </span>
        </span>
      </button>
      <button
        type="button"
        aria-label={`Delete snippet ${snippet.name}`}
        onClick={onRemove}
        onMouseEnter={() => setTrashHover(true)}
        onMouseLeave={() => setTrashHover(false)}
        style={{
          border: 'none',
          background: 'transparent',
          display: 'flex',
          cursor: 'default',
          opacity: hover ? 1 : 0,
          color: trashHover ? '#ff453a' : white(0.45),
        }}
      >
        <Icon name="trash" size={14} />
      </button>
    </div>
  );
}

const fieldStyle = (focused: boolean): CSSProperties => ({
  width: '100%',
  boxSizing: 'border-box',
  borderRadius: 8,
  background: white(0.1),
  padding: '6px 10px',
  fontSize: 12,
  color: 'white',
  border: 'none',
  outline: 'none',
  boxShadow: focused ? `0 0 0 1px ${white(0.3)}` : undefined,
  fontFamily: 'inherit',
});

function SnippetForm({ onSaved, onCancel }: { onSaved: () => void; onCancel: () => void }) {
  const [name, setName] = useState('');
  const [body, setBody] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [focus, setFocus] = useState<'name' | 'body' | null>(null);
  const canSave = name.trim() !== '' && body !== '';
  const save = () => {
    if (!canSave) return;
    invoke('snippets_add', { name, body }).then(onSaved, (err) => setError(errorText(err)));
  };
  return (
    <PanelCard data-testid="snippet-form" style={{ display: 'flex', flexDirection: 'column', gap: 8, flex: 'none' }}>
      <input
        aria-label="Snippet name"
        placeholder="Name"
        maxLength={NAME_LIMIT}
        value={name}
        onChange={(e) => setName(e.target.value)}
        onFocus={() => setFocus('name')}
        onBlur={() => setFocus(null)}
        style={fieldStyle(focus === 'name')}
      />
      <textarea
        aria-label="Snippet text"
        placeholder="Text to paste"
        rows={3}
        value={body}
        onChange={(e) => setBody(e.target.value)}
        onFocus={() => setFocus('body')}
        onBlur={() => setFocus(null)}
        style={{ ...fieldStyle(focus === 'body'), resize: 'none' }}
      />
      {error && <div style={{ fontSize: 10, color: '#ff453a' }}>{error}</div>}
      <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 6 }}>
        <PillButton tone="ghost" onClick={onCancel}>
          Cancel
        </PillButton>
        <PillButton tone="accent" disabled={!canSave} onClick={save}>
          Save
        </PillButton>
      </div>
    </PanelCard>
  );
}

export function AppsView({ onDone }: { onDone: () => void }) {
  const [query, setQuery] = useState('');
  const [view, setView] = useState<LauncherView>(EMPTY_VIEW);
  const [snippets, setSnippets] = useState<Snippet[]>([]);
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const [formOpen, setFormOpen] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [columns, setColumns] = useState(7);
  const [searchFocus, setSearchFocus] = useState(false);
  const generation = useRef(0);
  const mounted = useRef(true);
  const searchRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const formRef = useRef<HTMLDivElement>(null);
  const queryRef = useRef(query);
  queryRef.current = query;
  useIconCacheUpdates();

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const load = useCallback(() => {
    const gen = ++generation.current;
    Promise.all([invoke('launcher_view', { query: queryRef.current }), invoke('snippets_list')]).then(
      ([nextView, nextSnippets]) => {
        if (!mounted.current || gen !== generation.current) return;
        setView(nextView ?? EMPTY_VIEW);
        setSnippets(Array.isArray(nextSnippets) ? nextSnippets : []);
      },
      (err) => {
        if (!mounted.current || gen !== generation.current) return;
        setMessage(errorText(err));
      },
    );
  }, []);

  useEffect(() => {
    const timer = setTimeout(load, LOAD_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, load]);

  useEffect(() => searchRef.current?.focus(), []);

  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    const measure = () => setColumns(columnCount(el.getBoundingClientRect().width));
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const sections = useMemo(() => buildSections(view, snippets, query), [view, snippets, query]);
  const entries = useMemo(() => sections.flatMap((s) => s.entries), [sections]);

  useEffect(() => {
    if (entries.length === 0) setSelectedKey(null);
    else if (selectedKey === null || !entries.some((e) => e.key === selectedKey)) setSelectedKey(entries[0].key);
  }, [entries, selectedKey]);

  useLayoutEffect(() => {
    if (selectedKey === null) return;
    document.getElementById(selectedKey)?.scrollIntoView?.({ block: 'nearest' });
  }, [selectedKey]);

  useEffect(() => {
    iconCache.request(entries.flatMap((e) => (e.kind === 'app' ? [e.app.id] : [])));
  }, [entries]);

  const doneTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const doneRef = useRef(onDone);
  doneRef.current = onDone;
  // Left before its close came (another tab clicked), the panel closes at once: the keys went back
  // with the copy.
  useEffect(
    () => () => {
      if (!doneTimer.current) return;
      clearTimeout(doneTimer.current);
      doneRef.current();
    },
    [],
  );

  const open = (entry: Entry | undefined) => {
    if (!entry) return;
    if (entry.kind === 'app') {
      invoke('launcher_launch', { id: entry.app.id }).then(
        () => onDone(),
        (err) => {
          if (mounted.current) setMessage(errorText(err));
        },
      );
    } else {
      invoke('snippet_copy', { id: entry.snippet.id }).then(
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
    }
  };

  const star = (app: AppSummary) => {
    invoke('launcher_star', { id: app.id, starred: !app.starred })
      .then(
        () => {
          if (mounted.current) setMessage(`${app.starred ? 'Unpinned' : 'Pinned'} ${app.name}`);
        },
        (err) => {
          if (mounted.current) setMessage(errorText(err));
        },
      )
      .then(load);
  };

  const remove = (snippet: Snippet) => {
    invoke('snippets_remove', { id: snippet.id })
      .catch(() => {})
      .then(load);
  };

  const selectedIndex = entries.findIndex((e) => e.key === selectedKey);
  const selected = selectedIndex >= 0 ? entries[selectedIndex] : undefined;

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    // The form's fields keep their own editing keys.
    if (formRef.current?.contains(e.target as Node)) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      open(selected);
      return;
    }
    const to = moveSelection(entries, selectedIndex, e.key, columns);
    if (to === null) return;
    e.preventDefault();
    setSelectedKey(entries[to].key);
  };

  const blank = query.trim() === '';
  const placeholder = view.total_apps > 0 ? `Search ${view.total_apps} apps and snippets…` : 'Search apps and snippets…';

  return (
    <div onKeyDown={onKeyDown} style={{ display: 'flex', flexDirection: 'column', gap: 10, height: '100%', minHeight: 0 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, flex: 'none' }}>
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
            aria-label="Search apps and snippets"
            placeholder={placeholder}
            maxLength={100}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onFocus={() => setSearchFocus(true)}
            onBlur={() => setSearchFocus(false)}
            style={{ flex: 1, minWidth: 0, background: 'transparent', border: 'none', outline: 'none', fontSize: 13, color: 'white' }}
          />
        </label>
        <PillButton onClick={() => setFormOpen((o) => !o)} aria-expanded={formOpen}>
          <Icon name="plus" size={12} /> Snippet
        </PillButton>
      </div>

      {formOpen && (
        <div ref={formRef}>
          <SnippetForm
            onSaved={() => {
              setFormOpen(false);
              load();
            }}
            onCancel={() => setFormOpen(false)}
          />
        </div>
      )}

      <div
        ref={listRef}
        role="listbox"
        aria-label="Results"
        className="panel-scroll"
        style={{ flex: 1, minHeight: 0, overflowY: 'auto', overflowX: 'hidden', paddingRight: 4 }}
      >
        {sections.length === 0 ? (
          <EmptyNote>{view.total_apps === 0 && query === '' ? 'Looking for your apps…' : 'No matches.'}</EmptyNote>
        ) : (
          <>
            {blank && view.starred.length === 0 && view.total_apps > 0 && (
              <div style={{ fontSize: 10, color: white(0.4), paddingLeft: 8 }}>Right-click an app to pin it here.</div>
            )}
            {sections.map((section) => (
              <div key={section.id} role="group" aria-label={section.label} style={{ marginBottom: 10 }}>
                <div
                  style={{
                    display: 'flex',
                    justifyContent: 'space-between',
                    padding: '4px 8px 6px',
                  }}
                >
                  <span style={{ fontSize: 12, fontWeight: 600, color: white(0.85) }}>{section.label}</span>
                  {section.label === 'All apps' && (
                    <span style={{ fontSize: 10, color: white(0.35) }}>{section.entries.length}</span>
                  )}
                </div>
                {section.id === 'snippets' ? (
                  section.entries.map((entry) =>
                    entry.kind === 'snippet' ? (
                      <SnippetRow
                        key={entry.key}
                        entry={entry}
                        snippet={entry.snippet}
                        selected={entry.key === selectedKey}
                        onHover={() => setSelectedKey(entry.key)}
                        onOpen={() => open(entry)}
                        onRemove={() => remove(entry.snippet)}
                      />
                    ) : null,
                  )
                ) : (
                  <div style={{ display: 'grid', gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, gap: 2 }}>
                    {section.entries.map((entry) =>
                      entry.kind === 'app' ? (
                        <AppTile
                          key={entry.key}
                          entry={entry}
                          app={entry.app}
                          selected={entry.key === selectedKey}
                          onHover={() => setSelectedKey(entry.key)}
                          onOpen={() => open(entry)}
                          onStar={() => star(entry.app)}
                        />
                      ) : null,
                    )}
                  </div>
                )}
              </div>
            ))}
          </>
        )}
      </div>

      <div style={{ display: 'flex', justifyContent: 'space-between', gap: 8, fontSize: 10, color: white(0.4), flex: 'none' }}>
        <span>↵ {selected?.kind === 'snippet' ? 'Copy snippet' : 'Open'} · Arrows move · Right-click pins</span>
        <span role="status" style={{ color: white(0.6) }}>
          {message}
        </span>
      </div>
    </div>
  );
}
