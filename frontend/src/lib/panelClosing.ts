// The panel is about to close: the page says so on its window as the close starts (before its
// closing motion, and as soon as a tab has done its job), so that a host that gave the panel the
// keyboard gives it back at once, not once the panel is gone.
export const PANEL_CLOSING_EVENT = 'brimvale-panel-closing';

export function announcePanelClosing(): void {
  window.dispatchEvent(new Event(PANEL_CLOSING_EVENT));
}
