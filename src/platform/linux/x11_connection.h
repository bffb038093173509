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
// connection, which lost() then says. Its replies are waited for within a bound as well (below): a
// server that stops answering (stopped, hung) is taken for gone.
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/linux/unique_fd.h"

struct _XDisplay;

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
    // The same through XCB: display() is then null, xcb() the connection, screen() the display's
    // screen number.
    static std::unique_ptr<X11Connection> open_xcb();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    _XDisplay* display() const { return m_display; }
    xcb_connection_t* xcb() const { return m_xcb; }
    int screen() const { return m_screen; }
    // The server went away under this connection: nothing it held holds any more.
    bool lost() const;

private:
    explicit X11Connection(_XDisplay* display);
    X11Connection(xcb_connection_t* connection, int screen) : m_xcb(connection), m_screen(screen) {}
    static void on_lost(_XDisplay* display, void* self);

    _XDisplay* m_display = nullptr;
    xcb_connection_t* m_xcb = nullptr;
    int m_screen = 0;
    std::atomic<bool> m_lost{false};
};

// XCB requests answered within the bound. A server that does not answer in time is taken for gone:
// the connection is shut, so that it reports an error (lost() says so) and every later call on it
// returns at once. Each flushes what was sent before it.
struct XcbFree {
    void operator()(void* p) const { std::free(p); }
};
template <class Reply>
using XcbReply = std::unique_ptr<Reply, XcbFree>;

// How long a reply is waited for.
inline constexpr std::chrono::milliseconds kXcbReplyLimit{2000};
// Takes the server for gone, as the bound does.
void abandon_xcb(xcb_connection_t* c);
// The reply to request `sequence`: nothing after an error (handed to `error` when given), a lost
// connection or the bound.
void* await_xcb_reply(xcb_connection_t* c, unsigned int sequence, xcb_generic_error_t** error = nullptr);
// As the typed `xcb_*_reply` functions, which only cast XCB's untyped reply.
template <class Reply, class Cookie>
XcbReply<Reply> await_reply(xcb_connection_t* c, Cookie cookie) {
    return XcbReply<Reply>(static_cast<Reply*>(await_xcb_reply(c, cookie.sequence)));
}
// Every request sent before it answered: false when the server did not answer.
bool await_xcb_sync(xcb_connection_t* c);
// A checked request that needs no reply went through without an error.
bool await_xcb_check(xcb_connection_t* c, xcb_void_cookie_t cookie);
// The extension's data as xcb_get_extension_data gives it, asked within the bound: null when the
// server has no such extension or does not answer.
const xcb_query_extension_reply_t* await_xcb_extension(xcb_connection_t* c, xcb_extension_t* extension);

}  // namespace brimvale::platform
