#include "platform/linux/x11_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/unique_fd.h"
#include "platform/linux/x11_errors.h"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>

namespace brimvale::platform {

namespace {

constexpr int kAnswerLimitMs = 1000;

}  // namespace

// XOpenDisplay waits without limit for the server's first answer, and a socket can take
// connections with no server behind it (a compositor that starts XWayland on demand and has not
// yet, or could not). So a local display is asked first, bounded: a server answers a connection
// setup at once, refusing it or not. The connection itself is made without waiting: a socket
// nobody accepts on fills its queue with the tries before (KWin's, once XWayland has stopped for
// good), and a blocking connect then waits for ever; a full queue is a server that does not answer.
X11ServerQuestion::X11ServerQuestion(const char* name) {
    if (!name || !*name) return;  // no display to ask
    if (name[0] != ':') {         // not a local socket: left to Xlib
        m_answered = true;
        return;
    }
    int number = 0;
    for (const char* c = name + 1; *c >= '0' && *c <= '9' && number < 100000; ++c) number = number * 10 + (*c - '0');
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The abstract name first, as Xlib tries it, then the file.
    bool connected = false;
    for (bool abstract : {true, false}) {
        std::memset(address.sun_path, 0, sizeof address.sun_path);
        std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            connected = true;
            break;
        }
    }
    if (!connected) return;
    // A setup request with no authorisation: byte order, protocol 11.0, empty name and data.
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (::send(fd.get(), setup, sizeof setup, MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(sizeof setup))
        return;
    m_fd = std::move(fd);
}

bool X11ServerQuestion::answered(int limit_ms) {
    if (m_answered || !m_fd) return m_answered;
    pollfd answer{m_fd.get(), POLLIN, 0};
    int ready = 0;
    do ready = ::poll(&answer, 1, limit_ms < 0 ? 0 : limit_ms);
    while (ready < 0 && errno == EINTR);
    if (ready == 1 && (answer.revents & POLLIN)) {
        m_answered = true;
        m_fd.reset();
    }
    return m_answered;
}

namespace {

bool local_server_answers(const char* name) { return X11ServerQuestion(name).answered(kAnswerLimitMs); }

}  // namespace

std::unique_ptr<X11Connection> X11Connection::open() {
    install_x11_error_handler();
    if (!local_server_answers(std::getenv("DISPLAY"))) return nullptr;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    return std::unique_ptr<X11Connection>(new X11Connection(display));
}

std::unique_ptr<X11Connection> X11Connection::open_xcb() {
    if (!local_server_answers(std::getenv("DISPLAY"))) return nullptr;
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<X11Connection>(new X11Connection(connection, screen));
}

X11Connection::X11Connection(Display* display) : m_display(display) {
    XSetIOErrorExitHandler(m_display, &X11Connection::on_lost, this);
}

// A lost connection closes without a word to the server: the loss is reported once per connection.
X11Connection::~X11Connection() {
    if (m_display) XCloseDisplay(m_display);
    if (m_xcb) xcb_disconnect(m_xcb);
}

bool X11Connection::lost() const { return m_xcb ? xcb_connection_has_error(m_xcb) != 0 : m_lost.load(); }

// Xlib keeps the display locked for the thread that met the loss, as if it were about to end the
// process: let go of it, or every other thread's later call on it, closing it included, waits for ever.
void X11Connection::on_lost(Display* display, void* self) {
    static_cast<X11Connection*>(self)->m_lost.store(true);
    XUnlockDisplay(display);
}

// Shut for reading: XCB meets the end of the stream at its next read, and marks the connection as
// broken, as it does when a server goes away.
void abandon_xcb(xcb_connection_t* c) {
    if (xcb_connection_has_error(c)) return;
    ::shutdown(xcb_get_file_descriptor(c), SHUT_RD);
    // What the server sent before is read first; nothing comes after it.
    for (int read = 0; read < 100000 && !xcb_connection_has_error(c); ++read) std::free(xcb_poll_for_event(c));
}

void* await_xcb_reply(xcb_connection_t* c, unsigned int sequence, xcb_generic_error_t** error) {
    if (error) *error = nullptr;
    if (xcb_flush(c) <= 0) return nullptr;
    const auto until = std::chrono::steady_clock::now() + kXcbReplyLimit;
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* failed = nullptr;
        if (xcb_poll_for_reply(c, sequence, &reply, &failed)) {
            if (error) *error = failed;
            else std::free(failed);
            return reply;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            xcb_discard_reply(c, sequence);
            abandon_xcb(c);
            return nullptr;
        }
        pollfd answer{xcb_get_file_descriptor(c), POLLIN, 0};
        if (::poll(&answer, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
            abandon_xcb(c);
            return nullptr;
        }
    }
}

// Replies come in order: once this one is there, every earlier request has been answered, and its
// reply or error is held by XCB.
bool await_xcb_sync(xcb_connection_t* c) {
    XcbReply<xcb_get_input_focus_reply_t> focus = await_reply<xcb_get_input_focus_reply_t>(c, xcb_get_input_focus(c));
    return focus != nullptr;
}

bool await_xcb_check(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    if (!await_xcb_sync(c)) return false;
    XcbReply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
    return !error && !xcb_connection_has_error(c);
}

const xcb_query_extension_reply_t* await_xcb_extension(xcb_connection_t* c, xcb_extension_t* extension) {
    xcb_prefetch_extension_data(c, extension);
    if (!await_xcb_sync(c)) return nullptr;
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    return data && data->present ? data : nullptr;
}

}  // namespace brimvale::platform
