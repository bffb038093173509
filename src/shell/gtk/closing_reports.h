#pragma once
// The page tells the host as its panel starts to close, so that the keyboard goes back before the
// closing motion rather than once the window is told the panel has closed.

namespace brimvale::shell::gtk {

class GtkIslandWindow;

// Main thread, before the page loads: the page's "brimvale-panel-closing" event on its window
// hands the keyboard back (GtkIslandWindow::give_keyboard_back). Whatever comes with it is ignored.
void report_closing(GtkIslandWindow& w);

}  // namespace brimvale::shell::gtk
