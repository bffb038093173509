import { MotionConfig, frame } from 'framer-motion';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import {
  PointerFeedContext,
  createPointerFeed,
  cueForModeChange,
  mascotIdentityStore,
  moodFor,
  type Cue,
  type IslandMode,
  type MoveKind,
} from '../components/mascot';
import { pageReady } from '../lib/bridge';
import { invoke, type AssistantStateName, type EventMap } from '../lib/commands';
import { pageText } from '../lib/linuxWords';
import { PANEL_CLOSING_EVENT, announcePanelClosing } from '../lib/panelClosing';
import { useCountdownTimer } from '../lib/useCountdownTimer';
import { useEvent } from '../lib/useEvent';
import { usePrefersReducedMotion } from '../lib/useReducedMotion';
import { useVoiceLevel } from '../lib/useVoiceLevel';
import { NOTICE_ALERT_MS, REMINDER_ALERT_MS, clipNotice } from './alerts';
import { CursorTendril, useCursorTendril } from './CursorTendril';
import {
  INITIAL_PLACEMENT,
  addWheel,
  distanceToBox,
  isPlacement,
  nextNear,
  pillLabel,
  pillShapeFor,
  type Box,
  type Placement,
  type WheelSum,
} from './geometry';
import { createHitAreaPublisher, hitRectFor, pillHitRects } from './hitArea';
import { hoverOpenStore, useHoverOpen } from './hoverOpen';
import { IslandPill, type PillHandlers } from './IslandPill';
import { IslandShell } from './IslandShell';
import { useLabelFit } from './labelFit';
import { typingNeedsX11Focus, useTypingNote } from './typingNote';
import { loadTabViews } from './tabViewsLoader';
import { DEFAULT_TAB, effectiveScale, largestScale, panelSize, tabIndex, type TabId } from './panelTabs';
import { RegionToast } from './region/RegionToast';
import { ResponsePreview } from './ResponseViews';
import { useResponsePreview } from './useResponsePreview';
import { usePanelScale } from './usePanelScale';

export const COLLAPSE_DELAY_MS = 450;
export const WHEEL_GROW_MS = 240;
export const DRAG_START_PX = 5;

type Timer = ReturnType<typeof setTimeout>;

/** Where the program tells, as the window loses the focus, how many presses on the open panel came before. */
const leaving = () => window as unknown as { __brimvalePressesBeforeLeaving?: number };

function boxOf(el: Element | null): Box | null {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

/** The box the collapsed pill's motion settles to, as it writes it; none while the panel is open. */
function settlingBoxOf(el: HTMLElement | null): Box | null {
  if (!el || el.dataset.mode === 'expanded') return null;
  const [left, top, width, height] = (el.dataset.shape ?? '').split(',').map(Number);
  return [left, top, width, height].every(Number.isFinite) ? { left, top, width, height } : null;
}

/** The same box to within a pixel each way. */
function sameBox(a: Box, b: Box): boolean {
  return (
    Math.abs(a.left - b.left) <= 1 &&
    Math.abs(a.top - b.top) <= 1 &&
    Math.abs(a.width - b.width) <= 1 &&
    Math.abs(a.height - b.height) <= 1
  );
}

/** The island page's one root: its modes, the pill, the open panel and everything they show. */
export function IslandApp() {
  const feed = useMemo(() => createPointerFeed(), []);
  const reduced = usePrefersReducedMotion();
  const hoverOpen = useHoverOpen();
  const timer = useCountdownTimer();
  const [expanded, setExpanded] = useState(false);
  const [near, setNear] = useState(false);
  const [hovering, setHovering] = useState(false);
  const [responseOpen, setResponseOpen] = useState(false);
  const [previewHeight, setPreviewHeight] = useState(58);
  const [cue, setCue] = useState<Cue | null>(null);
  const [assistant, setAssistant] = useState<AssistantStateName | 'error'>('idle');
  const [placement, setPlacement] = useState<Placement>(INITIAL_PLACEMENT);
  const [tab, setTabState] = useState<TabId>(DEFAULT_TAB);
  const [alert, setAlert] = useState<string | null>(null);
  const [listening, setListening] = useState(false);
  const [liveText, setLiveText] = useState('');
  const [growing, setGrowing] = useState(false);
  const [dropIn, setDropIn] = useState(true);
  const [needsX11Focus] = useState(() => typingNeedsX11Focus(window.location.search));
  const [storedScale, setStoredScale] = usePanelScale();
  const level = useVoiceLevel(listening);
  const preview = useResponsePreview(hovering);

  const pill = useRef<HTMLDivElement>(null);
  const tendrilPath = useRef<SVGPathElement>(null);
  const tendrilBlobs = useRef<Box[]>([]);
  const publishNow = useRef<() => void>(() => {});
  const point = useRef<{ x: number; y: number } | null>(null);
  const nearRef = useRef(false);
  const hoveringRef = useRef(false);
  const expandedRef = useRef(false);
  const responseOpenRef = useRef(false);
  const placementRef = useRef(placement);
  const hoverOpenRef = useRef(hoverOpen);
  const shapeRadius = useRef(0);
  const collapseTimer = useRef<Timer | null>(null);
  const wheelTimer = useRef<Timer | null>(null);
  const alertTimer = useRef<Timer | null>(null);
  const wheel = useRef<WheelSum>({ sum: 0, last: null });
  const wheelOpening = useRef(false);
  const press = useRef<{ x: number; y: number; started: boolean } | null>(null);
  const becameDrag = useRef(false);
  // The last press was made on the open panel: its click is the panel's own, also once the panel has
  // closed (and the element pressed has gone with it). A loss of focus can reach a busy page before
  // presses made ahead of it: the program tells how many presses on the open panel came before
  // (pressesBeforeLeaving), and those are the open panel's too.
  const pressedOpen = useRef(false);
  const pressesSinceOpen = useRef(0);
  // The program tells which press since the panel opened was made on it (its number, counted as
  // the page counts its own): a told press pairs with the page's press of the same number, so one
  // told after its press, or one the page never had, is never taken for a later press.
  const pressToldOnPanel = useRef(0);
  // The open panel has given the keyboard back, a tab done with its job and about to close it.
  const keyboardGivenBack = useRef(false);
  // Asked to open, and not open yet: an Escape pressed or the window left meanwhile closes the
  // panel as it opens.
  const opening = useRef(false);
  const leftWhileOpening = useRef(false);
  const cueCount = useRef(0);
  const gone = useRef(false);
  const locked = useRef(false);
  // Hidden for the lock screen, the page draws no frame until the window is shown again, and the
  // pill's motion waits for one: the pill jumps to its closed shape at that first frame, and until
  // it has, the hit area (the window is cut to it) is the shape it jumps to, never the panel it hid.
  const [lockJump, setLockJump] = useState(false);
  const lockJumpRef = useRef(false);
  // Shown again, the pill still has the panel's box until the frame that writes the jump: the hit
  // area is the shape it jumps to until its box, read after a frame, has come to it.
  const lockReleaseRef = useRef(false);
  placementRef.current = placement;
  hoverOpenRef.current = hoverOpen;
  responseOpenRef.current = responseOpen;

  const play = useCallback((kind: MoveKind) => {
    cueCount.current += 1;
    setCue({ kind, id: cueCount.current });
  }, []);

  const showAlert = useCallback((text: string, ms: number) => {
    if (alertTimer.current) clearTimeout(alertTimer.current);
    setAlert(text);
    alertTimer.current = setTimeout(() => {
      alertTimer.current = null;
      setAlert(null);
    }, ms);
  }, []);

  const wakeTendril = useCursorTendril(tendrilPath, {
    dock: () => placementRef.current.dock,
    pill: () => boxOf(pill.current),
    cornerRadius: () => shapeRadius.current,
    pointer: () => point.current,
    reducedMotion: () => reduced,
    onShape: (blobs) => {
      tendrilBlobs.current = blobs;
      publishNow.current();
    },
  });

  const publisher = useMemo(
    () => createHitAreaPublisher((version, rects, shown) => invoke('publish_hit_area', { version, rects, shown })),
    [],
  );
  const publish = useCallback(() => {
    const box = boxOf(pill.current);
    const ratio = window.devicePixelRatio || 1;
    // The toast and the tendril take no clicks, but a window cut to what it shows (no compositor)
    // must show them.
    const toast = boxOf(document.querySelector<HTMLElement>('.region-toast'));
    const settling = settlingBoxOf(pill.current);
    if (lockJumpRef.current && lockReleaseRef.current && box && settling && sameBox(box, settling)) {
      lockJumpRef.current = false;
      lockReleaseRef.current = false;
    }
    if (lockJumpRef.current && settling) {
      const shownOnReturn = toast ? [hitRectFor(toast, ratio)] : [];
      publisher.publish([hitRectFor(settling, ratio)], shownOnReturn).catch(() => {});
      return;
    }
    const shown = [...(toast ? [toast] : []), ...tendrilBlobs.current].map((b) => hitRectFor(b, ratio));
    if (box) publisher.publish(pillHitRects(box, settling, ratio), shown).catch(() => {});
  }, [publisher]);
  publishNow.current = publish;
  const republish = useCallback(() => {
    publish();
    wakeTendril();
  }, [publish, wakeTendril]);
  // The pill's motion tells of each frame before it writes the frame's styles: its box is read once
  // they are written, so the hit area sent is the one this frame paints, not the one before.
  const republishPainted = useCallback(() => {
    frame.postRender(republish);
  }, [republish]);

  // At mount: the placement, the assistant's state, the mascot's identity and the hover setting.
  useEffect(() => {
    gone.current = false;
    invoke('island_placement').then(
      (p) => !gone.current && isPlacement(p) && setPlacement(p),
      () => {},
    );
    invoke('get_assistant_state').then(
      (s) => !gone.current && setAssistant(s),
      () => !gone.current && setAssistant('error'),
    );
    mascotIdentityStore.load().catch(() => {});
    hoverOpenStore.load().catch(() => {});
    return () => {
      gone.current = true;
      for (const t of [collapseTimer, wheelTimer, alertTimer]) if (t.current) clearTimeout(t.current);
    };
  }, []);

  useEvent('reminder-fired', (r) => showAlert(String(r?.title ?? ''), REMINDER_ALERT_MS));
  useEvent('voice-state', (v) => setListening(v?.state === 'listening'));
  useEvent('voice-clip', (c) => {
    const n = clipNotice(c);
    showAlert(n.text, n.durationMs);
  });
  useEvent('assistant-state', (s) => setAssistant(s));
  useEvent('assistant-notice', (t) => showAlert(pageText(String(t)), NOTICE_ALERT_MS));
  useEvent('dictation-live', (t) => setLiveText(typeof t === 'string' ? t : ''));
  useEvent('island-placement', (p) => {
    if (isPlacement(p)) setPlacement(p);
  });
  useEvent('cursor-frame', (f: EventMap['cursor-frame']) => {
    if (!f || typeof f.x !== 'number' || typeof f.y !== 'number') return;
    const p = f.present && !placementRef.current.dragging && hoverOpenRef.current ? { x: f.x, y: f.y } : null;
    point.current = p;
    const box = boxOf(pill.current);
    const d = p && box ? distanceToBox(p.x, p.y, box) : null;
    const h = d === 0;
    if (h !== hoveringRef.current) {
      hoveringRef.current = h;
      setHovering(h);
    }
    const n = nextNear(nearRef.current, d);
    if (n !== nearRef.current) {
      nearRef.current = n;
      setNear(n);
    }
    if (f.present || f.x !== 0 || f.y !== 0) feed.push({ x: f.x, y: f.y });
    wakeTendril();
  });

  const previewVisible = preview.visible && !listening && !expanded;
  const mode: IslandMode = expanded
    ? 'expanded'
    : near || alert !== null || listening || growing || previewVisible
      ? 'near'
      : 'rest';

  // Every press on the page counts, the pill's and the region toast's, as the program's count does.
  // The program may also tell, before the page has a press, that it was made on the open panel (a
  // loss of focus right after it may reach the page first and close the panel).
  useEffect(() => {
    const onTold = (e: Event) => {
      const n = e instanceof CustomEvent ? e.detail : undefined;
      if (Number.isSafeInteger(n) && n > 0) pressToldOnPanel.current = n;
    };
    const onDown = () => {
      pressesSinceOpen.current += 1;
    };
    window.addEventListener('brimvale-panel-press', onTold);
    window.addEventListener('pointerdown', onDown, true);
    return () => {
      window.removeEventListener('brimvale-panel-press', onTold);
      window.removeEventListener('pointerdown', onDown, true);
    };
  }, []);
  // The press being made, or the last one made, is one the program told was on the open panel.
  const toldOnPanel = () => pressToldOnPanel.current === pressesSinceOpen.current && pressesSinceOpen.current > 0;

  // An opening starts the count of presses on the open panel afresh, the program's as well.
  const startCountingPresses = () => {
    keyboardGivenBack.current = false;
    pressesSinceOpen.current = 0;
    pressToldOnPanel.current = 0;
    delete leaving().__brimvalePressesBeforeLeaving;
  };

  const cancelCollapse = () => {
    if (collapseTimer.current) clearTimeout(collapseTimer.current);
    collapseTimer.current = null;
  };

  // An opening the lock screen came in the middle of ends closed.
  const openedWhileLocked = () => {
    if (!locked.current) return false;
    invoke('set_island_expanded', { expanded: false }).catch(() => {});
    return true;
  };

  const openPanel = () => {
    if (locked.current) return;
    cancelCollapse();
    startCountingPresses();
    setDropIn(true);
    opening.current = true;
    leftWhileOpening.current = false;
    invoke('set_island_expanded', { expanded: true })
      .catch(() => {})
      .then(() => {
        opening.current = false;
        if (gone.current || openedWhileLocked()) return;
        expandedRef.current = true;
        setExpanded(true);
        if (leftWhileOpening.current) collapse();
      });
  };

  const collapse = useCallback(() => {
    if (!expandedRef.current) return;
    expandedRef.current = false;
    // What has the focus lets go of it as the panel closes: taken away with the panel, a field
    // would leave without a focusout, and the host would keep the keyboard for it meanwhile.
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && focused !== document.body) focused.blur();
    // The keyboard goes back now, before the closing motion: keys typed at once reach the app.
    announcePanelClosing();
    setExpanded(false);
    if (responseOpenRef.current) {
      setResponseOpen(false);
      preview.dismiss();
    }
    if (collapseTimer.current) clearTimeout(collapseTimer.current);
    collapseTimer.current = setTimeout(() => {
      collapseTimer.current = null;
      invoke('set_island_expanded', { expanded: false }).catch(() => {});
    }, COLLAPSE_DELAY_MS);
  }, [preview]);

  // The lock screen closes the panel as a loss of focus does; the window is hidden meanwhile.
  useEvent('session-locked', (s) => {
    locked.current = s?.locked === true;
    if (locked.current) {
      lockJumpRef.current = true;
      lockReleaseRef.current = false;
      setLockJump(true);
      collapse();
    } else if (lockJumpRef.current) {
      // The window is shown again: the jump is made in the first frame, and the motion after it
      // springs again.
      requestAnimationFrame(() => {
        if (locked.current) return;
        lockReleaseRef.current = true;
        setLockJump(false);
      });
    }
  });

  // "Show Brimvale" from the tray or the island's own menu opens the panel as a click on the pill does.
  useEvent('island-open', () => {
    if (!expandedRef.current) openPanel();
  });

  // After every subscription above (effects run in order): the events held for the page come now.
  useEffect(() => {
    pageReady();
  }, []);

  const openFromPreview = () => {
    preview.pin();
    setResponseOpen(true);
    openPanel();
  };

  // Escape pressed right after the click that opens the panel, before it is open (the window has
  // the keyboard from the click on), closes it as soon as it is; so does the window's loss of focus
  // meanwhile (another window clicked at once after).
  // Once open, Escape and the loss of focus close the panel, heard from the moment the opening is
  // answered (not only once the open panel has rendered: the host may tell of a loss of focus just
  // after its answer). Only the window's own blur counts: a focus event of one of the page's
  // elements that reaches the window (a focused button removed with its card) is no loss of focus.
  const collapseRef = useRef(collapse);
  collapseRef.current = collapse;
  useEffect(() => {
    const leave = () => {
      if (opening.current) leftWhileOpening.current = true;
      else if (expandedRef.current) collapseRef.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') leave();
    };
    const onBlur = (e: FocusEvent) => {
      if (!(e.target instanceof Node) && !keyboardGivenBack.current) leave();
    };
    // A tab that has done its job gives the keyboard back before it closes the panel: the blur that
    // follows closes nothing sooner. The window focused again takes the keyboard back.
    const onClosing = () => {
      if (expandedRef.current) keyboardGivenBack.current = true;
    };
    const onFocus = (e: FocusEvent) => {
      if (!(e.target instanceof Node)) keyboardGivenBack.current = false;
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('blur', onBlur);
    window.addEventListener('focus', onFocus);
    window.addEventListener(PANEL_CLOSING_EVENT, onClosing);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('blur', onBlur);
      window.removeEventListener('focus', onFocus);
      window.removeEventListener(PANEL_CLOSING_EVENT, onClosing);
    };
  }, []);

  // The wheel opens the collapsed island once the scrolled distance adds up.
  useEffect(() => {
    if (expanded) return;
    const onWheel = (e: WheelEvent) => {
      const { next, open } = addWheel(wheel.current, e.deltaY, e.deltaMode, performance.now());
      wheel.current = next;
      if (!open || wheelOpening.current || locked.current) return;
      cancelCollapse();
      startCountingPresses();
      wheelOpening.current = true;
      opening.current = true;
      leftWhileOpening.current = false;
      setGrowing(true);
      setDropIn(false);
      play('descend');
      const delay = new Promise<void>((res) => {
        wheelTimer.current = setTimeout(res, reduced ? 0 : WHEEL_GROW_MS);
      });
      Promise.all([invoke('set_island_expanded', { expanded: true }).catch(() => {}), delay]).then(() => {
        wheelTimer.current = null;
        opening.current = false;
        if (gone.current) return;
        if (openedWhileLocked()) {
          wheelOpening.current = false;
          setGrowing(false);
          return;
        }
        expandedRef.current = true;
        setExpanded(true);
        setGrowing(false);
        if (leftWhileOpening.current) {
          // Closed before its mode ever shows as open: the next wheel opening may start.
          wheelOpening.current = false;
          collapse();
        }
      });
    };
    window.addEventListener('wheel', onWheel, { passive: true });
    return () => window.removeEventListener('wheel', onWheel);
  }, [expanded, reduced, play, collapse]);

  // Cues for mode changes; a wheel opening keeps its own "descend".
  const lastMode = useRef<IslandMode>(mode);
  useEffect(() => {
    const from = lastMode.current;
    if (from === mode) return;
    lastMode.current = mode;
    if (wheelOpening.current) {
      if (mode === 'expanded') wheelOpening.current = false;
      return;
    }
    if (from === 'expanded' && hoveringRef.current) {
      play('wiggle');
      return;
    }
    const kind = cueForModeChange(from, mode);
    if (kind) play(kind);
  }, [mode, play]);

  const lastHovering = useRef(hovering);
  useEffect(() => {
    if (hovering && !lastHovering.current && !wheelOpening.current) play('wiggle');
    lastHovering.current = hovering;
  }, [hovering, play]);

  const setTab = (next: TabId) => {
    if (next === tab) return;
    play(tabIndex(next) > tabIndex(tab) ? 'hop-right' : 'hop-left');
    setTabState(next);
  };

  const scale = effectiveScale(tab, storedScale);
  const largest = largestScale(tab);
  const label = pillLabel(listening, liveText, alert);
  const labelFit = useLabelFit(label, listening);
  const typingNote = useTypingNote(needsX11Focus);
  const shape = pillShapeFor({
    mode,
    dock: placement.dock,
    dragging: placement.dragging,
    hasLabel: label !== null,
    previewVisible,
    previewHeight,
    growing,
    panel: panelSize(tab, scale),
    labelBox: labelFit.box,
  });
  shapeRadius.current = shape.radius;
  const mood = moodFor(assistant, mode, listening, hovering, alert !== null);

  // The tab views are read once the island's first frame is on screen, before the panel first opens.
  useEffect(() => {
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => void loadTabViews(), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);

  // The hit area follows the pill: at mount, on resizes, on placement changes and after every render.
  useLayoutEffect(() => {
    republish();
  });
  useEffect(() => {
    const el = pill.current;
    const onResize = () => republish();
    window.addEventListener('resize', onResize);
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(onResize);
    if (el) ro?.observe(el);
    return () => {
      window.removeEventListener('resize', onResize);
      ro?.disconnect();
    };
  }, [republish]);

  const handlers: PillHandlers = {
    onPointerDown: (e) => {
      becameDrag.current = false;
      const before = leaving().__brimvalePressesBeforeLeaving;
      pressedOpen.current =
        expandedRef.current || toldOnPanel() || (before !== undefined && pressesSinceOpen.current <= before);
      if (expandedRef.current || e.button !== 0) return;
      press.current = { x: e.screenX, y: e.screenY, started: false };
      try {
        e.currentTarget.setPointerCapture(e.pointerId);
      } catch {
        // A synthetic pointer cannot be captured; moves over the pill still arrive.
      }
    },
    onPointerMove: (e) => {
      const p = press.current;
      if (!p || p.started) return;
      if (Math.hypot(e.screenX - p.x, e.screenY - p.y) < DRAG_START_PX) return;
      p.started = true;
      becameDrag.current = true;
      invoke('island_drag_begin').catch(() => {});
    },
    onPointerUp: () => {
      press.current = null;
    },
    onPointerCancel: () => {
      press.current = null;
    },
    onClick: (e) => {
      // A click in the open panel is the panel's own, also the one that just closed it.
      // Told only after its press, it still makes the click the panel's.
      const onPanel = pressedOpen.current || toldOnPanel();
      pressedOpen.current = false;
      pressToldOnPanel.current = 0;
      if (expandedRef.current || onPanel || (e.target instanceof Element && e.target.closest('.island-shell'))) return;
      if (becameDrag.current) {
        becameDrag.current = false;
        return;
      }
      if (previewVisible) openFromPreview();
      else openPanel();
    },
  };

  return (
    <MotionConfig reducedMotion="user">
      <PointerFeedContext.Provider value={feed}>
        <main className="island-root" data-assistant={assistant} data-mode={mode}>
          <CursorTendril pathRef={tendrilPath} />
          <IslandPill
            pillRef={pill}
            mode={mode}
            placement={placement}
            shape={shape}
            label={label}
            labelWrap={labelFit.box?.wrapWidth ?? null}
            listening={listening}
            level={level}
            mood={mood}
            cue={cue}
            handlers={handlers}
            onFrame={republishPainted}
            jump={lockJump}
            preview={
              previewVisible ? (
                <ResponsePreview
                  heard={preview.heard}
                  answer={preview.answer}
                  mood={mood}
                  cue={cue}
                  onOpen={openFromPreview}
                  onDismiss={preview.dismiss}
                  onHeight={setPreviewHeight}
                />
              ) : null
            }
            panel={
              expanded ? (
                <IslandShell
                  timer={timer}
                  tab={tab}
                  onTab={setTab}
                  onCollapse={collapse}
                  mood={mood}
                  cue={cue}
                  level={level}
                  dropIn={dropIn}
                  response={responseOpen ? { heard: preview.heard, answer: preview.answer } : null}
                  onCloseResponse={() => {
                    setResponseOpen(false);
                    preview.dismiss();
                  }}
                  scale={scale}
                  largest={largest}
                  onScale={(v) => setStoredScale(effectiveScale(tab, v))}
                  typingNote={typingNote.note}
                  onFocusField={typingNote.onFocus}
                />
              ) : null
            }
          />
          <RegionToast placement={placement} onFrame={republishPainted} />
          {labelFit.measurer}
        </main>
      </PointerFeedContext.Provider>
    </MotionConfig>
  );
}
