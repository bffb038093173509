import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, scriptedBridge } from '../../testing/scriptedBridge';
import { HINT_DELAY_MS } from '../../components';
import { PowerView } from './PowerView';

const token = (action: string, expires_in_ms = 15_000) => ({ token: `t-${action}`, action, expires_in_ms });
const button = (name: string) => screen.getByRole('button', { name: new RegExp(`^${name}$`) });
const flush = () => act(async () => {});

describe('PowerView', () => {
  beforeEach(() => vi.useFakeTimers());
    it('locks at once without a card and keeps the buttons enabled', async () => {
    const bridge = scriptedBridge().answer('power_request', null);
    render(<PowerView />);
    fireEvent.click(button('Lock'));
    await flush();
    expect(bridge.callsOf('power_request')).toEqual([{ action: 'lock' }]);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    for (const name of ['Lock', 'Sleep', 'Restart', 'Shut down']) expect(button(name)).toBeEnabled();
    expect(button('Lock')).toHaveAccessibleDescription('Lock the screen now');
  });

  it('shows a hint above the button after a rest of the pointer, in the popup root, and hides it on leaving', async () => {
    scriptedBridge();
    render(
      <div data-popup-root data-testid="root">
        <PowerView />
      </div>,
    );
    fireEvent.pointerEnter(button('Sleep'));
    expect(screen.queryByRole('tooltip')).toBeNull();
    await act(async () => void vi.advanceTimersByTime(HINT_DELAY_MS));
    const hint = screen.getByRole('tooltip');
    expect(hint).toHaveTextContent('Put the computer to sleep');
    expect(hint.parentElement).toBe(screen.getByTestId('root'));
    // Drawn over the button, never under it where the label is.
    expect(hint.style.bottom).not.toBe('');
    fireEvent.pointerLeave(button('Sleep'));
    expect(screen.queryByRole('tooltip')).toBeNull();
  });

  it('counts a confirmation down from 15s to 1s, then drops it on the page only', async () => {
    const bridge = scriptedBridge().answer('power_request', ({ action }: { action: string }) => token(action)).answer('power_cancel', null);
    render(<PowerView />);
    fireEvent.click(button('Restart'));
    await flush();
    expect(screen.getByText('Restart the computer?')).toBeInTheDocument();
    expect(screen.getByText('Unsaved work in other apps may be lost · expires in 15s')).toBeInTheDocument();
    for (const name of ['Lock', 'Sleep', 'Restart', 'Shut down']) expect(screen.getAllByRole('button', { name })[0]).toBeDisabled();
    fireEvent.click(screen.getAllByRole('button', { name: 'Sleep' })[0]);
    expect(bridge.callsOf('power_request')).toHaveLength(1);

    await act(async () => vi.advanceTimersByTime(14_000));
    expect(screen.getByText(/expires in 1s$/)).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(1_000));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(screen.getByText('Confirmation expired.')).toBeInTheDocument();
    expect(bridge.callsOf('power_cancel')).toEqual([]);
    expect(button('Restart')).toBeEnabled();
  });

  it('cancels with the token by the card and by leaving the panel', async () => {
    const bridge = scriptedBridge().answer('power_request', ({ action }: { action: string }) => token(action)).answer('power_cancel', null);
    const { unmount } = render(<PowerView />);
    fireEvent.click(button('Sleep'));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(bridge.callsOf('power_cancel')).toEqual([{ token: 't-sleep' }]);

    fireEvent.click(button('Shut down'));
    await flush();
    unmount();
    expect(bridge.callsOf('power_cancel')).toEqual([{ token: 't-sleep' }, { token: 't-shutdown' }]);
  });

  it('confirms with the token, dropping the card before the answer; a refusal shows its text', async () => {
    const bridge = scriptedBridge()
      .answer('power_request', ({ action }: { action: string }) => token(action))
      .fail('power_confirm', 'no matching pending confirmation');
    render(<PowerView />);
    fireEvent.click(button('Shut down'));
    await flush();
    const dialog = screen.getByRole('alertdialog');
    fireEvent.click(dialog.querySelector('.pill-button--danger')!);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(bridge.callsOf('power_confirm')).toEqual([{ token: 't-shutdown', action: 'shutdown' }]);
    await flush();
    expect(screen.getByText('no matching pending confirmation')).toBeInTheDocument();
    expect(button('Shut down')).toBeEnabled();
  });

  it('asks once while a request is answered, and gives back a token that arrives after leaving', async () => {
    const answer = deferred<unknown>();
    const bridge = scriptedBridge().answer('power_request', () => answer.promise).answer('power_cancel', null);
    const { unmount } = render(<PowerView />);
    fireEvent.click(button('Restart'));
    fireEvent.click(button('Sleep'));
    expect(bridge.callsOf('power_request')).toEqual([{ action: 'restart' }]);
    unmount();
    await act(async () => answer.resolve(token('restart')));
    expect(bridge.callsOf('power_cancel')).toEqual([{ token: 't-restart' }]);
  });

  it('shows a failing request and leaves nothing pending; the next click clears the line', async () => {
    scriptedBridge().fail('power_request', 'power action failed');
    render(<PowerView />);
    fireEvent.click(button('Lock'));
    await flush();
    expect(screen.getByText('power action failed')).toBeInTheDocument();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    fireEvent.click(button('Lock'));
    expect(screen.queryByText('power action failed')).toBeNull();
    await flush();
  });
});
