import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { Icon, ICON_NAMES, type IconName } from './Icon';
import { LevelSlider } from './LevelSlider';
import { ProgressRing } from './ProgressRing';
import { SegmentedTabs } from './SegmentedTabs';
import { SignalBars, litSignalBars } from './SignalBars';
import { ToggleSwitch } from './ToggleSwitch';
import { ListSelect, TYPE_AHEAD_MS } from './ListSelect';

describe('ProgressRing', () => {
  it.each([
    [130, false, '100%', 'CPU 100 percent', true],
    [-5, false, '0%', 'CPU 0 percent', true],
    [42.6, false, '43%', 'CPU 43 percent', true],
    [50, true, 'n/a', 'CPU unavailable', false],
  ])('value %s unavailable %s shows %s', (value, unavailable, text, name, arc) => {
    const { container } = render(<ProgressRing value={value} unavailable={unavailable} label="CPU" />);
    expect(screen.getByRole('img')).toHaveAccessibleName(name);
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(container.querySelector('.progress-ring__arc') !== null).toBe(arc);
  });

  it('a full ring has no dash offset', () => {
    const { container } = render(<ProgressRing value={130} />);
    expect(Number(container.querySelector('.progress-ring__arc')!.getAttribute('stroke-dashoffset'))).toBeCloseTo(0);
  });
});

describe('SignalBars', () => {
  it.each([
    [5, 4],
    [3, 2],
    [0, 0],
    [1, 1],
    [2, 2],
    [4, 3],
    [9, 4],
    [-1, 0],
  ])('%s of 5 lights %s', (bars, lit) => {
    expect(litSignalBars(bars)).toBe(lit);
  });

  it('names the signal for assistive technology', () => {
    const { container } = render(<SignalBars bars={3} />);
    expect(screen.getByRole('img')).toHaveAccessibleName('Signal 3 of 5');
    expect(container.querySelectorAll('.signal-bars__bar--lit')).toHaveLength(2);
  });
});

describe('LevelSlider', () => {
  function Owned({ start, onCommit }: { start: number; onCommit: (v: number) => void }) {
    const [v, setV] = useState(start);
    return <LevelSlider value={v} onChange={setV} onCommit={onCommit} label="Volume" right={`${Math.round(v * 100)}%`} />;
  }

  it.each([
    ['ArrowRight', 0.98, 1],
    ['ArrowUp', 0.5, 0.55],
    ['ArrowLeft', 0.02, 0],
    ['ArrowDown', 0.5, 0.45],
  ])('%s at %s commits %s', async (key, start, want) => {
    const onCommit = vi.fn();
    render(<Owned start={start} onCommit={onCommit} />);
    const slider = screen.getByRole('slider', { name: 'Volume' });
    slider.focus();
    await userEvent.keyboard(`{${key}}`);
    expect(onCommit).toHaveBeenCalledWith(want);
    expect(slider).toHaveAttribute('aria-valuenow', String(Math.round(want * 100)));
  });

  it('ignores other keys and drags change the fill, commit only on release', () => {
    const onChange = vi.fn();
    const onCommit = vi.fn();
    render(<LevelSlider value={0.5} onChange={onChange} onCommit={onCommit} label="Volume" />);
    const slider = screen.getByRole('slider');
    fireEvent.keyDown(slider, { key: 'a' });
    expect(onCommit).not.toHaveBeenCalled();
    slider.getBoundingClientRect = () => ({ left: 100, width: 200, top: 0, height: 46, right: 300, bottom: 46, x: 100, y: 0, toJSON: () => ({}) });
    fireEvent.pointerDown(slider, { clientX: 150, pointerId: 1 });
    fireEvent.pointerMove(slider, { clientX: 500, pointerId: 1 });
    expect(onChange.mock.calls.map((c) => c[0])).toEqual([0.25, 1]);
    expect(onCommit).not.toHaveBeenCalled();
    fireEvent.pointerUp(slider, { clientX: 20, pointerId: 1 });
    expect(onCommit).toHaveBeenCalledWith(0);
  });

  it('keeps the value when the bar has no width', () => {
    const onChange = vi.fn();
    render(<LevelSlider value={0.3} onChange={onChange} label="Volume" />);
    fireEvent.pointerDown(screen.getByRole('slider'), { clientX: 150, pointerId: 1 });
    expect(onChange).toHaveBeenCalledWith(0.3);
  });
});

describe('ToggleSwitch and SegmentedTabs', () => {
  it('the switch only reports the opposite of what it is given', async () => {
    const onChange = vi.fn();
    const { rerender } = render(<ToggleSwitch checked={false} onChange={onChange} label="Energy saver" />);
    const sw = screen.getByRole('switch', { name: 'Energy saver' });
    await userEvent.click(sw);
    expect(onChange).toHaveBeenLastCalledWith(true);
    expect(sw).toHaveAttribute('aria-checked', 'false');
    rerender(<ToggleSwitch checked onChange={onChange} label="Energy saver" disabled />);
    await userEvent.click(sw);
    expect(onChange).toHaveBeenCalledTimes(1);
    // Disabled, it still shows that it is on: the knob sits on the right.
    render(<ToggleSwitch checked label="Dictation" disabled />);
    const off = screen.getByRole('switch', { name: 'Dictation' });
    expect(off).toHaveAttribute('aria-checked', 'true');
    expect((off.firstElementChild as HTMLElement).style.transform).toContain('translateX(20px)');
  });

  it('tabs mark the selected item and report clicks by id', async () => {
    const onChange = vi.fn();
    render(
      <SegmentedTabs
        items={[
          { id: 'all', label: 'All' },
          { id: 'pinned', label: 'Pinned' },
        ]}
        value="all"
        onChange={onChange}
        layoutId="clip-filter"
        size="sm"
      />,
    );
    expect(screen.getByRole('tab', { name: 'All' })).toHaveAttribute('aria-selected', 'true');
    await act(async () => userEvent.click(screen.getByRole('tab', { name: 'Pinned' })));
    expect(onChange).toHaveBeenCalledWith('pinned');
  });
});

describe('Icon', () => {
  it('draws every named glyph, hidden from assistive technology', () => {
    for (const name of ICON_NAMES) {
      const { container, unmount } = render(<Icon name={name as IconName} />);
      const svg = container.querySelector('svg')!;
      expect(svg.childElementCount, name).toBeGreaterThan(0);
      expect(svg).toHaveAttribute('aria-hidden', 'true');
      unmount();
    }
    expect(ICON_NAMES).toHaveLength(48);
  });
});

describe('ListSelect', () => {
  const FRUIT = [
    { value: 'apple', label: 'Apple' },
    { value: 'banana', label: 'Banana' },
    { value: 'blueberry', label: 'Blueberry' },
    { value: 'cherry', label: 'Cherry', disabled: true },
    { value: 'date', label: 'Date' },
  ];

  function Owner({ start = 'banana', onPick }: { start?: string; onPick?: (v: string) => void }) {
    const [value, setValue] = useState(start);
    return (
      <ListSelect
        label="Fruit"
        value={value}
        options={FRUIT}
        onChange={(v) => {
          onPick?.(v);
          setValue(v);
        }}
      />
    );
  }
  const box = () => screen.getByRole('combobox', { name: 'Fruit' });
  const active = () => {
    const id = box().getAttribute('aria-activedescendant');
    return id ? document.getElementById(id)?.textContent : null;
  };

  it('opens on a click with the current option marked, and a click on another picks it and closes', async () => {
    const picks: string[] = [];
    render(<Owner onPick={(v) => picks.push(v)} />);
    expect(box()).toHaveTextContent('Banana');
    expect(box()).toHaveAttribute('aria-expanded', 'false');
    await userEvent.click(box());
    const list = screen.getByRole('listbox', { name: 'Fruit' });
    expect(box()).toHaveAttribute('aria-expanded', 'true');
    expect(screen.getByRole('option', { name: 'Banana' })).toHaveAttribute('aria-selected', 'true');
    expect(active()).toBe('Banana');
    expect(list).toContainElement(screen.getByRole('option', { name: 'Date' }));

    await userEvent.click(screen.getByRole('option', { name: 'Date' }));
    expect(picks).toEqual(['date']);
    expect(box()).toHaveTextContent('Date');
    expect(screen.queryByRole('listbox')).toBeNull();
    // The focus never left the button, so the island around it keeps its focus too.
    expect(box()).toHaveFocus();
  });

  it('ignores a click on a disabled option, closes on a press outside, and picking the same value sends nothing', async () => {
    const picks: string[] = [];
    render(
      <div>
        <p>outside</p>
        <Owner onPick={(v) => picks.push(v)} />
      </div>,
    );
    await userEvent.click(box());
    await userEvent.click(screen.getByRole('option', { name: 'Cherry' }));
    expect(screen.getByRole('listbox')).toBeInTheDocument();
    await userEvent.click(screen.getByText('outside'));
    expect(screen.queryByRole('listbox')).toBeNull();
    await userEvent.click(box());
    await userEvent.click(screen.getByRole('option', { name: 'Banana' }));
    expect(picks).toEqual([]);
  });

  it.each([
    ['ArrowDown opens at the current option', ['{ArrowDown}'], 'Banana'],
    ['arrows move and stop at the ends', ['{ArrowDown}', '{ArrowUp}', '{ArrowUp}', '{ArrowUp}'], 'Apple'],
    ['arrows skip a disabled option', ['{ArrowDown}', '{ArrowDown}', '{ArrowDown}'], 'Date'],
    ['End and Home', ['{Enter}', '{End}'], 'Date'],
    ['Home', ['{Enter}', '{End}', '{Home}'], 'Apple'],
    ['one letter finds the next option starting with it', ['{Enter}', 'b'], 'Blueberry'],
    ['the same letter again cycles', ['{Enter}', 'b', 'b'], 'Banana'],
    ['letters typed together search together', ['{Enter}', 'd', 'a'], 'Date'],
    ['a letter on the closed button opens at its match', ['a'], 'Apple'],
  ])('%s', async (_name, keys, expected) => {
    render(<Owner />);
    box().focus();
    for (const k of keys) await userEvent.keyboard(k);
    expect(screen.getByRole('listbox')).toBeInTheDocument();
    expect(active()).toBe(expected);
  });

  it('Enter picks the active option; Escape closes only the list', async () => {
    const picks: string[] = [];
    const outer: string[] = [];
    const onKey = (e: KeyboardEvent) => outer.push(e.key);
    window.addEventListener('keydown', onKey);
    try {
      render(<Owner onPick={(v) => picks.push(v)} />);
      box().focus();
      await userEvent.keyboard('{ArrowDown}{ArrowDown}{Enter}');
      expect(picks).toEqual(['blueberry']);
      expect(screen.queryByRole('listbox')).toBeNull();

      await userEvent.keyboard('{ArrowDown}{ArrowUp}{Escape}');
      expect(screen.queryByRole('listbox')).toBeNull();
      expect(picks).toEqual(['blueberry']);
      expect(outer).not.toContain('Escape');
      // Closed, Escape is the page's again.
      await userEvent.keyboard('{Escape}');
      expect(outer).toContain('Escape');
    } finally {
      window.removeEventListener('keydown', onKey);
    }
  });

  it('type-ahead starts over after a pause', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    render(<Owner />);
    box().focus();
    await userEvent.keyboard('{Enter}d');
    expect(active()).toBe('Date');
    vi.setSystemTime(Date.now() + TYPE_AHEAD_MS + 1);
    await userEvent.keyboard('a');
    expect(active()).toBe('Apple');
  });

  it('a disabled or empty select does not open', async () => {
    const { rerender } = render(<ListSelect label="Fruit" value="apple" options={FRUIT} disabled onChange={() => {}} />);
    expect(box()).toBeDisabled();
    rerender(<ListSelect label="Fruit" value="" options={[]} placeholder="None" onChange={() => {}} />);
    expect(box()).toBeDisabled();
    expect(box()).toHaveTextContent('None');
    await userEvent.click(box());
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('opens its list inside the popup root rather than inside a scrolling parent', async () => {
    render(
      <div data-popup-root data-testid="root">
        <div style={{ overflow: 'auto' }} data-testid="scroller">
          <Owner />
        </div>
      </div>,
    );
    await userEvent.click(box());
    const list = screen.getByRole('listbox');
    expect(list.parentElement).toBe(screen.getByTestId('root'));
  });
});
