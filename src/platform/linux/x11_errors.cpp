#include "platform/linux/x11_errors.h"

#include <atomic>
#include <cstdio>
#include <mutex>

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>

namespace brimvale::platform {

namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);

// Xlib keeps one handler for the whole process, so what it hands on to is process-wide too.
std::atomic<ErrorHandler> g_chained{nullptr};
std::atomic<Display*> g_toolkit{nullptr};

int refused(Display* display, XErrorEvent* event) {
    if (ErrorHandler chained = g_chained.load(); chained && display == g_toolkit.load())
        return chained(display, event);
    char text[128] = {};
    XGetErrorText(display, event->error_code, text, sizeof text - 1);
    std::fprintf(stderr, "brimvale: X request %d refused: %s\n", static_cast<int>(event->request_code), text);
    return 0;
}

// Says which display was lost and returns: the connection's own exit handler then marks it lost
// (see x11_connection.h), where Xlib's default handler, and GDK's, would end the process.
int connection_lost(Display* display) {
    std::fprintf(stderr, "brimvale: the connection to the X display %s was lost\n",
                 display ? DisplayString(display) : "?");
    return 0;
}

}  // namespace

void install_x11_io_error_handler() { XSetIOErrorHandler(connection_lost); }

void install_x11_error_handler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        install_x11_io_error_handler();
        // Setting no handler puts Xlib's own back and gives the one before; setting ours then gives
        // Xlib's own, so the one before is handed errors only when it is not the one that exits.
        ErrorHandler before = XSetErrorHandler(nullptr);
        ErrorHandler xlib_default = XSetErrorHandler(refused);
        g_chained.store(before == xlib_default || before == refused ? nullptr : before);
    });
}

void set_x11_toolkit_display(_XDisplay* display) { g_toolkit.store(display); }

}  // namespace brimvale::platform
