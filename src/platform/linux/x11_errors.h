#pragma once
// Xlib's default error handler ends the process on any refused request, whichever connection made
// it; XWayland refuses some (reading its root window) that an X server grants.
struct _XDisplay;

namespace brimvale::platform {

// Installs, once for the process, an Xlib error handler that never ends it: the refused request's
// call simply fails, and the log says so.
void install_x11_error_handler();

// The toolkit's own connection: its errors go on to the handler set before ours (GDK's, which
// keeps GDK's error traps working).
void set_x11_toolkit_display(_XDisplay* display);

}  // namespace brimvale::platform
