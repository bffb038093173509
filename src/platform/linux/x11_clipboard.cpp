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
#include "platform/linux/x11_clipboard_link.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_selection_reader.h"
#include "platform/linux/x11_window_manager.h"

namespace brimvale::platform {

namespace x11_clipboard {
namespace {

// The pause between tries to reach a display grows from kReconnectEvery up to this.
constexpr auto kReconnectAtMost = std::chrono::seconds(60);
constexpr auto kFirstTryWait = std::chrono::milliseconds(300);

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

    std::vector<std::string> targets() override { return m_reader.read_targets(std::nullopt); }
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
    std::optional<Clock::time_point> away_since() const override {
        const auto since = m_away_since.load();
        if (since == Clock::duration::rep{0}) return std::nullopt;
        return Clock::time_point(Clock::duration(since));
    }
    std::uint64_t failed_tries() const override { return m_failed_tries.load(); }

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
            if (!m_reader.connect()) return false;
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
        // selected its events, or while it did not answer: its owner is that copy.
        if (m_server++ > 0) report_owner();
        m_server_stayed = false;
        m_away_since.store(0);
        m_connected.store(true);
        if (m_caught_up) m_caught_up();
        return true;
    }

    void report_owner() {
        xcb_connection_t* c = m_watcher.connection.get();
        auto owner = await_reply<xcb_get_selection_owner_reply_t>(c, xcb_get_selection_owner(c, m_watcher.atoms.clipboard));
        if (!owner || owner->owner == XCB_WINDOW_NONE || owner->owner == m_watcher.window) return;
        // A server that only stopped answering for a while, its owner the one last told: the copy
        // that is there was read already, and is no new one.
        if (m_server_stayed && owner->owner == m_last_owner) return;
        m_last_owner = owner->owner;
        selection_taken_elsewhere(owner->owner);
        if (!m_changed) return;
        const bool by_window_manager = made_by_window_manager(c, owner->owner);
        m_changed({by_window_manager, !by_window_manager && x11_window_focused()});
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

    // ---- reading another client's selection (the opener's thread, the reader connection) ----

    std::vector<std::string> read_targets() override {
        return m_reader.read_targets(static_cast<xcb_window_t>(owner_told()));
    }
    OfferSource offer_source() override { return m_reader.offer_source(); }
    std::optional<Bytes> read_target(std::string_view target, std::size_t cap) override {
        return m_reader.read_target(target, cap);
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
                    m_failed_tries.fetch_add(1);
                    if (m_caught_up) m_caught_up();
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
            selection_lost();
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
        // A server that went away closed its end (both ends are shut); one given up for not
        // answering in time still holds it open.
        if (xcb_connection_t* c = m_watcher.connection.get()) {
            pollfd end{xcb_get_file_descriptor(c), 0, 0};
            m_server_stayed = ::poll(&end, 1, 0) == 0 || !(end.revents & (POLLHUP | POLLERR | POLLNVAL));
        }
        if (m_connected.exchange(false)) m_away_since.store(std::max<Clock::duration::rep>(Clock::now().time_since_epoch().count(), 1));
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
                m_last_owner = XCB_WINDOW_NONE;
                return;
            }
            // Another client took the selection (or its owner went away): a change to read.
            m_last_owner = n->owner;
            m_served.reset();
            selection_taken_elsewhere(n->owner);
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
    xcb_window_t m_last_owner = XCB_WINDOW_NONE;  // another client's, as last told
    bool m_server_stayed = false;                 // the last connection was lost with its server still there
    std::chrono::milliseconds m_retry_pause{kReconnectEvery};
    std::mutex m_tried_mutex;
    std::condition_variable m_tried_changed;
    bool m_tried = false;

    // The opener's: reading other clients' selections.
    SelectionReader m_reader{m_options, m_server};

    // Catching up with the server's events, for a watcher of the watch.
    std::atomic<std::uint64_t> m_catch_up_requested{0};
    std::atomic<std::uint64_t> m_catch_up_done{0};
    std::atomic<Clock::duration::rep> m_away_since{0};  // 0 while connected or never
    std::atomic<std::uint64_t> m_failed_tries{0};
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
}  // namespace x11_clipboard

std::shared_ptr<ClipboardSystem> make_x11_clipboard_system(X11ClipboardOptions options) {
    auto system = std::make_shared<x11_clipboard::X11Clipboard>(options);
    if (!system->start(true)) return nullptr;
    return system;
}

std::shared_ptr<X11SelectionWatch> make_x11_selection_watch(X11SelectionChanged changed,
                                                            std::function<void()> caught_up,
                                                            X11ClipboardOptions options) {
    auto watch = std::make_shared<x11_clipboard::X11Clipboard>(options, std::move(changed), std::move(caught_up));
    if (!watch->start(false)) return nullptr;
    // A display that answers is connected in a moment: copies made just after this are seen. One
    // that takes longer costs the caller no more than this.
    watch->wait_first_try(x11_clipboard::kFirstTryWait);
    return watch;
}

}  // namespace brimvale::platform
