import { AnimatePresence, motion } from 'framer-motion';
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type FocusEvent } from 'react';
import { SegmentedTabs } from '../components';
import { Mascot, type Cue, type Mood } from '../components/mascot';
import type { CountdownTimer } from '../lib/useCountdownTimer';
import { SCALE_STEP, TABS, type TabId } from './panelTabs';
import { RegionBar } from './region/RegionBar';
import { ResponseSheet } from './ResponseViews';
import { useTabViews } from './tabViewsLoader';

export interface PanelSizeControlProps {
  scale: number;
  largest: number;
  onScale: (v: number) => void;
}

/** Smaller, default and bigger, shown while the pointer is over the panel or a button has the focus. */
export function PanelSizeControl({ scale, largest, onScale }: PanelSizeControlProps) {
  const percent = Math.round(scale * 100);
  const atDefault = percent === 100;
  return (
    <div
      className="panel-size"
      role="group"
      aria-label="Panel size"
      style={{ right: 12 * scale, bottom: 8 * scale, transform: `scale(${scale})` }}
    >
      <button
        type="button"
        aria-label="Make smaller"
        title="Smaller (Ctrl -)"
        disabled={scale <= 0.801}
        onClick={() => onScale(scale - SCALE_STEP)}
      >
        −
      </button>
      <button
        type="button"
        className="panel-size__percent"
        style={{ color: atDefault ? 'rgba(255, 255, 255, 0.5)' : '#8fd0ff' }}
        title={atDefault ? 'Default size' : 'Back to default size (Ctrl 0)'}
        onClick={() => onScale(1)}
      >
        {percent}%
      </button>
      <button
        type="button"
        aria-label="Make bigger"
        title="Bigger (Ctrl +)"
        disabled={scale >= largest - 0.001}
        onClick={() => onScale(scale + SCALE_STEP)}
      >
        +
      </button>
    </div>
  );
}

/** The scale a Ctrl shortcut asks for, or null when the key is not one of them. */
export function scaleForKey(
  e: { key: string; ctrlKey: boolean; altKey: boolean; metaKey: boolean },
  scale: number,
): number | null {
  if (!e.ctrlKey || e.altKey || e.metaKey) return null;
  if (e.key === '=' || e.key === '+') return scale + SCALE_STEP;
  if (e.key === '-' || e.key === '_') return scale - SCALE_STEP;
  if (e.key === '0') return 1;
  return null;
}

/** What the mascot (6 px in, 38 px wide) and the collapse button (16 px in, 28 px wide) take from each
 * side of the head, with 8 px kept clear. */
const HEAD_SIDE = 52;
const TAB_PAD = 10;
const TAB_PAD_MIN = 4;
const NARROWEST_TAB = Math.min(...TABS.map((t) => t.width));

export interface TabBarFit {
  /** Side padding of each tab, in px. */
  pad: number;
  scale: number;
}

/**
 * How the tab bar fits a room of `room` px when it is `width` px wide with `n` tabs padded `pad` px on
 * each side: the padding shrinks first, down to 4 px; a bar still too wide is scaled down.
 */
export function fitTabBar(width: number, pad: number, n: number, room: number): TabBarFit {
  const fixed = width - 2 * n * pad;
  const fits = Math.floor((room - fixed) / (2 * n));
  if (fits >= TAB_PAD) return { pad: TAB_PAD, scale: 1 };
  if (fits >= TAB_PAD_MIN) return { pad: fits, scale: 1 };
  const tight = fixed + 2 * n * TAB_PAD_MIN;
  return { pad: TAB_PAD_MIN, scale: Math.floor((room / tight) * 1000) / 1000 };
}

/** Keeps the tab bar between the mascot and the collapse button whatever face draws its labels. */
function useTabBarFit(headWidth: number) {
  const ref = useRef<HTMLDivElement>(null);
  const [fit, setFit] = useState<TabBarFit>({ pad: TAB_PAD, scale: 1 });
  const pad = useRef(TAB_PAD);
  useLayoutEffect(() => {
    const list = ref.current?.querySelector<HTMLElement>('[role="tablist"]');
    if (!list) return;
    const measure = () => {
      const n = list.children.length;
      if (n === 0 || list.offsetWidth === 0) return;
      const next = fitTabBar(list.offsetWidth, pad.current, n, headWidth - 2 * HEAD_SIDE);
      pad.current = next.pad;
      setFit((f) => (f.pad === next.pad && f.scale === next.scale ? f : next));
    };
    measure();
    // Labels change width when a face finishes loading; the bar's own padding changes re-measure to the same fit.
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    ro?.observe(list);
    document.fonts?.addEventListener?.('loadingdone', measure);
    return () => {
      ro?.disconnect();
      document.fonts?.removeEventListener?.('loadingdone', measure);
    };
  }, [headWidth]);
  const style = {
    '--tab-pad': `${fit.pad}px`,
    transform: fit.scale < 1 ? `scale(${fit.scale})` : undefined,
  } as CSSProperties;
  return { ref, style };
}

export interface IslandShellProps {
  timer: CountdownTimer;
  tab: TabId;
  onTab: (tab: TabId) => void;
  onCollapse: () => void;
  mood: Mood;
  cue: Cue | null;
  level: number;
  dropIn: boolean;
  response: { heard: string; answer: string } | null;
  onCloseResponse: () => void;
  scale: number;
  largest: number;
  onScale: (v: number) => void;
  /** A note on where typing goes, while it shows. */
  typingNote?: string | null;
  onFocusField?: (e: FocusEvent) => void;
}

/** The open panel: head with the mascot, tabs and collapse button; the tab's view; the region bar. */
export function IslandShell(props: IslandShellProps) {
  const { tab, scale } = props;
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const next = scaleForKey(e, latest.current.scale);
      if (next === null) return;
      e.preventDefault();
      latest.current.onScale(next);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // A click on the tab already shown leaves the keys with its content, as when the panel opened onto
  // it: the button pressed would take them, and the keys the footer names would act on nothing.
  const tabPanel = useRef<HTMLDivElement>(null);
  const onTab = (id: TabId) => {
    if (id === tab) tabPanel.current?.querySelector<HTMLElement>('[data-takes-keys]')?.focus();
    props.onTab(id);
  };

  const View = useTabViews()?.[tab];
  const items = TABS.map((t) => ({ id: t.id, label: t.label }));
  // Fitted to the narrowest tab on every tab, so the bar keeps its size and place as the panel's width changes.
  const tabBar = useTabBarFit(NARROWEST_TAB);
  return (
    <motion.div
      className="island-shell"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      transition={{ duration: 0.2, delay: 0.1 }}
    >
      <div
        className="island-shell__content"
        data-popup-root
        onFocus={props.onFocusField}
        style={{ width: `${100 / scale}%`, height: `${100 / scale}%`, transform: `scale(${scale})` }}
      >
        <header className="island-shell__head">
          <div className="island-shell__mascot">
            <Mascot mood={props.mood} cue={props.cue} level={props.level} scale={2} dropIn={props.dropIn} />
          </div>
          {/* A press on the tab shown leaves the focus where it is: the button taking it for a moment
              would make the search let go of the keyboard and take it again, which a session that
              grabs it for the field (weston) tells the page as the window's loss of focus. */}
          <div
            className="island-shell__tabs"
            ref={tabBar.ref}
            style={tabBar.style}
            onMouseDown={(e) => {
              if (e.target instanceof Element && e.target.closest('[role="tab"][aria-selected="true"]')) e.preventDefault();
            }}
          >
            <SegmentedTabs items={items} value={tab} onChange={onTab} layoutId="shell-tab" size="sm" />
          </div>
          <button type="button" className="island-shell__collapse" aria-label="Collapse island" onClick={props.onCollapse}>
            <svg width={16} height={16} viewBox="0 0 24 24" aria-hidden="true">
              <path d="M6 15l6-6 6 6" stroke="currentColor" strokeWidth={2.4} fill="none" strokeLinecap="round" strokeLinejoin="round" />
            </svg>
          </button>
        </header>
        <div className="island-shell__body">
          {props.response && (
            <ResponseSheet heard={props.response.heard} answer={props.response.answer} onClose={props.onCloseResponse} />
          )}
          <AnimatePresence mode="wait" initial={false}>
            <motion.div
              key={tab}
              ref={tabPanel}
              role="tabpanel"
              aria-label={TABS.find((t) => t.id === tab)?.label}
              className="island-shell__tab panel-scroll"
              initial={{ opacity: 0, y: 6 }}
              animate={{ opacity: 1, y: 0 }}
              exit={{ opacity: 0, y: -4 }}
              transition={{ duration: 0.14 }}
            >
              {View && <View timer={props.timer} onDone={props.onCollapse} />}
            </motion.div>
          </AnimatePresence>
          {props.typingNote && (
            <p className="island-shell__typing-note" role="status">
              {props.typingNote}
            </p>
          )}
        </div>
        <RegionBar />
      </div>
      {/* Beside the scaled content, not inside it, and scaled on its own: while it shows, its blurred
          backdrop makes it a layer of its own, and inside the scaled content that would make the whole
          content one too, drawn again through the panel's rounded clip at every frame of the mascot. */}
      <PanelSizeControl scale={scale} largest={props.largest} onScale={props.onScale} />
    </motion.div>
  );
}
