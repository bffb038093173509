#include "platform/linux/wayland_connection.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace brimvale::platform::wayland {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kGlobalLimit = 4096;

constexpr std::string_view kNoAnswer = "the Wayland compositor did not answer in time";

bool offered(const std::vector<Global>& globals, std::string_view interface, std::uint32_t min_version) {
    return std::any_of(globals.begin(), globals.end(), [&](const Global& g) {
        return g.interface == interface && g.version >= min_version;
    });
}

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000 * 60));
}

}  // namespace

bool Session::offers(std::string_view interface, std::uint32_t min_version) const {
    return offered(globals, interface, min_version);
}

Session probe_session(std::chrono::milliseconds limit) { return probe_session(limit, limit, [] { return false; }); }

Session probe_session(std::chrono::milliseconds limit, std::chrono::milliseconds slow_limit,
                      const std::function<bool()>& worth_waiting) {
    Session session;
    const auto start = Clock::now();
    bool waited = false;
    auto connection = Connection::open(limit, slow_limit, [&] { return waited = worth_waiting(); });
    session.answered_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (!connection) {
        // Connected, then no answer: the socket is there, the compositor stalled or slow.
        session.silent = connection.error() == kNoAnswer;
        return session;
    }
    session.wayland = true;
    session.globals = (*connection)->globals();
    return session;
}

Connection::Connection(wl_display* display) : m_display(display) {}

Connection::~Connection() {
    if (m_registry) wl_registry_destroy(m_registry);
    if (m_display) wl_display_disconnect(m_display);
}

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(std::chrono::milliseconds limit) {
    return open(limit, limit, [] { return false; });
}

std::expected<std::unique_ptr<Connection>, std::string> Connection::connect() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name) return std::unexpected(std::string("no Wayland display in this session"));
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return std::unexpected("could not connect to the Wayland display " + std::string(name));
    return std::unique_ptr<Connection>(new Connection(display));
}

wl_callback* Connection::ask_globals(bool& answered) {
    static const wl_registry_listener listener{&Connection::on_global, &Connection::on_global_remove};
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &listener, this);
    static const wl_callback_listener sync_listener{
        [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback* callback = wl_display_sync(m_display);
    wl_callback_add_listener(callback, &sync_listener, &answered);
    return callback;
}

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(std::chrono::milliseconds limit,
                                                                         std::chrono::milliseconds slow_limit,
                                                                         const std::function<bool()>& worth_waiting) {
    auto connected = connect();
    if (!connected) return connected;
    std::unique_ptr<Connection> connection = std::move(*connected);
    bool answered = false;
    wl_callback* callback = connection->ask_globals(answered);
    const auto start = Clock::now();
    connection->dispatch_until([&] { return answered; }, limit);
    if (!answered && !connection->error() && slow_limit > limit && worth_waiting()) {
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(start + slow_limit - Clock::now());
        connection->dispatch_until([&] { return answered; }, std::max(rest, std::chrono::milliseconds(0)));
    }
    // A late answer must not reach a flag that is gone: the callback goes first.
    wl_callback_destroy(callback);
    if (!answered) {
        if (auto why = connection->error()) return std::unexpected("the Wayland compositor did not list its globals: " + *why);
        return std::unexpected(std::string(kNoAnswer));
    }
    return connection;
}

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(const WakePipe& wake, std::stop_token stop) {
    auto connected = connect();
    if (!connected) return connected;
    std::unique_ptr<Connection> connection = std::move(*connected);
    bool answered = false;
    wl_callback* callback = connection->ask_globals(answered);
    connection->dispatch_until([&] { return answered; }, wake, stop);
    wl_callback_destroy(callback);
    if (!answered) {
        if (auto why = connection->error()) return std::unexpected("the Wayland compositor did not list its globals: " + *why);
        return std::unexpected(std::string("stopped before the Wayland compositor answered"));
    }
    return connection;
}

void Connection::on_global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto* self = static_cast<Connection*>(data);
    // A compositor that announces without end is not listened to past a bound.
    if (self->m_globals.size() >= kGlobalLimit) return;
    self->m_globals.push_back(Global{name, interface ? interface : "", version});
    if (self->m_watch.added) self->m_watch.added(self->m_globals.back());
}

void Connection::on_global_remove(void* data, wl_registry*, std::uint32_t name) {
    auto* self = static_cast<Connection*>(data);
    if (std::erase_if(self->m_globals, [&](const Global& g) { return g.name == name; }) == 0) return;
    if (self->m_watch.removed) self->m_watch.removed(name);
}

void* Connection::bind(const Global& global, const wl_interface* iface, std::uint32_t max_version) {
    return wl_registry_bind(m_registry, global.name, iface, std::min(global.version, max_version));
}

bool Connection::offers(std::string_view interface, std::uint32_t min_version) const {
    return offered(m_globals, interface, min_version);
}

void* Connection::bind(const wl_interface* iface, std::uint32_t min_version, std::uint32_t max_version) {
    for (const auto& g : m_globals) {
        if (g.interface != iface->name || g.version < min_version) continue;
        return wl_registry_bind(m_registry, g.name, iface, std::min(g.version, max_version));
    }
    return nullptr;
}

std::vector<void*> Connection::bind_all(const wl_interface* iface, std::uint32_t min_version, std::uint32_t max_version) {
    std::vector<void*> bound;
    for (const auto& g : m_globals) {
        if (g.interface != iface->name || g.version < min_version) continue;
        bound.push_back(wl_registry_bind(m_registry, g.name, iface, std::min(g.version, max_version)));
    }
    return bound;
}

int Connection::fd() const { return wl_display_get_fd(m_display); }

std::optional<std::string> Connection::error() const {
    int code = wl_display_get_error(m_display);
    if (code == 0) return std::nullopt;
    if (code == EPROTO) {
        const wl_interface* iface = nullptr;
        std::uint32_t id = 0;
        std::uint32_t protocol_code = wl_display_get_protocol_error(m_display, &iface, &id);
        return "protocol error " + std::to_string(protocol_code) + " on " + (iface ? iface->name : "an object");
    }
    return std::string(std::strerror(code));
}

bool Connection::flush() {
    while (wl_display_flush(m_display) < 0) {
        if (errno != EAGAIN) return false;
        // The socket is full: wait for the compositor to read, never past a short moment, as the
        // callers' own limits bound the whole wait.
        pollfd p{fd(), POLLOUT, 0};
        if (poll(&p, 1, 100) <= 0) return wl_display_get_error(m_display) == 0;
    }
    return true;
}

bool Connection::dispatch_ready() {
    if (wl_display_get_error(m_display) != 0) return false;
    while (wl_display_prepare_read(m_display) != 0) {
        if (wl_display_dispatch_pending(m_display) < 0) return false;
    }
    pollfd p{fd(), POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
        if (wl_display_read_events(m_display) < 0) return false;
    } else {
        wl_display_cancel_read(m_display);
    }
    if (wl_display_dispatch_pending(m_display) < 0) return false;
    return flush();
}

void Connection::watch(const WakePipe& wake, std::stop_token stop, const WatchSteps& steps) {
    while (!stop.stop_requested()) {
        if (!dispatch_ready()) return;
        wake.drain();
        // The stop is asked for before its wake-up is written, so one drained here was already
        // seen by this check: the wait below never sleeps through a stop.
        if (stop.stop_requested()) return;
        const WatchWait wait = steps.between ? steps.between() : WatchWait{};
        if (!flush()) return;
        std::vector<pollfd> fds{{fd(), POLLIN, 0}, {wake.read_end(), POLLIN, 0}};
        for (int writable : wait.writable) fds.push_back({writable, POLLOUT, 0});
        if (::poll(fds.data(), fds.size(), wait.timeout_ms) <= 0) continue;
        for (std::size_t i = 2; i < fds.size(); ++i)
            if (fds[i].revents != 0 && steps.can_write) steps.can_write(fds[i].fd);
    }
}

bool Connection::dispatch_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (true) {
        if (wl_display_dispatch_pending(m_display) < 0) return false;
        if (done()) return true;
        if (!flush()) return false;
        while (wl_display_prepare_read(m_display) != 0) {
            if (wl_display_dispatch_pending(m_display) < 0) return false;
        }
        if (done()) {
            wl_display_cancel_read(m_display);
            return true;
        }
        pollfd p{fd(), POLLIN, 0};
        int ready = poll(&p, 1, remaining_ms(deadline));
        if (ready > 0) {
            if (wl_display_read_events(m_display) < 0) return false;
        } else {
            wl_display_cancel_read(m_display);
            if (ready < 0 && errno != EINTR) return false;
        }
        if (Clock::now() >= deadline) {
            if (wl_display_dispatch_pending(m_display) < 0) return false;
            return done();
        }
    }
}

bool Connection::dispatch_until(const std::function<bool()>& done, const WakePipe& wake, std::stop_token stop) {
    while (!stop.stop_requested()) {
        if (!dispatch_ready()) return false;
        if (done()) return true;
        wake.drain();
        // As in watch(): a stop drained here was already asked for, so the wait never sleeps through it.
        if (stop.stop_requested()) return false;
        std::array<pollfd, 2> fds{{{fd(), POLLIN, 0}, {wake.read_end(), POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return false;
    }
    return false;
}

bool Connection::roundtrip(std::chrono::milliseconds limit) {
    bool answered = false;
    static const wl_callback_listener listener{
        [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback* callback = wl_display_sync(m_display);
    wl_callback_add_listener(callback, &listener, &answered);
    bool ok = dispatch_until([&] { return answered; }, limit);
    // A late answer must not reach a flag that is gone: the callback goes first.
    wl_callback_destroy(callback);
    return ok;
}

}  // namespace brimvale::platform::wayland
