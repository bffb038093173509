#include "platform/linux/wayland_activation_watch.h"

#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "base/thread.h"
#include "platform/linux/wake_pipe.h"
#include "platform/linux/wayland_connection.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace brimvale::platform {

namespace {

using namespace std::chrono_literals;

// A compositor that takes this long to answer a new client is not waited for.
constexpr auto kActivationAnswerLimit = 2s;
// More toplevels than a desktop has: a hostile compositor's flood stops growing the list here.
constexpr std::size_t kMaxWatchedToplevels = 4096;

struct WatchedToplevel {
    zwlr_foreign_toplevel_handle_v1* proxy = nullptr;
    bool pending = false;  // activated, as of the last state event
    bool current = false;  // activated, as of the last done
};

class ToplevelActivations final : public ActivationWatch {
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

private:
    // The watch's thread, from here on: the connection and the list are its alone.
    void run(std::stop_token stop) {
        auto opened = wayland::Connection::open(kActivationAnswerLimit);
        if (!opened || stop.stop_requested()) return;
        std::unique_ptr<wayland::Connection> conn = std::move(*opened);
        m_manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
            conn->bind(&zwlr_foreign_toplevel_manager_v1_interface, 1, 3));
        if (m_manager) {
            zwlr_foreign_toplevel_manager_v1_add_listener(m_manager, &kManagerListener, this);
            // The toplevels' first states follow their announcement: what is active then is no change.
            if (conn->roundtrip(kActivationAnswerLimit) && conn->roundtrip(kActivationAnswerLimit)) {
                m_primed = true;
                conn->watch(m_wake, stop, {});
            }
        }
        for (auto& t : m_toplevels) zwlr_foreign_toplevel_handle_v1_destroy(t.proxy);
        m_toplevels.clear();
        if (m_manager) zwlr_foreign_toplevel_manager_v1_destroy(m_manager);
        m_manager = nullptr;
        conn->flush();
    }

    WatchedToplevel* find(zwlr_foreign_toplevel_handle_v1* proxy) {
        const auto it = std::ranges::find(m_toplevels, proxy, &WatchedToplevel::proxy);
        return it == m_toplevels.end() ? nullptr : &*it;
    }

    void on_toplevel(zwlr_foreign_toplevel_handle_v1* proxy) {
        if (m_toplevels.size() >= kMaxWatchedToplevels) {
            zwlr_foreign_toplevel_handle_v1_destroy(proxy);
            return;
        }
        m_toplevels.push_back({proxy});
        zwlr_foreign_toplevel_handle_v1_add_listener(proxy, &kHandleListener, this);
    }

    void on_state(zwlr_foreign_toplevel_handle_v1* proxy, wl_array* states) {
        WatchedToplevel* t = find(proxy);
        if (!t) return;
        t->pending = false;
        const std::size_t count = states ? states->size / sizeof(std::uint32_t) : 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t value = 0;
            std::memcpy(&value, static_cast<const char*>(states->data) + i * sizeof value, sizeof value);
            if (value == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) t->pending = true;
        }
    }

    void on_done(zwlr_foreign_toplevel_handle_v1* proxy) {
        WatchedToplevel* t = find(proxy);
        if (!t) return;
        const bool became = t->pending && !t->current;
        t->current = t->pending;
        if (became && m_primed) m_activated();
    }

    void on_closed(zwlr_foreign_toplevel_handle_v1* proxy) {
        std::erase_if(m_toplevels, [&](const WatchedToplevel& t) { return t.proxy == proxy; });
        zwlr_foreign_toplevel_handle_v1_destroy(proxy);
    }

    void on_manager_finished() {
        // The compositor destroys the manager itself after this.
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(m_manager));
        m_manager = nullptr;
    }

    static ToplevelActivations* self(void* data) { return static_cast<ToplevelActivations*>(data); }

    static constexpr zwlr_foreign_toplevel_manager_v1_listener kManagerListener{
        .toplevel = [](void* data, zwlr_foreign_toplevel_manager_v1*,
                       zwlr_foreign_toplevel_handle_v1* proxy) { self(data)->on_toplevel(proxy); },
        .finished = [](void* data, zwlr_foreign_toplevel_manager_v1*) { self(data)->on_manager_finished(); },
    };

    static constexpr zwlr_foreign_toplevel_handle_v1_listener kHandleListener{
        .title = [](void*, zwlr_foreign_toplevel_handle_v1*, const char*) {},
        .app_id = [](void*, zwlr_foreign_toplevel_handle_v1*, const char*) {},
        .output_enter = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
        .output_leave = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
        .state = [](void* data, zwlr_foreign_toplevel_handle_v1* proxy,
                    wl_array* states) { self(data)->on_state(proxy, states); },
        .done = [](void* data, zwlr_foreign_toplevel_handle_v1* proxy) { self(data)->on_done(proxy); },
        .closed = [](void* data, zwlr_foreign_toplevel_handle_v1* proxy) { self(data)->on_closed(proxy); },
        .parent = [](void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {},
    };

    std::function<void()> m_activated;
    WakePipe m_wake;
    zwlr_foreign_toplevel_manager_v1* m_manager = nullptr;
    std::vector<WatchedToplevel> m_toplevels;
    bool m_primed = false;
    NamedThread m_thread;  // last: it starts once the rest is in place
};

}  // namespace

std::unique_ptr<ActivationWatch> watch_activations(std::function<void()> activated) {
    return std::make_unique<ToplevelActivations>(std::move(activated));
}

}  // namespace brimvale::platform
