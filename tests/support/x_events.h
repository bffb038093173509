// The next event of a test's own X connection, waiting a little for one to arrive.
#pragma once

#include <poll.h>

#include <optional>

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>

namespace brimvale::testing {

// The next queued event, or none when nothing came within a short wait (the caller's loop
// decides how long it keeps asking).
inline std::optional<XEvent> next_x_event(Display* display) {
    if (!XPending(display)) {
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, 20);
        return std::nullopt;
    }
    XEvent event;
    XNextEvent(display, &event);
    return event;
}

}  // namespace brimvale::testing
