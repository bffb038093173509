#include "platform/linux/wayland_activation_watch.h"

#include <wayland-client.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "base/thread.h"
#include "platform/linux/foreign_toplevel_list.h"
#include "platform/linux/wake_pipe.h"
#include "platform/linux/wayland_connection.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace brimvale::platform {

namespace {

// More toplevels than a desktop has: a hostile compositor's flood stops growing the list here.
constexpr std::size_t kMaxWatchedToplevels = 4096;

struct WatchedToplevel {
    zwlr_foreign_toplevel_handle_v1* proxy = nullptr;
    bool pending = false;  // activated, as of the last state event
    bool current = false;  // activated, as of the last done
};

class ToplevelActivations final : public ActivationWatch, private ToplevelListener {
public:
    explicit ToplevelActivations(std::function<void()> activated) : m_activated(std::move(activated)) {
        if (m_wake.ok()) m_thread = NamedThread("wl-activation", [this](std::stop_token stop) { run(stop); });
    }
    ~ToplevelActivations() override {
        m_thread.request_stop();
        m_wake.wake();
        m_thread.join();
    }
    ToplevelActivations(const ToplevelActivations&) = delete;
    ToplevelActivations& operator=(const ToplevelActivations&) = delete;

    void after_reported(std::function<void()> then) override {
        {
            std::lock_guard lock(m_mutex);
            if (m_following) {
                m_asked.push_back(std::move(then));
                m_wake.wake();
                return;
            }
        }
        then();
    }

private:
    // The watch's thread, from here on: the connection and the list are its alone. Nothing here
    // waits on a clock: a busy compositor's late answer still counts, and only the stop ends a wait.
    void run(std::stop_token stop) {
        auto opened = wayland::Connection::open(m_wake, stop);
        if (!opened) return;
        std::unique_ptr<wayland::Connection> conn = std::move(*opened);
        ToplevelListReader list(*this);
        if (list.bind(*conn)) {
            // The toplevels' first states follow their announcement: what is active then is no
            // change. Two round trips in turn, answered as the compositor gets to them.
            m_conn = conn.get();
            ask_settled(2);
            conn->watch(m_wake, stop, {.between = [this] {
                ask_reports();
                return wayland::Connection::WatchWait{};
            }});
            if (m_settling) wl_callback_destroy(m_settling);
            m_settling = nullptr;
            m_conn = nullptr;
        }
        // Whatever still waits for a round trip is answered now: no report comes any more.
        std::vector<std::function<void()>> unanswered;
        {
            std::lock_guard lock(m_mutex);
            m_following = false;
            unanswered = std::move(m_asked);
        }
        for (auto& asked : m_reporting) {
            wl_callback_destroy(asked.callback);
            asked.then();
        }
        m_reporting.clear();
        for (auto& then : unanswered) then();
        for (auto& t : m_toplevels) zwlr_foreign_toplevel_handle_v1_destroy(t.proxy);
        m_toplevels.clear();
        list.unbind();
        conn->flush();
    }

    void ask_settled(int round_trips) {
        m_round_trips_left = round_trips;
        static const wl_callback_listener kAnswered{+[](void* data, wl_callback* callback, std::uint32_t) {
            auto* self = static_cast<ToplevelActivations*>(data);
            wl_callback_destroy(callback);
            self->m_settling = nullptr;
            if (--self->m_round_trips_left > 0) return self->ask_settled(self->m_round_trips_left);
            self->m_primed = true;
            std::lock_guard lock(self->m_mutex);
            self->m_following = true;
        }};
        m_settling = wl_display_sync(m_conn->display());
        wl_callback_add_listener(m_settling, &kAnswered, this);
    }

    // A round trip for each ask since the last: the compositor answers them in turn, each after the
    // events it sent before.
    void ask_reports() {
        std::vector<std::function<void()>> asked;
        {
            std::lock_guard lock(m_mutex);
            asked = std::move(m_asked);
            m_asked.clear();
        }
        static const wl_callback_listener kAnswered{+[](void* data, wl_callback* callback, std::uint32_t) {
            auto* self = static_cast<ToplevelActivations*>(data);
            wl_callback_destroy(callback);
            auto then = std::move(self->m_reporting.front().then);
            self->m_reporting.pop_front();
            then();
        }};
        for (auto& then : asked) {
            wl_callback* callback = wl_display_sync(m_conn->display());
            wl_callback_add_listener(callback, &kAnswered, this);
            m_reporting.push_back({callback, std::move(then)});
        }
    }

    WatchedToplevel* find(zwlr_foreign_toplevel_handle_v1* proxy) {
        const auto it = std::ranges::find(m_toplevels, proxy, &WatchedToplevel::proxy);
        return it == m_toplevels.end() ? nullptr : &*it;
    }

    bool toplevel_added(zwlr_foreign_toplevel_handle_v1* proxy) override {
        if (m_toplevels.size() >= kMaxWatchedToplevels) return false;
        m_toplevels.push_back({proxy});
        return true;
    }

    void toplevel_states(zwlr_foreign_toplevel_handle_v1* proxy, ToplevelStates states) override {
        if (WatchedToplevel* t = find(proxy)) t->pending = states.activated;
    }

    void toplevel_done(zwlr_foreign_toplevel_handle_v1* proxy) override {
        WatchedToplevel* t = find(proxy);
        if (!t) return;
        const bool became = t->pending && !t->current;
        t->current = t->pending;
        if (became && m_primed) m_activated();
    }

    void toplevel_closed(zwlr_foreign_toplevel_handle_v1* proxy) override {
        std::erase_if(m_toplevels, [&](const WatchedToplevel& t) { return t.proxy == proxy; });
    }

    std::function<void()> m_activated;
    WakePipe m_wake;
    std::vector<WatchedToplevel> m_toplevels;
    bool m_primed = false;
    wayland::Connection* m_conn = nullptr;  // while the watch runs
    wl_callback* m_settling = nullptr;      // the round trip awaited before activations count
    int m_round_trips_left = 0;
    struct Asked {
        wl_callback* callback;
        std::function<void()> then;
    };
    std::deque<Asked> m_reporting;  // the watch's thread: asks sent, in the order they are answered
    std::mutex m_mutex;
    bool m_following = false;  // the first list read, the connection up
    std::vector<std::function<void()>> m_asked;  // not sent yet
    NamedThread m_thread;  // last: it starts once the rest is in place
};

}  // namespace

std::unique_ptr<ActivationWatch> watch_activations(std::function<void()> activated) {
    return std::make_unique<ToplevelActivations>(std::move(activated));
}

}  // namespace brimvale::platform
