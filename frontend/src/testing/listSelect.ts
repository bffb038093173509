import { act, fireEvent, screen, within } from '@testing-library/react';

/** Opens an in-page drop-down with a click and clicks the option with this text. */
export async function chooseOption(box: HTMLElement, option: string | RegExp) {
  await act(async () => void fireEvent.click(box));
  const list = screen.getByRole('listbox', { name: box.getAttribute('aria-label') ?? '' });
  await act(async () => void fireEvent.click(within(list).getByRole('option', { name: option })));
}
