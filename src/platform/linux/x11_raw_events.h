#pragma once
// A display connection of its own that hears XInput2 raw events on the root window, which the server
// hands to every observer whatever the grabs. A reader that keeps what it last asked the server can
// tell from it, without a round trip, whether the answer may have changed since: while no event has
// come in, the device did nothing.
#include <chrono>
#include <initializer_list>
#include <memory>

#include "platform/linux/x11_connection.h"

struct _XDisplay;

namespace brimvale::platform {

class X11RawEvents {
public:
    // Opens $DISPLAY and selects `raw_types` (XI_Raw* event types, and any other XInput 2 event the
    // root window can have) on the root window when the server speaks XInput 2.1
    // or later; older servers deliver raw events to nobody during a grab, so nothing is selected then
    // and every answer is asked afresh.
    explicit X11RawEvents(std::initializer_list<int> raw_types);
    ~X11RawEvents();
    X11RawEvents(const X11RawEvents&) = delete;
    X11RawEvents& operator=(const X11RawEvents&) = delete;

    // Null when there is no display, or once its server has gone.
    _XDisplay* display() const;
    // Whether the server sends the raw events (XInput 2.1 or later).
    bool watching() const { return m_watching; }

    // Whether an answer read at the last `mark_read` still holds: the server has sent no event since
    // (the socket is read without waiting) and it is younger than `max_age`, for changes the server
    // makes without an event.
    bool still_current(std::chrono::milliseconds max_age) const;
    // Right after a fresh query: the events read by then came before its reply, which already counts
    // them, so they are dropped.
    void mark_read();

private:
    std::unique_ptr<X11Connection> m_connection;
    _XDisplay* m_display = nullptr;
    bool m_watching = false;
    bool m_read = false;
    std::chrono::steady_clock::time_point m_read_at;
};

}  // namespace brimvale::platform
