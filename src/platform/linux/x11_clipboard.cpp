#include "platform/linux/x11_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/big_buffer.h"
#include "base/thread.h"
#include "platform/linux/selection_clipboard.h"
#include "platform/linux/wake_pipe.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_window_manager.h"

namespace brimvale::platform {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;


// Waiting for an X display to answer again: the pause grows with each try that fails, so a display
// that is gone for good costs a wake a minute.
constexpr auto kReconnectEvery = std::chrono::seconds(1);
constexpr auto kReconnectAtMost = std::chrono::seconds(60);
constexpr auto kFirstTryWait = std::chrono::milliseconds(300);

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
xcb_atom_t intern(xcb_connection_t* c, std::string_view name, bool only_if_exists = false) {
    auto reply = await_reply<xcb_intern_atom_reply_t>(
        c, xcb_intern_atom(c, only_if_exists ? 1 : 0, static_cast<std::uint16_t>(name.size()), name.data()));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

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

std::uint8_t event_type(const xcb_generic_event_t* e) { return e->response_type & 0x7F; }

// One item the program serves while it owns the selection.
struct Served {
    xcb_atom_t target;
    xcb_atom_t type;
    std::shared_ptr<const Bytes> bytes;
};

// A served item going out in INCR pieces to one reader.
struct OutgoingTransfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    std::shared_ptr<const Bytes> bytes;
    std::size_t offset = 0;
    Clock::time_point deadline;  // the next silence ends it, or the whole transfer's limit
    Clock::time_point ends;      // the whole transfer's limit
};

class X11Clipboard final : public SelectionClipboard, public X11SelectionWatch {
public:
    X11Clipboard(X11ClipboardOptions options, X11SelectionChanged changed = {}, std::function<void()> caught_up = {})
        : SelectionClipboard(options.max_transfer_bytes), m_options(options), m_changed(std::move(changed)),
          m_caught_up(std::move(caught_up)) {}

    std::vector<std::string> targets() override { return read_targets(); }
    std::optional<std::vector<std::uint8_t>> read(std::string_view target, std::size_t cap) override {
        return read_target(target, cap);
    }

    std::optional<std::uint64_t> request_catch_up() override {
        if (!m_connected.load()) {
            m_try_now.store(true);
            m_wake.wake();
            return std::nullopt;
        }
        const std::uint64_t ticket = ++m_catch_up_requested;
        m_wake.wake();
        return ticket;
    }
    std::uint64_t caught_up() const override { return m_catch_up_done.load(); }
    bool ever_connected() const override { return m_server.load() > 0; }

    // Waits up to `limit` for the watcher's first try at a display, made or failed.
    void wait_first_try(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_tried_mutex);
        m_tried_changed.wait_for(lock, limit, [&] { return m_tried; });
    }

    ~X11Clipboard() override {
        m_thread.request_stop();
        m_wake.wake();
        m_thread.join();
    }

    // Starts the watcher. With `connect_now`, both connections are made here first, and false
    // says the display cannot be opened or refuses any of it; otherwise the watcher makes them,
    // and makes them again whenever a display answers after its server went away.
    bool start(bool connect_now) {
        if (!m_wake.ok()) return false;
        if (connect_now) {
            if (!connect_watcher()) return false;
            std::lock_guard lock(m_reader_mutex);
            if (!connect_reader()) return false;
        }
        try {
            m_thread = NamedThread("x11-clipboard", [this](std::stop_token stop) { run_watcher(stop); });
        } catch (...) {
            return false;
        }
        return true;
    }

private:
    // The watcher's connection, with the XFixes events on its window.
    bool connect_watcher() {
        std::optional<Link> link = open_link(0);
        if (!link) return false;
        xcb_connection_t* c = link->connection.get();
        const xcb_query_extension_reply_t* fixes = await_xcb_extension(c, &xcb_xfixes_id);
        if (!fixes) return false;
        auto version = await_reply<xcb_xfixes_query_version_reply_t>(c, xcb_xfixes_query_version(c, 5, 0));
        if (!version) return false;
        xcb_xfixes_select_selection_input(c, link->window, link->atoms.clipboard,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        xcb_flush(c);
        m_watcher = std::move(*link);
        m_fixes_event = fixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
        // A display taken up again may have had a copy made while it started, before the watch
        // selected its events: its owner is that copy.
        if (m_server++ > 0) report_owner();
        m_connected.store(true);
        if (m_caught_up) m_caught_up();
        return true;
    }

    void report_owner() {
        xcb_connection_t* c = m_watcher.connection.get();
        auto owner = await_reply<xcb_get_selection_owner_reply_t>(c, xcb_get_selection_owner(c, m_watcher.atoms.clipboard));
        if (!owner || owner->owner == XCB_WINDOW_NONE || owner->owner == m_watcher.window) return;
        selection_taken_elsewhere();
        if (!m_changed) return;
        const bool by_window_manager = made_by_window_manager(c, owner->owner);
        m_changed({by_window_manager, !by_window_manager && x11_window_focused()});
    }

    // The reader's connection, under the reader's lock.
    bool connect_reader() {
        m_reader = {};
        const std::uint64_t server = m_server.load();
        std::optional<Link> link = open_link(XCB_EVENT_MASK_PROPERTY_CHANGE);
        if (!link) return false;
        m_reader = std::move(*link);
        m_reader_server = server;
        return true;
    }

    // A connection with the atoms the clipboard uses and an input-only window of its own that
    // takes `events`; nothing when the display cannot be opened or refuses any of it.
    static std::optional<Link> open_link(std::uint32_t events) {
        Link link{Connection::open()};
        xcb_connection_t* c = link.connection.get();
        if (!c) return std::nullopt;
        link.atoms = Atoms(c);
        if (!link.atoms.complete() || !intern_known(c, link.known)) return std::nullopt;
        link.window = make_window(c, events);
        if (link.window == XCB_WINDOW_NONE) return std::nullopt;
        return link;
    }

    // A reader connection that is there, made again when its server went away (which it may not
    // know yet, if the watcher has a new one): not more often than the watcher tries, so a
    // session's reads cost one try at most.
    bool reader_ready() {
        if (m_reader.connection && !m_reader.connection.lost() && m_reader_server == m_server.load()) return true;
        const auto now = Clock::now();
        // A server the watcher has taken up since the last try is tried at once.
        if (now < m_reader_retry && m_reader_retry_server == m_server.load()) return false;
        if (connect_reader()) return true;
        m_reader_retry = now + kReconnectEvery;
        m_reader_retry_server = m_server.load();
        return false;
    }

    static bool intern_known(xcb_connection_t* c, KnownTargets& known) {
        for (std::string_view name : known_selection_targets()) {
            const xcb_atom_t atom = intern(c, name);
            if (atom == XCB_ATOM_NONE) return false;
            known.emplace_back(name, atom);
        }
        return true;
    }

    // The window manager names the focused X11 window on the root, and none while a Wayland
    // window has the focus; without the property it is not known.
    bool x11_window_focused() {
        xcb_connection_t* c = m_watcher.connection.get();
        xcb_atom_t& active_window = m_watcher.atoms.active_window;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
        // A window manager that came after the watch named it since.
        if (active_window == XCB_ATOM_NONE) active_window = intern(c, "_NET_ACTIVE_WINDOW", true);
        if (!screens.rem || active_window == XCB_ATOM_NONE) return true;
        auto reply = await_reply<xcb_get_property_reply_t>(
            c, xcb_get_property(c, 0, screens.data->root, active_window, XCB_ATOM_WINDOW, 0, 1));
        if (!reply || xcb_get_property_value_length(reply.get()) != 4) return true;
        return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get())) != XCB_WINDOW_NONE;
    }

    static xcb_window_t make_window(xcb_connection_t* c, std::uint32_t events) {
        const xcb_setup_t* setup = xcb_get_setup(c);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        if (!screens.rem) return XCB_WINDOW_NONE;
        const xcb_window_t window = xcb_generate_id(c);
        const std::uint32_t values[] = {events};
        xcb_void_cookie_t cookie =
            xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, values);
        return await_xcb_check(c, cookie) ? window : xcb_window_t{XCB_WINDOW_NONE};
    }

    // ---- reading another client's selection (the opener's thread, the reader connection) ----

    // The target names the owner offers; only the ones the rules know are looked up.
    std::vector<std::string> read_targets() override {
        std::lock_guard lock(m_reader_mutex);
        m_read_owner = XCB_WINDOW_NONE;
        if (!reader_ready()) return {};
        const xcb_window_t owner = current_owner();
        if (owner == XCB_WINDOW_NONE) return {};
        auto targets = convert(m_reader.atoms.targets, 64 * 1024);
        // Another owner since may not be the one that answered: its own change is read in turn.
        if (!targets || targets->format != 32 || current_owner() != owner) return {};
        m_read_owner = owner;
        m_hint_unknown = false;
        std::vector<std::string> names;
        const std::size_t count = targets->bytes.size() / 4;
        bool bare_text = count > 0;
        const xcb_atom_t utf8 = atom_of(m_reader.known, "UTF8_STRING"), text = atom_of(m_reader.known, "TEXT");
        for (std::size_t i = 0; i < count; ++i) {
            xcb_atom_t atom = 0;
            std::memcpy(&atom, targets->bytes.data() + i * 4, 4);
            for (const auto& [name, known] : m_reader.known) {
                if (known == atom) names.emplace_back(name);
            }
            bare_text = bare_text && (atom == m_reader.atoms.targets || atom == m_reader.atoms.timestamp ||
                                      atom == utf8 || atom == text);
        }
        // Weston's bridge offers a Wayland app's copy as text alone, whatever the app marked it
        // with: whether it is a password manager's secret cannot be known, and such a hint counts
        // as one.
        if (bare_text && made_by_window_manager(m_reader.connection.get(), owner)) {
            m_hint_unknown = true;
            names.emplace_back(kPasswordHintTarget);
        }
        return names;
    }

    bool offer_from_bridge() override {
        std::lock_guard lock(m_reader_mutex);
        return m_read_owner != XCB_WINDOW_NONE && m_reader.connection &&
               made_by_window_manager(m_reader.connection.get(), m_read_owner);
    }

    // Only from the owner the targets came from: a password manager's hint and the next owner's
    // text are never taken for one copy, nor the other way round.
    std::optional<Bytes> read_target(std::string_view target, std::size_t cap) override {
        std::lock_guard lock(m_reader_mutex);
        if (!reader_ready() || m_read_owner == XCB_WINDOW_NONE) return std::nullopt;
        if (m_hint_unknown && target == kPasswordHintTarget) return std::nullopt;
        const xcb_atom_t atom = atom_of(m_reader.known, target);
        if (atom == XCB_ATOM_NONE) return std::nullopt;
        auto data = convert(atom, cap);
        if (!data || current_owner() != m_read_owner) return std::nullopt;
        return std::move(data->bytes);
    }

    // The selection's owner now, on the reader's connection.
    xcb_window_t current_owner() {
        xcb_connection_t* c = m_reader.connection.get();
        auto owner = await_reply<xcb_get_selection_owner_reply_t>(c, xcb_get_selection_owner(c, m_reader.atoms.clipboard));
        return owner ? owner->owner : xcb_window_t{XCB_WINDOW_NONE};
    }

    static xcb_atom_t atom_of(const KnownTargets& known, std::string_view name) {
        for (const auto& [known_name, atom] : known) {
            if (known_name == name) return atom;
        }
        return XCB_ATOM_NONE;
    }

    struct Transfer {
        xcb_atom_t type = XCB_ATOM_NONE;
        std::uint8_t format = 8;
        Bytes bytes;
    };

    // The whole property, deleted as it is read; nothing when it is larger than `cap`.
    std::optional<Transfer> take_property(std::size_t cap) {
        xcb_connection_t* c = m_reader.connection.get();
        const std::uint32_t words = static_cast<std::uint32_t>(std::min<std::size_t>(cap / 4 + 1, 0x3FFFFFFF));
        auto reply = await_reply<xcb_get_property_reply_t>(
            c, xcb_get_property(c, 1, m_reader.window, m_reader.atoms.property, XCB_GET_PROPERTY_TYPE_ANY, 0, words));
        if (!reply) return std::nullopt;
        if (reply->bytes_after > 0) {
            xcb_delete_property(c, m_reader.window, m_reader.atoms.property);
            xcb_flush(c);
            return std::nullopt;
        }
        const int length = xcb_get_property_value_length(reply.get());
        if (length < 0 || static_cast<std::size_t>(length) > cap) return std::nullopt;
        const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
        return Transfer{reply->type, reply->format, Bytes(data, data + length)};
    }

    // Asks the owner for one target and reads the answer, in INCR pieces when it sends them.
    std::optional<Transfer> convert(xcb_atom_t target, std::size_t cap) {
        xcb_connection_t* c = m_reader.connection.get();
        if (xcb_connection_has_error(c)) return std::nullopt;
        // An answer to an earlier, abandoned read must not pass for this one.
        while (Event stale{xcb_poll_for_event(c)}) {
        }
        xcb_delete_property(c, m_reader.window, m_reader.atoms.property);
        xcb_convert_selection(c, m_reader.window, m_reader.atoms.clipboard, target, m_reader.atoms.property,
                              XCB_CURRENT_TIME);
        xcb_flush(c);
        const auto started = Clock::now();
        const auto limit = started + m_options.transfer_limit;
        auto next_deadline = [&] { return std::min(limit, Clock::now() + m_options.read_timeout); };
        Event answer = wait_for_event(c, next_deadline(), [&](const xcb_generic_event_t* e) {
            if (event_type(e) != XCB_SELECTION_NOTIFY) return false;
            const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
            return n->requestor == m_reader.window && n->selection == m_reader.atoms.clipboard && n->target == target;
        });
        if (!answer) return std::nullopt;
        const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(answer.get());
        if (notify->property == XCB_ATOM_NONE) return std::nullopt;
        auto first = take_property(cap);
        if (!first) return std::nullopt;
        if (first->type != m_reader.atoms.incr) return first;

        std::uint32_t announced = 0;
        if (first->bytes.size() >= 4) std::memcpy(&announced, first->bytes.data(), 4);
        if (announced > cap) return std::nullopt;
        Transfer whole;
        reserve_big(whole.bytes, announced);
        while (true) {
            Event piece = wait_for_event(c, next_deadline(), [&](const xcb_generic_event_t* e) {
                if (event_type(e) != XCB_PROPERTY_NOTIFY) return false;
                const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
                return p->window == m_reader.window && p->atom == m_reader.atoms.property &&
                       p->state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!piece) return std::nullopt;
            auto part = take_property(cap - whole.bytes.size());
            if (!part) return std::nullopt;
            if (part->bytes.empty()) break;
            whole.type = part->type;
            whole.format = part->format;
            whole.bytes.insert(whole.bytes.end(), part->bytes.begin(), part->bytes.end());
        }
        return whole;
    }

    // ---- owning the selection (the watcher thread, the watcher connection) ----

    // Hands the served targets to the watcher and waits until it owns the selection with them.
    bool own_selection(std::vector<ServedTarget> items) override {
        auto served = std::make_shared<std::vector<ServedTarget>>(std::move(items));
        std::unique_lock lock(m_take_mutex);
        const std::uint64_t ticket = ++m_take_requested;
        m_take_items = std::move(served);
        m_wake.wake();
        const bool answered = m_take_changed.wait_for(lock, std::chrono::seconds(2), [&] { return m_take_done >= ticket; });
        return answered && m_take_ok;
    }

    void run_watcher(std::stop_token stop) {
        bool said_unavailable = false;
        while (!stop.stop_requested()) {
            if (!m_watcher.connection) {
                const bool connected = connect_watcher();
                {
                    std::lock_guard lock(m_tried_mutex);
                    m_tried = true;
                }
                m_tried_changed.notify_all();
                if (!connected) {
                    if (!said_unavailable) {
                        const char* display = std::getenv("DISPLAY");
                        std::fprintf(stderr, "brimvale: the X11 clipboard is unavailable: no X display answers at %s\n",
                                     display ? display : "(none)");
                        said_unavailable = true;
                    }
                    wait_to_reconnect(stop);
                    continue;
                }
                if (said_unavailable) std::fprintf(stderr, "brimvale: the X11 clipboard is available\n");
                said_unavailable = false;
                m_retry_pause = kReconnectEvery;
            }
            watch(stop);
            if (stop.stop_requested()) break;
            // The server went away: what the program owned went with it, and its next one is
            // watched once it answers.
            std::fprintf(stderr, "brimvale: the X11 clipboard lost its display (gone, or not answering); it is taken up "
                                 "again once one answers\n");
            lose_watcher();
            selection_taken_elsewhere();
            // Not at once: a compositor that starts XWayland on demand starts it for the first
            // client to come, and ends it again when that one is turned away or leaves.
            wait_to_reconnect(stop);
        }
        lose_watcher();
    }

    // Until the stop or the connection's loss.
    void watch(std::stop_token stop) {
        xcb_connection_t* c = m_watcher.connection.get();
        const int fd = xcb_get_file_descriptor(c);
        while (!stop.stop_requested()) {
            while (Event event{xcb_poll_for_event(c)}) handle_event(event.get());
            if (xcb_connection_has_error(c)) return;
            finish_catch_up(c);
            m_wake.drain();
            // The stop is asked for before its wake-up is written, so one drained here was already
            // seen by this check: the wait below never sleeps through a stop.
            if (stop.stop_requested()) return;
            handle_take_request();
            expire_outgoing();
            start_catch_up(c);
            xcb_flush(c);
            // A catch-up's reply is bounded as every other: a server that does not send it is gone.
            if (m_catch_up_cookie && Clock::now() >= m_catch_up_until) abandon_xcb(c);
            if (xcb_connection_has_error(c)) return;
            if (Event queued{xcb_poll_for_queued_event(c)}) {
                handle_event(queued.get());
                continue;
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake.read_end(), POLLIN, 0}};
            // An outgoing transfer and a catch-up have deadlines to watch; otherwise the server's
            // events and the wake pipe (a take request, a catch-up, the stop) are all there is to wait for.
            int limit = m_outgoing.empty() ? -1 : 100;
            if (m_catch_up_cookie) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_catch_up_until - Clock::now());
                limit = static_cast<int>(std::clamp<long long>(left.count() + 1, 1, limit < 0 ? kXcbReplyLimit.count() : limit));
            }
            ::poll(fds, 2, limit);
        }
    }

    // Between tries to reach a display: a take request is refused at once, and the stop ends it.
    // Each pause is half as long again as the one before, up to a minute, until a display answers.
    void wait_to_reconnect(std::stop_token stop) {
        const auto until = Clock::now() + m_retry_pause;
        m_retry_pause = std::min<std::chrono::milliseconds>(m_retry_pause * 3 / 2, kReconnectAtMost);
        while (!stop.stop_requested()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) return;
            pollfd wake{m_wake.read_end(), POLLIN, 0};
            ::poll(&wake, 1, static_cast<int>(left.count()));
            m_wake.drain();
            handle_take_request();
            // A copy waits on the display: it is tried now (one try per copy that asks).
            if (m_try_now.exchange(false)) return;
        }
    }

    void lose_watcher() {
        m_connected.store(false);
        m_watcher = {};
        m_served.reset();
        m_outgoing.clear();
        m_catch_up_cookie.reset();
        // No more changes will come from that server: whoever waits on a catch-up has it.
        m_catch_up_done.store(m_catch_up_requested.load());
        if (m_caught_up) m_caught_up();
        // A pending writer is answered.
        std::lock_guard lock(m_take_mutex);
        m_take_done = m_take_requested;
        m_take_ok = false;
        m_take_changed.notify_all();
    }

    // A catch-up asks the server for a reply: by the time it comes, every event sent before it
    // has been read, and handled here.
    void start_catch_up(xcb_connection_t* c) {
        if (m_catch_up_cookie || m_catch_up_sent >= m_catch_up_requested.load()) return;
        m_catch_up_sent = m_catch_up_requested.load();
        m_catch_up_cookie = xcb_get_input_focus(c).sequence;
        m_catch_up_until = Clock::now() + kXcbReplyLimit;
    }

    void finish_catch_up(xcb_connection_t* c) {
        if (!m_catch_up_cookie) return;
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!xcb_poll_for_reply(c, *m_catch_up_cookie, &reply, &error)) return;
        std::free(reply);
        std::free(error);
        while (Event queued{xcb_poll_for_queued_event(c)}) handle_event(queued.get());
        m_catch_up_cookie.reset();
        m_catch_up_done.store(m_catch_up_sent);
        if (m_caught_up) m_caught_up();
    }

    void handle_take_request() {
        std::shared_ptr<std::vector<ServedTarget>> items;
        std::uint64_t ticket = 0;
        {
            std::lock_guard lock(m_take_mutex);
            if (m_take_done >= m_take_requested) return;
            items = std::move(m_take_items);
            ticket = m_take_requested;
        }
        bool ok = false;
        if (xcb_connection_t* c = m_watcher.connection.get(); c && items) {
            auto served = std::make_shared<std::vector<Served>>();
            for (auto& item : *items) {
                const xcb_atom_t target = atom_of(m_watcher.known, item.target);
                const xcb_atom_t type = atom_of(m_watcher.known, item.type);
                if (target == XCB_ATOM_NONE || type == XCB_ATOM_NONE) continue;
                served->push_back({target, type, std::move(item.bytes)});
            }
            xcb_set_selection_owner(c, m_watcher.window, m_watcher.atoms.clipboard, XCB_CURRENT_TIME);
            auto owner = await_reply<xcb_get_selection_owner_reply_t>(c, xcb_get_selection_owner(c, m_watcher.atoms.clipboard));
            ok = owner && owner->owner == m_watcher.window;
            if (ok) m_served = std::move(served);
        }
        std::lock_guard lock(m_take_mutex);
        m_take_done = ticket;
        m_take_ok = ok;
        m_take_changed.notify_all();
    }

    void handle_event(const xcb_generic_event_t* e) {
        const std::uint8_t type = event_type(e);
        if (type == m_fixes_event) {
            const auto* n = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(e);
            if (n->selection != m_watcher.atoms.clipboard) return;
            if (n->owner == m_watcher.window) {
                m_owned_since = n->selection_timestamp;
                return;
            }
            // Another client took the selection (or its owner went away): a change to read.
            m_served.reset();
            selection_taken_elsewhere();
            if (!m_changed) return;
            const bool by_window_manager =
                n->owner == XCB_WINDOW_NONE || made_by_window_manager(m_watcher.connection.get(), n->owner);
            m_changed({by_window_manager, !by_window_manager && x11_window_focused()});
        } else if (type == XCB_SELECTION_REQUEST) {
            serve(reinterpret_cast<const xcb_selection_request_event_t*>(e));
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            if (p->state == XCB_PROPERTY_DELETE) continue_outgoing(p->window, p->atom);
        }
    }

    void answer(const xcb_selection_request_event_t* request, xcb_atom_t property) {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request->time;
        notify.requestor = request->requestor;
        notify.selection = request->selection;
        notify.target = request->target;
        notify.property = property;
        xcb_send_event(m_watcher.connection.get(), 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
    }

    void serve(const xcb_selection_request_event_t* request) {
        xcb_connection_t* c = m_watcher.connection.get();
        // Old clients name no property: the target's name is used.
        const xcb_atom_t property = request->property == XCB_ATOM_NONE ? request->target : request->property;
        if (request->selection != m_watcher.atoms.clipboard || request->owner != m_watcher.window || !m_served) {
            answer(request, XCB_ATOM_NONE);
            return;
        }
        if (request->target == m_watcher.atoms.targets) {
            std::vector<xcb_atom_t> atoms{m_watcher.atoms.targets, m_watcher.atoms.timestamp};
            for (const auto& item : *m_served) atoms.push_back(item.target);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(atoms.size()), atoms.data());
            answer(request, property);
            return;
        }
        if (request->target == m_watcher.atoms.timestamp) {
            const std::uint32_t since = m_owned_since;
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_INTEGER, 32, 1,
                                &since);
            answer(request, property);
            return;
        }
        auto item = std::find_if(m_served->begin(), m_served->end(),
                                 [&](const Served& s) { return s.target == request->target; });
        if (item == m_served->end()) {
            answer(request, XCB_ATOM_NONE);
            return;
        }
        const Bytes& bytes = *item->bytes;
        if (bytes.size() <= m_options.incr_chunk_bytes) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, item->type, 8,
                                static_cast<std::uint32_t>(bytes.size()), bytes.data());
            answer(request, property);
            return;
        }
        std::erase_if(m_outgoing, [&](const OutgoingTransfer& o) {
            return o.requestor == request->requestor && o.property == property;
        });
        if (m_outgoing.size() >= m_options.max_outgoing) {
            stop_watching(request->requestor);
            answer(request, XCB_ATOM_NONE);
            return;
        }
        // Too large for one request: announce INCR and send a piece each time the reader deletes one.
        const std::uint32_t events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_change_window_attributes(c, request->requestor, XCB_CW_EVENT_MASK, events);
        const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, m_watcher.atoms.incr, 32, 1, &size);
        const auto now = Clock::now();
        const auto ends = now + m_options.serve_limit;
        m_outgoing.push_back({request->requestor, property, item->type, item->bytes, 0,
                              std::min(ends, now + m_options.serve_timeout), ends});
        answer(request, property);
    }

    void continue_outgoing(xcb_window_t window, xcb_atom_t property) {
        auto it = std::find_if(m_outgoing.begin(), m_outgoing.end(),
                               [&](const OutgoingTransfer& o) { return o.requestor == window && o.property == property; });
        if (it == m_outgoing.end()) return;
        xcb_connection_t* c = m_watcher.connection.get();
        const Bytes& bytes = *it->bytes;
        const std::size_t n = std::min(m_options.incr_chunk_bytes, bytes.size() - it->offset);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, it->type, 8, static_cast<std::uint32_t>(n),
                            bytes.data() + it->offset);
        if (n == 0) {
            // The empty piece ends the transfer.
            m_outgoing.erase(it);
            stop_watching(window);
            return;
        }
        it->offset += n;
        it->deadline = std::min(it->ends, Clock::now() + m_options.serve_timeout);
    }

    void stop_watching(xcb_window_t window) {
        const bool still = std::any_of(m_outgoing.begin(), m_outgoing.end(),
                                       [&](const OutgoingTransfer& o) { return o.requestor == window; });
        if (still) return;
        const std::uint32_t none[] = {XCB_EVENT_MASK_NO_EVENT};
        xcb_change_window_attributes(m_watcher.connection.get(), window, XCB_CW_EVENT_MASK, none);
    }

    void expire_outgoing() {
        const auto now = Clock::now();
        std::vector<xcb_window_t> dropped;
        std::erase_if(m_outgoing, [&](const OutgoingTransfer& o) {
            if (o.deadline > now) return false;
            dropped.push_back(o.requestor);
            return true;
        });
        for (xcb_window_t window : dropped) stop_watching(window);
    }

    X11ClipboardOptions m_options;
    const X11SelectionChanged m_changed;
    const std::function<void()> m_caught_up;
    WakePipe m_wake;

    // The watcher thread's: owner notifications and serving, made again after a loss.
    Link m_watcher;
    std::uint8_t m_fixes_event = 0;
    std::atomic<bool> m_connected{false};
    std::atomic<std::uint64_t> m_server{0};  // counts the watcher's connections
    std::atomic<bool> m_try_now{false};      // a catch-up was asked for while none was connected
    std::chrono::milliseconds m_retry_pause{kReconnectEvery};
    std::mutex m_tried_mutex;
    std::condition_variable m_tried_changed;
    bool m_tried = false;

    // The opener's: reading other clients' selections.
    std::mutex m_reader_mutex;
    Link m_reader;
    std::uint64_t m_reader_server = 0;  // the watcher's connection it came with
    xcb_window_t m_read_owner = XCB_WINDOW_NONE;  // the owner the last targets came from
    bool m_hint_unknown = false;                  // its offer can carry no hint to read
    Clock::time_point m_reader_retry{};
    std::uint64_t m_reader_retry_server = 0;  // the watcher's connection the last failed try came with

    // Catching up with the server's events, for a watcher of the watch.
    std::atomic<std::uint64_t> m_catch_up_requested{0};
    std::atomic<std::uint64_t> m_catch_up_done{0};
    std::uint64_t m_catch_up_sent = 0;
    std::optional<unsigned int> m_catch_up_cookie;
    Clock::time_point m_catch_up_until{};

    // A write's hand-over to the watcher.
    std::mutex m_take_mutex;
    std::condition_variable m_take_changed;
    std::uint64_t m_take_requested = 0;
    std::uint64_t m_take_done = 0;
    bool m_take_ok = false;
    std::shared_ptr<std::vector<ServedTarget>> m_take_items;

    // The watcher thread's own.
    std::shared_ptr<const std::vector<Served>> m_served;
    std::uint32_t m_owned_since = 0;
    std::vector<OutgoingTransfer> m_outgoing;
    NamedThread m_thread;
};

}  // namespace

std::shared_ptr<ClipboardSystem> make_x11_clipboard_system(X11ClipboardOptions options) {
    auto system = std::make_shared<X11Clipboard>(options);
    if (!system->start(true)) return nullptr;
    return system;
}

std::shared_ptr<X11SelectionWatch> make_x11_selection_watch(X11SelectionChanged changed,
                                                            std::function<void()> caught_up,
                                                            X11ClipboardOptions options) {
    auto watch = std::make_shared<X11Clipboard>(options, std::move(changed), std::move(caught_up));
    if (!watch->start(false)) return nullptr;
    // A display that answers is connected in a moment: copies made just after this are seen. One
    // that takes longer costs the caller no more than this.
    watch->wait_first_try(kFirstTryWait);
    return watch;
}

}  // namespace brimvale::platform
