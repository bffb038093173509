import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { deferred, scriptedBridge } from '../../testing/scriptedBridge';
import { INITIAL_PLACEMENT } from '../geometry';
import { RegionBar } from './RegionBar';
import { RegionToast } from './RegionToast';

const idle = { id: null, phase: 'idle', rect: null, message: '' };
const ready = { id: 4, phase: 'ready', rect: { left: 0, top: 0, width: 200, height: 150 }, message: 'Hold Right Ctrl and ask about it' };

describe('RegionBar', () => {
  it('follows the service: status line, start, preview and clear', async () => {
    const bridge = scriptedBridge()
      .answer('region_status', idle)
      .answer('region_start', 1)
      .answer('region_cancel', null)
      .answer('region_preview', 'data:image/jpeg;base64,AAAA');
    render(<RegionBar />);
    await act(async () => {});
    expect(screen.getByRole('status').textContent).toBe('Ctrl + Shift · drag · Escape cancels');

    fireEvent.click(screen.getByText('Select screen region'));
    expect(bridge.callsOf('region_start')).toHaveLength(1);
    act(() =>
      bridge.emit('region-state', { id: 1, phase: 'selecting', rect: null, message: 'Draw around what you want to ask about. Esc cancels.' }),
    );
    expect(screen.getByRole('status').textContent).toBe('Draw around what you want to ask about. Esc cancels.');
    expect((screen.getByText('Select screen region') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByText('Cancel'));
    expect(bridge.callsOf('region_cancel')).toHaveLength(1);

    act(() => bridge.emit('region-state', ready));
    expect(screen.getByRole('status').textContent).toBe('200 × 150 · Local capture ready');
    fireEvent.click(screen.getByText('Preview'));
    await act(async () => {});
    expect(bridge.callsOf('region_preview')).toEqual([{ id: 4 }]);
    expect(screen.getByAltText('Selected screen region').getAttribute('src')).toBe('data:image/jpeg;base64,AAAA');
    fireEvent.click(screen.getByText('Clear'));
    expect(bridge.callsOf('region_cancel')).toHaveLength(2);
  });

  it('shows only the answer of the last preview request, and failures as the status', async () => {
    const first = deferred<string>();
    const second = deferred<string>();
    const answers = [first, second];
    const bridge = scriptedBridge()
      .answer('region_status', ready)
      .answer('region_preview', () => answers.shift()!.promise)
      .fail('region_start', 'Region selection is already running');
    render(<RegionBar />);
    await act(async () => {});
    fireEvent.click(screen.getByText('Preview'));
    fireEvent.click(screen.getByText('Preview'));
    await act(async () => second.resolve('data:image/jpeg;base64,BBBB'));
    await act(async () => first.resolve('data:image/jpeg;base64,AAAA'));
    expect(screen.getByAltText('Selected screen region').getAttribute('src')).toBe('data:image/jpeg;base64,BBBB');
    expect(bridge.callsOf('region_preview')).toHaveLength(2);

    fireEvent.click(screen.getByText('Select screen region'));
    await act(async () => {});
    expect(screen.getByRole('status').textContent).toBe('Region selection is already running');
  });
});

describe('RegionToast', () => {
  it('shows capturing, the ready picture, and an error for 3.5 s', async () => {
    vi.useFakeTimers();
    const bridge = scriptedBridge().answer('region_preview', 'data:image/jpeg;base64,CCCC');
    const { container } = render(<RegionToast placement={INITIAL_PLACEMENT} />);
    await act(async () => {});
    act(() => bridge.emit('region-state', { id: 2, phase: 'capturing', rect: null, message: 'Capturing selected area' }));
    expect(screen.getByText('Capturing…')).toBeTruthy();
    act(() => bridge.emit('region-state', { ...ready, id: 2 }));
    await act(async () => {});
    expect(bridge.callsOf('region_preview')).toEqual([{ id: 2 }]);
    expect(screen.getByText('Hold Right Ctrl and ask about it')).toBeTruthy();
    expect(container.querySelector('img')?.getAttribute('src')).toBe('data:image/jpeg;base64,CCCC');

    act(() => bridge.emit('region-state', { id: 3, phase: 'error', rect: null, message: 'Screen capture timed out' }));
    expect(screen.getByText('Screen capture timed out')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(3499));
    expect(screen.queryByText('Screen capture timed out')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1));
    await act(async () => vi.advanceTimersByTime(500));
    expect(screen.queryByText('Screen capture timed out')).toBeNull();
  });

  it.each([
    ['Windows screen capture is unavailable', 'Screen capture is unavailable'],
    ['Could not capture this display. Protected content may be unavailable', 'The screenshot failed'],
    ['Screen capture timed out', 'Screen capture timed out'],
  ])('says the error %j in the words of this desktop', async (message, shown) => {
    const bridge = scriptedBridge();
    render(<RegionToast placement={INITIAL_PLACEMENT} />);
    await act(async () => {});
    act(() => bridge.emit('region-state', { id: 3, phase: 'error', rect: null, message }));
    expect(screen.getByRole('status').textContent).toBe(shown);
  });

  it.each([
    [{ enabled: true, keys_everywhere: true }, 'Hold Right Ctrl and ask about it'],
    [{ enabled: true, keys_everywhere: false }, 'Hold Right Ctrl in an X11 app and ask about it'],
    [{ enabled: false, keys_everywhere: true }, 'Turn on the voice shortcut to ask about it'],
  ])('names the talk key only where it works now (%j)', async (reach, hint) => {
    const bridge = scriptedBridge()
      .answer('region_preview', 'data:image/jpeg;base64,CCCC')
      .answer('voice_status', { hotkey: 'Right Ctrl', ...reach });
    render(<RegionToast placement={INITIAL_PLACEMENT} />);
    await act(async () => {});
    act(() => bridge.emit('region-state', ready));
    await act(async () => {});
    expect(screen.getByText(hint)).toBeTruthy();
  });
});
