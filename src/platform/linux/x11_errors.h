#pragma once
// Xlib's default error handler ends the process on any refused request, whichever connection made
// it; XWayland refuses some (reading its root window) that an X server grants.
struct _XDisplay;

namespace brimvale::platform {

// Installs, once for the process, Xlib error handlers that never end it: the refused request's call
// simply fails, and the log says so; a lost connection is left to its owner.
void install_x11_error_handler();

// Installs Xlib's process-wide I/O error handler, which only logs the lost display (once with the
// handler above; again after a toolkit that sets its own). Xlib then calls that connection's exit
// handler, whose default ends the process: every connection sets its own (x11_connection.h).
void install_x11_io_error_handler();

// The toolkit's own connection: its errors go on to the handler set before ours (GDK's, which
// keeps GDK's error traps working).
void set_x11_toolkit_display(_XDisplay* display);

}  // namespace brimvale::platform
