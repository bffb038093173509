#pragma once
// A display connection of one facility's own. Xlib answers a lost server (XWayland ending, the X
// server restarting) by ending the process, whichever connection met it; here the loss marks only
// the connection it broke. The call that met it returns as on a closed connection, every later call
// on it returns at once without a reply, and its owner answers unavailable until it opens a new
// one once a display is back.
//
// Xlib hands the loss over on the thread whose call met it, and returns into that call: so nothing
// may wait for an event on a lost connection (XNextEvent with nothing queued would return with no
// event); read events only while XEventsQueued or XPending says some are there.
#include <atomic>
#include <memory>

struct _XDisplay;

namespace brimvale::platform {

class X11Connection {
public:
    // Opens $DISPLAY; nothing when there is no display to open.
    static std::unique_ptr<X11Connection> open();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    _XDisplay* display() const { return m_display; }
    // The server went away under this connection: nothing it held holds any more.
    bool lost() const { return m_lost.load(); }

private:
    explicit X11Connection(_XDisplay* display);
    static void on_lost(_XDisplay* display, void* self);

    _XDisplay* m_display;
    std::atomic<bool> m_lost{false};
};

}  // namespace brimvale::platform
