#pragma once
// Where an X window sits in the tree, for the island's own focus checks.
#include <X11/Xlib.h>

namespace brimvale::shell::gtk {

// Main thread: the X window `xid` is `own` or inside it (None, PointerRoot and the root are not).
bool x_window_inside(Display* x, ::Window xid, ::Window own);

}  // namespace brimvale::shell::gtk
