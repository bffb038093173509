#pragma once
// The X11 clipboard's own XCB connections, for its watch and its reader alike: each opened as every
// X connection of the program is, with the atoms the clipboard uses, the known targets' atoms and
// an input-only window of its own.
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/x11_connection.h"

namespace brimvale::platform::x11_clipboard {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Waiting for an X display to answer again: the pause grows with each try that fails, so a display
// that is gone for good costs a wake a minute.
inline constexpr auto kReconnectEvery = std::chrono::seconds(1);
// An XCB connection of the clipboard's own, opened as every X connection of the program is: the
// first answer bounded, a loss marking this connection only.
class Connection {
public:
    Connection() = default;
    explicit Connection(std::unique_ptr<X11Connection> x) : m_x(std::move(x)) {}
    static Connection open() { return Connection(X11Connection::open_xcb()); }
    xcb_connection_t* get() const { return m_x ? m_x->xcb() : nullptr; }
    explicit operator bool() const { return m_x != nullptr; }
    bool lost() const { return !m_x || m_x->lost(); }
    void reset() { m_x.reset(); }

private:
    std::unique_ptr<X11Connection> m_x;
};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Event = std::unique_ptr<xcb_generic_event_t, FreeDeleter>;

// Every reply is waited for within the connection's bound (x11_connection.h): a server that stops
// answering ends the connection, never the thread that asked.
xcb_atom_t intern(xcb_connection_t* c, std::string_view name, bool only_if_exists = false);

struct Atoms {
    xcb_atom_t clipboard = XCB_ATOM_NONE, targets = XCB_ATOM_NONE, timestamp = XCB_ATOM_NONE, incr = XCB_ATOM_NONE,
               property = XCB_ATOM_NONE;
    xcb_atom_t active_window = XCB_ATOM_NONE;  // not needed: none when the server has no such name

    Atoms() = default;
    explicit Atoms(xcb_connection_t* c)
        : clipboard(intern(c, "CLIPBOARD")), targets(intern(c, "TARGETS")), timestamp(intern(c, "TIMESTAMP")),
          incr(intern(c, "INCR")), property(intern(c, "BRIMVALE_SELECTION")),
          active_window(intern(c, "_NET_ACTIVE_WINDOW", true)) {}

    bool complete() const {
        for (xcb_atom_t a : {clipboard, targets, timestamp, incr, property}) {
            if (a == XCB_ATOM_NONE) return false;
        }
        return true;
    }
};

using KnownTargets = std::vector<std::pair<std::string_view, xcb_atom_t>>;

// One connection of the clipboard's: its atoms, the known targets' atoms by name, its window.
struct Link {
    Connection connection;
    Atoms atoms;
    KnownTargets known;
    xcb_window_t window = XCB_WINDOW_NONE;
};

// The next event that `accept` takes, by the deadline; the events it turns down are dropped.
template <class Accept>
Event wait_for_event(xcb_connection_t* c, Clock::time_point deadline, Accept accept) {
    const int fd = xcb_get_file_descriptor(c);
    while (true) {
        while (Event event{xcb_poll_for_event(c)}) {
            if (accept(event.get())) return event;
        }
        if (xcb_connection_has_error(c)) return nullptr;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return nullptr;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    }
}

inline std::uint8_t event_type(const xcb_generic_event_t* e) { return e->response_type & 0x7F; }

// A connection with the atoms the clipboard uses and an input-only window of its own that
// takes `events`; nothing when the display cannot be opened or refuses any of it.
std::optional<Link> open_link(std::uint32_t events);
// A window of its own on `c` for `events`, made now; none when the server refuses it.
xcb_window_t make_window(xcb_connection_t* c, std::uint32_t events);

xcb_atom_t atom_of(const KnownTargets& known, std::string_view name);

}  // namespace brimvale::platform::x11_clipboard
