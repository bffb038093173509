#pragma once
// The X11 window manager as a client sees it: whether one runs, the name it gives itself, and
// which windows are its own. One reading for the island (GDK's Xlib display) and the clipboard
// (its XCB connections).
#include <chrono>
#include <cstdint>
#include <string>

struct _XDisplay;
struct xcb_connection_t;

namespace brimvale::platform {

// A window manager holds the screen's WM_Sn selection.
bool window_manager_running(_XDisplay* x);

// The name the window manager gives itself on its _NET_SUPPORTING_WM_CHECK window; empty while
// none has announced itself.
std::string window_manager_name(_XDisplay* x);

// The name as on `x`, or, while none is there, once the window manager announces itself within
// `wait`, read on a connection of its own (the caller's events stay its own, and a server lost
// meanwhile ends only the wait). Empty if none does.
std::string await_window_manager_name(_XDisplay* x, std::chrono::milliseconds wait);

// `window` is one of the window manager's own: its id carries the client base of the manager's
// check window, or, while it names none, of the window holding WM_S0. False while no window
// manager runs.
bool made_by_window_manager(xcb_connection_t* c, std::uint32_t window);

}  // namespace brimvale::platform
