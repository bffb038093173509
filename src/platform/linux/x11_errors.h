#pragma once
// Xlib's default error handler ends the process on any refused request, whichever connection made
// it; XWayland refuses some (reading its root window) that an X server grants.
namespace brimvale::platform {

// Installs, once for the process, an Xlib error handler that never ends it: the refused request's
// call simply fails. A handler set before it (GDK's, for GDK's own connection) still gets each error.
void install_x11_error_handler();

}  // namespace brimvale::platform
