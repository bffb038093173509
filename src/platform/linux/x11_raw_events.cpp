#include "platform/linux/x11_raw_events.h"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace brimvale::platform {

X11RawEvents::X11RawEvents(std::initializer_list<int> raw_types) : m_connection(X11Connection::open()) {
    if (!m_connection) return;
    m_display = m_connection->display();
    int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
    m_watching = XQueryExtension(m_display, "XInputExtension", &opcode, &event, &error) &&
                 XIQueryVersion(m_display, &major, &minor) == Success && major * 100 + minor >= 201;
    if (!m_watching) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int type : raw_types) XISetMask(bits, type);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    // The first query comes after this request: every event later than its reply arrives.
    XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
}

X11RawEvents::~X11RawEvents() = default;

_XDisplay* X11RawEvents::display() const { return m_connection && !m_connection->lost() ? m_display : nullptr; }

bool X11RawEvents::still_current(std::chrono::milliseconds max_age) const {
    if (!display() || !m_read || !m_watching) return false;
    if (std::chrono::steady_clock::now() - m_read_at >= max_age) return false;
    return XEventsQueued(m_display, QueuedAfterReading) == 0;
}

void X11RawEvents::mark_read() {
    if (!display()) return;
    while (XEventsQueued(m_display, QueuedAlready) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
    }
    m_read = true;
    m_read_at = std::chrono::steady_clock::now();
}

}  // namespace brimvale::platform
