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

}  // namespace

void install_x11_error_handler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        // Setting no handler puts Xlib's own back and gives the one before; setting ours then gives
        // Xlib's own, so the one before is handed errors only when it is not the one that exits.
        ErrorHandler before = XSetErrorHandler(nullptr);
        ErrorHandler xlib_default = XSetErrorHandler(refused);
        g_chained.store(before == xlib_default || before == refused ? nullptr : before);
    });
}

void set_x11_toolkit_display(_XDisplay* display) { g_toolkit.store(display); }

}  // namespace brimvale::platform
