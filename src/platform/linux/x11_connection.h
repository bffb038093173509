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
//
// An XCB connection (open_xcb) is opened with the same bounded first answer; XCB only marks a lost
// connection, which lost() then says.
#include <atomic>
#include <memory>

#include "platform/linux/unique_fd.h"

struct _XDisplay;
struct xcb_connection_t;

namespace brimvale::platform {

// Whether the server of a display (a DISPLAY value) answers: the connection setup is sent as it is
// made, and the answer read later, so a caller may ask another display meanwhile. A display that is
// not a local socket is left to Xlib, and counts as answering.
class X11ServerQuestion {
public:
    explicit X11ServerQuestion(const char* name);
    // True once the server has answered, waiting up to `limit_ms` for it; false for good where no
    // server took the connection.
    bool answered(int limit_ms);

private:
    UniqueFd m_fd;
    bool m_answered = false;
};

class X11Connection {
public:
    // Opens $DISPLAY; nothing when there is no display to open, or none answers at once.
    static std::unique_ptr<X11Connection> open();
    // The same through XCB: display() is then null, xcb() the connection.
    static std::unique_ptr<X11Connection> open_xcb();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    _XDisplay* display() const { return m_display; }
    xcb_connection_t* xcb() const { return m_xcb; }
    // The server went away under this connection: nothing it held holds any more.
    bool lost() const;

private:
    explicit X11Connection(_XDisplay* display);
    explicit X11Connection(xcb_connection_t* connection) : m_xcb(connection) {}
    static void on_lost(_XDisplay* display, void* self);

    _XDisplay* m_display = nullptr;
    xcb_connection_t* m_xcb = nullptr;
    std::atomic<bool> m_lost{false};
};

}  // namespace brimvale::platform
