#pragma once
// Connections to the session's Wayland compositor. Each backend that speaks a Wayland protocol owns
// one connection of its own, so a stuck request of one facility never blocks another; every wait on
// the compositor ends at its limit.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/wake_pipe.h"

struct wl_display;
struct wl_registry;
struct wl_interface;
struct wl_callback;

namespace brimvale::platform::wayland {

// One global the compositor advertises.
struct Global {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
};

// The session's kind, read once at start and handed to each backend's maker.
struct Session {
    bool wayland = false;          // WAYLAND_DISPLAY is set and a compositor answered
    std::vector<Global> globals;   // what it offers (empty on X11)
    bool silent = false;           // a compositor took the connection and did not answer in time
    std::chrono::milliseconds answered_after{0};  // how long its first answer took

    bool offers(std::string_view interface, std::uint32_t min_version = 1) const;
};

// How long a compositor may take to answer a new client's first round trip. Some look the client
// over first: KWin reads through its executable, a second or so per 100 MB of it.
inline constexpr std::chrono::milliseconds kFirstAnswerLimit = std::chrono::seconds(10);

// Connects once, lists the globals and disconnects. Without WAYLAND_DISPLAY, or when nothing
// answers within the limit, the session is not a Wayland one.
Session probe_session(std::chrono::milliseconds limit = kFirstAnswerLimit);
// As above; a compositor that has taken the connection but not answered by `limit` is waited for on
// to `slow_limit` in all where `worth_waiting()`, asked then, says so.
Session probe_session(std::chrono::milliseconds limit, std::chrono::milliseconds slow_limit,
                      const std::function<bool()>& worth_waiting);

class Connection {
public:
    // Connects to $WAYLAND_DISPLAY (a name in $XDG_RUNTIME_DIR or an absolute path) and reads the
    // globals with one bounded round trip. Never falls back to a default socket name.
    static std::expected<std::unique_ptr<Connection>, std::string> open(
        std::chrono::milliseconds limit = kFirstAnswerLimit);
    // As above, waiting on past `limit` as probe_session says.
    static std::expected<std::unique_ptr<Connection>, std::string> open(std::chrono::milliseconds limit,
                                                                        std::chrono::milliseconds slow_limit,
                                                                        const std::function<bool()>& worth_waiting);
    // For a watcher thread of its own: waits for the first answer however long a busy compositor
    // takes, until `stop` (woken through `wake`). Fails at the stop or on a broken connection.
    static std::expected<std::unique_ptr<Connection>, std::string> open(const WakePipe& wake, std::stop_token stop);

    // Proxies a backend bound must be destroyed before its connection.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    wl_display* display() const { return m_display; }
    const std::vector<Global>& globals() const { return m_globals; }
    bool offers(std::string_view interface, std::uint32_t min_version = 1) const;

    // Binds the first global of that interface at the lower of its version and `max_version`;
    // nullptr when it is not offered or older than `min_version`.
    void* bind(const wl_interface* iface, std::uint32_t min_version, std::uint32_t max_version);
    // Every global of that interface (outputs, seats), each bound as above.
    std::vector<void*> bind_all(const wl_interface* iface, std::uint32_t min_version, std::uint32_t max_version);
    // That one global, at the lower of its version and `max_version`.
    void* bind(const Global& global, const wl_interface* iface, std::uint32_t max_version);

    // Told of each global the compositor announces or takes away after the first list (an output
    // plugged in or unplugged), on the thread that dispatches, after globals() has changed.
    struct GlobalWatch {
        std::function<void(const Global& global)> added;
        std::function<void(std::uint32_t name)> removed;
    };
    void watch_globals(GlobalWatch watch) { m_watch = std::move(watch); }

    // Flushes, then reads and dispatches until `done()` holds or the limit passes. False at the
    // limit, or on a broken connection or a protocol error (error() says which).
    bool dispatch_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // Waits until the compositor has handled everything sent so far.
    bool roundtrip(std::chrono::milliseconds limit);
    // Reads and dispatches until `done()` holds, with no limit but `stop` (woken through `wake`).
    // False at the stop or on a broken connection.
    bool dispatch_until(const std::function<bool()>& done, const WakePipe& wake, std::stop_token stop);

    // For a watcher thread that polls fd() for input beside its own wake-up: reads what is there
    // without blocking and dispatches it. False once the connection is broken.
    int fd() const;
    bool dispatch_ready();
    // Sends what is queued without blocking; false once the connection is broken.
    bool flush();

    std::optional<std::string> error() const;

    // What a watcher does between the compositor's events: its own work, then how long it may wait
    // (-1: until the next event) and which descriptors of its own it waits to write to.
    struct WatchWait {
        int timeout_ms = -1;
        std::vector<int> writable;
    };
    struct WatchSteps {
        std::function<WatchWait()> between;
        std::function<void(int fd)> can_write;  // one of `writable` takes data now
    };
    // The loop of a backend's watcher thread: dispatches what the compositor sent, runs `between`,
    // sends what is queued and waits for the compositor, `wake` (a request, the stop) or its own
    // descriptors. Returns at the stop, or once the connection is broken.
    void watch(const WakePipe& wake, std::stop_token stop, const WatchSteps& steps);

private:
    Connection(wl_display* display);
    static std::expected<std::unique_ptr<Connection>, std::string> connect();
    // The globals' list asked for; the flag is set as it has come.
    wl_callback* ask_globals(bool& answered);
    static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                          std::uint32_t version);
    static void on_global_remove(void* data, wl_registry* registry, std::uint32_t name);

    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    std::vector<Global> m_globals;
    GlobalWatch m_watch;
};

}  // namespace brimvale::platform::wayland
