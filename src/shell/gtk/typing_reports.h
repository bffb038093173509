#pragma once
// The page tells which of its fields takes typing, for a surface that takes the keyboard only then.

namespace brimvale::shell::gtk {

class GtkIslandWindow;

// Main thread: the page says whether one of its fields takes typing, for a surface that takes
// the keyboard only then. Anything but true or false is ignored.
void report_typing(GtkIslandWindow& w);

}  // namespace brimvale::shell::gtk
