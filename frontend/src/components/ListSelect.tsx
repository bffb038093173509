import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { Icon } from './Icon';

export interface ListOption<T extends string | number = string> {
  value: T;
  label: string;
  disabled?: boolean;
}

export interface ListSelectProps<T extends string | number = string> {
  options: ReadonlyArray<ListOption<T>>;
  /** The chosen value; one that no option has shows `placeholder`. */
  value: T | null;
  onChange: (value: T) => void;
  /** The accessible name of the control and of its list. */
  label: string;
  disabled?: boolean;
  className?: string;
  placeholder?: string;
}

/** Letters typed within this long of each other search together. */
export const TYPE_AHEAD_MS = 700;
const GAP = 4;
const EDGE = 6;

/**
 * A drop-down drawn in the page. A native select opens a popup window of its own in the desktop host,
 * which takes the focus from the island and closes it, so every choice list uses this one instead.
 * The focus stays on the button; the list is named by `aria-activedescendant`.
 */
export function ListSelect<T extends string | number = string>({
  options,
  value,
  onChange,
  label,
  disabled = false,
  className,
  placeholder = '',
}: ListSelectProps<T>) {
  const id = useId();
  const listId = `${id}-list`;
  const optionId = (i: number) => `${id}-opt-${i}`;
  const buttonRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const [place, setPlace] = useState<{ root: HTMLElement; style: CSSProperties } | null>(null);
  const typed = useRef({ text: '', at: 0 });

  const chosen = options.findIndex((o) => o.value === value);
  const enabled = (i: number) => i >= 0 && i < options.length && !options[i].disabled;

  const close = useCallback(() => {
    setOpen(false);
    setPlace(null);
  }, []);

  const openAt = (index: number) => {
    if (disabled || options.length === 0) return;
    setActive(index);
    setOpen(true);
  };

  const pick = (index: number) => {
    close();
    if (!enabled(index)) return;
    const next = options[index].value;
    if (next !== value) onChange(next);
  };

  // The next enabled option from `from` in steps of `step`, or `from` itself when there is none.
  const step = (from: number, by: number) => {
    for (let i = from + by; i >= 0 && i < options.length; i += by) if (enabled(i)) return i;
    return from;
  };
  const first = () => step(-1, 1);
  const last = () => step(options.length, -1);

  // Type-ahead: the typed letters so far, or one letter pressed again and again cycling its options.
  const search = (key: string, from: number) => {
    const now = Date.now();
    const t = typed.current;
    t.text = now - t.at > TYPE_AHEAD_MS ? key : t.text + key;
    t.at = now;
    const text = t.text.toLowerCase();
    const repeat = [...text].every((c) => c === text[0]);
    const wanted = repeat ? text[0] : text;
    const begin = repeat || text.length === 1 ? from + 1 : Math.max(from, 0);
    for (let k = 0; k < options.length; k++) {
      const i = (begin + k) % options.length;
      if (enabled(i) && options[i].label.toLowerCase().startsWith(wanted)) return i;
    }
    return -1;
  };

  const onKeyDown = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (disabled) return;
    const printable = e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey;
    const searching = Date.now() - typed.current.at <= TYPE_AHEAD_MS && typed.current.text !== '';
    if (!open) {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp' || e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        openAt(enabled(chosen) ? chosen : first());
      } else if (e.key === 'Home' || e.key === 'End') {
        e.preventDefault();
        openAt(e.key === 'Home' ? first() : last());
      } else if (printable) {
        e.preventDefault();
        const found = search(e.key, chosen);
        openAt(found >= 0 ? found : enabled(chosen) ? chosen : first());
      }
      return;
    }
    switch (e.key) {
      case 'ArrowDown':
        setActive((a) => step(a, 1));
        break;
      case 'ArrowUp':
        setActive((a) => (a < 0 ? last() : step(a, -1)));
        break;
      case 'Home':
        setActive(first());
        break;
      case 'End':
        setActive(last());
        break;
      case 'Enter':
        pick(active);
        break;
      case 'Escape':
        // Only the list closes, not the island around it.
        e.stopPropagation();
        close();
        break;
      case 'Tab':
        close();
        return;
      default:
        if (printable && !(e.key === ' ' && !searching)) {
          const found = search(e.key, active);
          if (found >= 0) setActive(found);
        } else if (e.key === ' ') {
          pick(active);
        } else {
          return;
        }
    }
    e.preventDefault();
  };

  // A press anywhere else, or a scroll of what lies under the list, closes it.
  useEffect(() => {
    if (!open) return;
    const inside = (t: EventTarget | null) =>
      t instanceof Node && (buttonRef.current?.contains(t) || listRef.current?.contains(t));
    const onPress = (e: PointerEvent | MouseEvent) => {
      if (!inside(e.target)) close();
    };
    const onScroll = (e: Event) => {
      if (!inside(e.target)) close();
    };
    document.addEventListener('pointerdown', onPress, true);
    document.addEventListener('scroll', onScroll, true);
    return () => {
      document.removeEventListener('pointerdown', onPress, true);
      document.removeEventListener('scroll', onScroll, true);
    };
  }, [open, close]);

  // Options that change under an open list (a reload) close it rather than point at the wrong one.
  // Closed in the same commit as the change: a press that opens the list right after it (the next
  // event) is never undone by a close that was still waiting to run.
  useLayoutEffect(() => {
    close();
  }, [options.length, disabled, close]);

  // Place the list under the button, or over it when there is more room there, inside the panel:
  // the window ends at the panel's edge, so a list that reached past it could not be clicked.
  useLayoutEffect(() => {
    if (!open) return;
    const button = buttonRef.current;
    if (!button) return;
    const root = (button.closest('[data-popup-root]') as HTMLElement | null) ?? document.body;
    const b = button.getBoundingClientRect();
    const fixed = root === document.body;
    const r = fixed ? { top: 0, left: 0, bottom: window.innerHeight, right: window.innerWidth, width: window.innerWidth } : root.getBoundingClientRect();
    const scale = !fixed && root.offsetWidth > 0 && r.width > 0 ? r.width / root.offsetWidth : 1;
    const below = (r.bottom - b.bottom) / scale - GAP - EDGE;
    const above = (b.top - r.top) / scale - GAP - EDGE;
    const natural = listRef.current?.scrollHeight ?? 0;
    const up = natural > below && above > below;
    const width = (r.right - r.left) / scale;
    const minWidth = b.width / scale;
    const left = Math.max(EDGE, Math.min((b.left - r.left) / scale, width - Math.max(minWidth, listRef.current?.offsetWidth ?? 0) - EDGE));
    const style: CSSProperties = {
      position: fixed ? 'fixed' : 'absolute',
      left,
      minWidth,
      maxHeight: Math.max(up ? above : below, 40),
    };
    if (up) style.bottom = (r.bottom - b.top) / scale + GAP;
    else style.top = (b.bottom - r.top) / scale + GAP;
    setPlace((p) => (p && p.root === root && JSON.stringify(p.style) === JSON.stringify(style) ? p : { root, style }));
  }, [open, place]);

  // Keep the active option inside the list's own scroll box; the page around it must not move.
  useEffect(() => {
    const list = listRef.current;
    const el = open && active >= 0 ? (list?.children[active] as HTMLElement | undefined) : undefined;
    if (!list || !el) return;
    if (el.offsetTop < list.scrollTop) list.scrollTop = el.offsetTop;
    else if (el.offsetTop + el.offsetHeight > list.scrollTop + list.clientHeight)
      list.scrollTop = el.offsetTop + el.offsetHeight - list.clientHeight;
  }, [open, active, place]);

  const list = open && (
    <ul
      ref={listRef}
      id={listId}
      role="listbox"
      aria-label={label}
      className="list-select__list panel-scroll"
      // Measured first, shown once placed.
      style={place?.style ?? { position: 'fixed', visibility: 'hidden', top: 0, left: 0 }}
    >
      {options.map((o, i) => (
        <li
          key={String(o.value)}
          id={optionId(i)}
          role="option"
          aria-selected={i === chosen}
          aria-disabled={o.disabled || undefined}
          className={`list-select__option${i === active ? ' list-select__option--active' : ''}`}
          // The button keeps the focus, so the island never sees it leave.
          onMouseDown={(e) => e.preventDefault()}
          onMouseMove={() => enabled(i) && i !== active && setActive(i)}
          onClick={() => enabled(i) && pick(i)}
        >
          <span className="list-select__text">{o.label}</span>
          {i === chosen && <Icon name="check" size={13} className="list-select__check" />}
        </li>
      ))}
    </ul>
  );

  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        role="combobox"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-activedescendant={open && active >= 0 ? optionId(active) : undefined}
        aria-label={label}
        disabled={disabled || options.length === 0}
        className={`list-select${className ? ` ${className}` : ''}`}
        onClick={() => (open ? close() : openAt(enabled(chosen) ? chosen : first()))}
        onKeyDown={onKeyDown}
      >
        <span className="list-select__value">{chosen >= 0 ? options[chosen].label : placeholder}</span>
        <Icon name="chevron" size={11} className="list-select__chevron" />
      </button>
      {list && createPortal(list, place?.root ?? buttonRef.current?.closest('[data-popup-root]') ?? document.body)}
    </>
  );
}
