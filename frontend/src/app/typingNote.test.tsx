import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TYPING_NOTE, TYPING_NOTE_MS, typingNeedsX11Focus, useTypingNote } from './typingNote';

function Panel({ needed }: { needed: boolean }) {
  const { note, onFocus } = useTypingNote(needed);
  return (
    <div onFocus={onFocus}>
      <input aria-label="Search" />
      <button type="button">Go</button>
      {note && <p role="status">{note}</p>}
    </div>
  );
}

describe('the typing note', () => {
  afterEach(() => vi.useRealTimers());

  it('is needed only where the host said so', () => {
    expect(typingNeedsX11Focus('?keyboard=x11-focus')).toBe(true);
    expect(typingNeedsX11Focus('?ipc=ws%3A%2F%2F127.0.0.1%3A1&keyboard=x11-focus')).toBe(true);
    expect(typingNeedsX11Focus('')).toBe(false);
    expect(typingNeedsX11Focus('?keyboard=anything')).toBe(false);
  });

  it('shows once, on the first field used, for a while', () => {
    vi.useFakeTimers();
    render(<Panel needed />);
    fireEvent.focus(screen.getByRole('button', { name: 'Go' }));
    expect(screen.queryByRole('status')).toBeNull();
    fireEvent.focus(screen.getByRole('textbox', { name: 'Search' }));
    expect(screen.getByRole('status').textContent).toBe(TYPING_NOTE);
    act(() => void vi.advanceTimersByTime(TYPING_NOTE_MS));
    expect(screen.queryByRole('status')).toBeNull();
    fireEvent.blur(screen.getByRole('textbox', { name: 'Search' }));
    fireEvent.focus(screen.getByRole('textbox', { name: 'Search' }));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('says nothing elsewhere', () => {
    render(<Panel needed={false} />);
    fireEvent.focus(screen.getByRole('textbox', { name: 'Search' }));
    expect(screen.queryByRole('status')).toBeNull();
  });
});
