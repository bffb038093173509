#include "platform/linux/wayland_windows.h"

#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/thread.h"
#include "platform/linux/foreign_toplevel_list.h"
#include "platform/linux/wake_pipe.h"
#include "platform/linux/wayland_connection.h"
#include "platform/linux/wayland_outputs.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace brimvale::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kToplevelManagerInterface = kForeignToplevelInterface;
// A title longer than this many characters is cut, as the X11 list cuts it.
constexpr std::size_t kMaxToplevelTitleChars = 511;
// Far more windows than a desktop has: a compositor announcing more is not followed further.
constexpr std::size_t kMaxListedToplevels = 4096;

// The file name of the running program; empty when it cannot be read.
std::string own_program_name() {
    std::string target(4096, '\0');
    const auto n = ::readlink("/proc/self/exe", target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
    target.resize(static_cast<std::size_t>(n));
    const auto slash = target.rfind('/');
    return slash == std::string::npos ? target : target.substr(slash + 1);
}

// What one toplevel is, as of its last `done`.
struct State {
    std::string title;
    std::string app_id;
    bool maximized = false;
    bool minimized = false;
    bool activated = false;
    zwlr_foreign_toplevel_handle_v1* parent = nullptr;
};

struct Toplevel {
    WindowHandle handle = 0;
    zwlr_foreign_toplevel_handle_v1* proxy = nullptr;
    State pending;
    State current;
    bool ready = false;                 // its first `done` has come
    std::vector<wl_output*> outputs;    // in the order it entered them
    std::uint64_t activated_at = 0;     // when it last became the active one
};

// The outputs' one model; its global's name is the monitor's handle.
struct Output {
    wayland::OutputInfo info;
    zxdg_output_v1* xdg = nullptr;
};

class ForeignToplevelWindows final : public WindowSystem, private ToplevelListener {
public:
    ForeignToplevelWindows(WaylandWindowOptions options, std::unique_ptr<wayland::Connection> connection)
        : m_options(options), m_conn(std::move(connection)), m_own_app_id(own_program_name()) {}

    ~ForeignToplevelWindows() override {
        m_thread.request_stop();
        m_wake.wake();
        m_thread.join();
        for (auto& t : m_toplevels) zwlr_foreign_toplevel_handle_v1_destroy(t.proxy);
        for (auto& o : m_outputs) {
            if (o.xdg) zxdg_output_v1_destroy(o.xdg);
            wl_output_destroy(o.info.output);
        }
        for (auto* callback : m_syncs) wl_callback_destroy(callback);
        if (m_xdg_manager) zxdg_output_manager_v1_destroy(m_xdg_manager);
        m_list.unbind();
        if (m_seat) wl_seat_destroy(m_seat);
        m_conn->flush();
    }

    // Binds the list, the seat and the outputs, reads the first list and starts the watcher.
    bool start() {
        if (!m_wake.ok()) return false;
        if (!m_list.bind(*m_conn)) return false;
        // Activating names a seat; without one, focusing is refused.
        m_seat = static_cast<wl_seat*>(m_conn->bind(&wl_seat_interface, 1, 1));
        m_xdg_manager = static_cast<zxdg_output_manager_v1*>(m_conn->bind(&zxdg_output_manager_v1_interface, 1, 2));
        for (const auto& g : m_conn->globals()) add_output(g);
        // Outputs plugged in later are bound as they come; unplugged ones go.
        m_conn->watch_globals({[this](const wayland::Global& g) { add_output(g); },
                               [this](std::uint32_t name) { remove_output(name); }});
        // Two round trips: the toplevels' own first events follow their announcement.
        if (!m_conn->roundtrip(m_options.sync_limit) || !m_conn->roundtrip(m_options.sync_limit)) return false;
        try {
            m_thread = NamedThread("wl-toplevels", [this](std::stop_token stop) { run_watcher(stop); });
        } catch (...) {
            return false;
        }
        return true;
    }

    std::vector<WindowHandle> top_level_windows() override {
        std::unique_lock lock(m_mutex);
        sync(lock);
        // The protocol has no stacking order: the most recently active first, then the newest.
        std::vector<const Toplevel*> listed;
        for (const auto& t : m_toplevels) {
            if (t.ready) listed.push_back(&t);
        }
        std::ranges::stable_sort(listed, [](const Toplevel* a, const Toplevel* b) {
            if (a->current.activated != b->current.activated) return a->current.activated;
            if (a->activated_at != b->activated_at) return a->activated_at > b->activated_at;
            return a->handle > b->handle;
        });
        std::vector<WindowHandle> out;
        for (const Toplevel* t : listed) out.push_back(t->handle);
        return out;
    }

    bool is_visible(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        const Toplevel* t = find(window);
        return t && t->ready;
    }

    bool is_tool_window(WindowHandle) override { return false; }

    // A dialog names the toplevel it belongs to.
    bool has_owner(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        const Toplevel* t = find(window);
        return t && t->current.parent != nullptr;
    }

    // The list does not say which workspace a toplevel is on.
    std::optional<bool> is_cloaked(WindowHandle) override { return std::nullopt; }

    // The list names no process; a toplevel is the program's own when it carries the app id GTK
    // gives the program's windows (its file name).
    std::uint64_t process_of(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        const Toplevel* t = find(window);
        if (!t || m_own_app_id.empty() || t->current.app_id != m_own_app_id) return 0;
        return static_cast<std::uint64_t>(::getpid());
    }
    std::uint64_t own_process() override { return static_cast<std::uint64_t>(::getpid()); }

    std::string title(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        const Toplevel* t = find(window);
        return t ? cut_scalars(to_valid_utf8(t->current.title), kMaxToplevelTitleChars) : std::string();
    }

    std::optional<std::string> process_image(std::uint64_t) override { return std::nullopt; }

    std::optional<std::string> app_id(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        const Toplevel* t = find(window);
        if (!t) return std::nullopt;
        return to_valid_utf8(t->current.app_id);
    }

    std::vector<std::optional<DisplayArea>> monitors() override {
        std::unique_lock lock(m_mutex);
        sync(lock);
        std::vector<std::optional<DisplayArea>> out;
        for (const auto& o : m_outputs) {
            const ScreenRect area = wayland::logical_area(o.info);
            if (area.right <= area.left || area.bottom <= area.top) {
                out.emplace_back(std::nullopt);
            } else {
                out.emplace_back(DisplayArea{o.info.global, area});
            }
        }
        return out;
    }

    // The first output the toplevel is on that is still there.
    std::optional<MonitorHandle> monitor_of(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        const Toplevel* t = find(window);
        if (!t) return std::nullopt;
        for (wl_output* entered : t->outputs) {
            for (const auto& o : m_outputs) {
                if (o.info.output == entered) return o.info.global;
            }
        }
        return std::nullopt;
    }

    bool is_minimized(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        const Toplevel* t = find(window);
        return t && t->current.minimized;
    }

    bool is_maximized(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        const Toplevel* t = find(window);
        return t && t->current.maximized;
    }

    void show(WindowHandle window, ShowCommand command) override {
        std::unique_lock lock(m_mutex);
        Toplevel* t = find(window);
        if (!t) return;
        auto* proxy = t->proxy;
        switch (command) {
            case ShowCommand::minimize:
                zwlr_foreign_toplevel_handle_v1_set_minimized(proxy);
                settle(lock, window, [](const State& s) { return s.minimized; });
                break;
            case ShowCommand::maximize:
                if (t->current.minimized) zwlr_foreign_toplevel_handle_v1_unset_minimized(proxy);
                zwlr_foreign_toplevel_handle_v1_set_maximized(proxy);
                settle(lock, window, [](const State& s) { return s.maximized && !s.minimized; });
                break;
            case ShowCommand::restore:
                // A minimized toplevel comes back as it was; a maximized one goes back to its own size.
                if (t->current.minimized) {
                    zwlr_foreign_toplevel_handle_v1_unset_minimized(proxy);
                    settle(lock, window, [](const State& s) { return !s.minimized; });
                } else if (t->current.maximized) {
                    zwlr_foreign_toplevel_handle_v1_unset_maximized(proxy);
                    settle(lock, window, [](const State& s) { return !s.maximized; });
                }
                break;
        }
    }

    // Done once the compositor reports the toplevel active.
    bool set_foreground(WindowHandle window) override {
        std::unique_lock lock(m_mutex);
        Toplevel* t = find(window);
        if (!t || !m_seat) return false;
        zwlr_foreign_toplevel_handle_v1_activate(t->proxy, m_seat);
        return settle(lock, window, [](const State& s) { return s.activated; });
    }

    // The toplevel the compositor reports active: it has the keyboard focus.
    WindowHandle foreground_window() override {
        std::unique_lock lock(m_mutex);
        sync(lock);
        for (const auto& t : m_toplevels) {
            if (t.ready && t.current.activated) return t.handle;
        }
        return 0;
    }

    // No per-thread input state to borrow: the hand-over is only the second request.
    std::uint64_t foreground_thread() override { return 0; }
    std::uint64_t current_thread() override { return 1; }
    bool attach_input(std::uint64_t, std::uint64_t, bool) override { return false; }
    void bring_to_top(WindowHandle) override {}

    // Asks the app to close; it may ask to save, or refuse.
    bool post_close(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        Toplevel* t = find(window);
        if (!t) return false;
        zwlr_foreign_toplevel_handle_v1_close(t->proxy);
        return m_conn->flush();
    }

    // The list gives no position or size, and no way to set them.
    std::optional<ScreenRect> window_rect(WindowHandle) override { return std::nullopt; }
    std::optional<ScreenRect> frame_bounds(WindowHandle) override { return std::nullopt; }
    bool set_window_pos(WindowHandle, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {
        return false;
    }

private:
    // A wl_output global: bound with its xdg_output, its handle the global's name.
    void add_output(const wayland::Global& g) {
        if (g.interface != wl_output_interface.name) return;
        std::lock_guard lock(m_mutex);
        if (m_outputs.size() >= kOutputLimit) return;
        Output o;
        o.info.global = g.name;
        o.info.output = static_cast<wl_output*>(m_conn->bind(g, &wl_output_interface, 2));
        if (!o.info.output) return;
        wl_output_add_listener(o.info.output, &kOutputListener, this);
        if (m_xdg_manager) {
            o.xdg = zxdg_output_manager_v1_get_xdg_output(m_xdg_manager, o.info.output);
            zxdg_output_v1_add_listener(o.xdg, &kXdgOutputListener, this);
        }
        m_outputs.push_back(o);
        m_changed.notify_all();
    }

    void remove_output(std::uint32_t name) {
        std::lock_guard lock(m_mutex);
        auto it = std::ranges::find_if(m_outputs, [&](const Output& o) { return o.info.global == name; });
        if (it == m_outputs.end()) return;
        // No toplevel is on it any more: a later output may reuse the proxy's address.
        for (auto& t : m_toplevels) std::erase(t.outputs, it->info.output);
        if (it->xdg) zxdg_output_v1_destroy(it->xdg);
        wl_output_destroy(it->info.output);
        m_outputs.erase(it);
        m_changed.notify_all();
    }

    Toplevel* find(WindowHandle window) {
        for (auto& t : m_toplevels) {
            if (t.handle == window) return &t;
        }
        return nullptr;
    }
    Toplevel* find(zwlr_foreign_toplevel_handle_v1* proxy) {
        for (auto& t : m_toplevels) {
            if (t.proxy == proxy) return &t;
        }
        return nullptr;
    }
    Output* find(wl_output* proxy) {
        for (auto& o : m_outputs) {
            if (o.info.output == proxy) return &o;
        }
        return nullptr;
    }
    Output* find(zxdg_output_v1* xdg) {
        for (auto& o : m_outputs) {
            if (o.xdg == xdg) return &o;
        }
        return nullptr;
    }

    // Until the watcher has handled everything the compositor sent before now, within the limit.
    void sync(std::unique_lock<std::mutex>& lock) {
        if (!m_running) return;
        const std::uint64_t ticket = ++m_sync_wanted;
        m_wake.wake();
        m_changed.wait_for(lock, m_options.sync_limit, [&] { return m_sync_done >= ticket || !m_running; });
    }

    // Sends what was asked, then waits, within the settle limit, until the toplevel's state
    // shows it carried out (or the toplevel is gone).
    template <class Done>
    bool settle(std::unique_lock<std::mutex>& lock, WindowHandle window, Done done) {
        if (!m_conn->flush()) return false;
        return m_changed.wait_for(lock, m_options.settle_limit, [&] {
            const Toplevel* t = find(window);
            return !t || done(t->current);
        }) && find(window) != nullptr;
    }

    void run_watcher(std::stop_token stop) {
        {
            std::lock_guard lock(m_mutex);
            m_running = true;
        }
        m_conn->watch(m_wake, stop, {[this] {
                          send_syncs();
                          return wayland::Connection::WatchWait{};
                      },
                      {}});
        std::lock_guard lock(m_mutex);
        m_running = false;
        m_changed.notify_all();
    }

    // A sync for each call that waits on one; its answer says every earlier event is in.
    void send_syncs() {
        std::lock_guard lock(m_mutex);
        if (m_sync_sent >= m_sync_wanted) return;
        m_sync_sent = m_sync_wanted;
        wl_callback* callback = wl_display_sync(m_conn->display());
        m_syncs.push_back(callback);
        m_sync_tickets.push_back(m_sync_sent);
        wl_callback_add_listener(callback, &kSyncListener, this);
    }

    void on_sync_done(wl_callback* callback) {
        std::lock_guard lock(m_mutex);
        auto it = std::ranges::find(m_syncs, callback);
        if (it == m_syncs.end()) return;
        const auto index = static_cast<std::size_t>(it - m_syncs.begin());
        m_sync_done = std::max(m_sync_done, m_sync_tickets[index]);
        m_syncs.erase(it);
        m_sync_tickets.erase(m_sync_tickets.begin() + static_cast<std::ptrdiff_t>(index));
        wl_callback_destroy(callback);
        m_changed.notify_all();
    }

    // The compositor's list, on the watcher's thread (and on start's, before the watcher runs).
    bool toplevel_added(zwlr_foreign_toplevel_handle_v1* proxy) override {
        std::lock_guard lock(m_mutex);
        if (m_toplevels.size() >= kMaxListedToplevels) return false;
        Toplevel t;
        t.handle = m_next_handle++;
        t.proxy = proxy;
        m_toplevels.push_back(std::move(t));
        return true;
    }

    template <class F>
    void update(zwlr_foreign_toplevel_handle_v1* proxy, F change) {
        std::lock_guard lock(m_mutex);
        if (Toplevel* t = find(proxy)) change(*t);
    }

    void toplevel_title(zwlr_foreign_toplevel_handle_v1* proxy, std::string text) override {
        update(proxy, [&](Toplevel& t) { t.pending.title = std::move(text); });
    }
    void toplevel_app_id(zwlr_foreign_toplevel_handle_v1* proxy, std::string id) override {
        update(proxy, [&](Toplevel& t) { t.pending.app_id = std::move(id); });
    }
    void toplevel_output_entered(zwlr_foreign_toplevel_handle_v1* proxy, wl_output* output) override {
        update(proxy, [&](Toplevel& t) {
            if (std::ranges::find(t.outputs, output) == t.outputs.end() && t.outputs.size() < 64)
                t.outputs.push_back(output);
        });
    }
    void toplevel_output_left(zwlr_foreign_toplevel_handle_v1* proxy, wl_output* output) override {
        update(proxy, [&](Toplevel& t) { std::erase(t.outputs, output); });
    }
    void toplevel_parent(zwlr_foreign_toplevel_handle_v1* proxy, zwlr_foreign_toplevel_handle_v1* parent) override {
        update(proxy, [&](Toplevel& t) { t.pending.parent = parent; });
    }

    void toplevel_states(zwlr_foreign_toplevel_handle_v1* proxy, ToplevelStates states) override {
        update(proxy, [&](Toplevel& t) {
            t.pending.maximized = states.maximized;
            t.pending.minimized = states.minimized;
            t.pending.activated = states.activated;
        });
    }

    void toplevel_done(zwlr_foreign_toplevel_handle_v1* proxy) override {
        std::lock_guard lock(m_mutex);
        Toplevel* t = find(proxy);
        if (!t) return;
        if (t->pending.activated && !t->current.activated) t->activated_at = ++m_activations;
        t->current = t->pending;
        t->ready = true;
        m_changed.notify_all();
    }

    void toplevel_closed(zwlr_foreign_toplevel_handle_v1* proxy) override {
        std::lock_guard lock(m_mutex);
        for (auto& t : m_toplevels) {
            if (t.current.parent == proxy) t.current.parent = nullptr;
            if (t.pending.parent == proxy) t.pending.parent = nullptr;
        }
        std::erase_if(m_toplevels, [&](const Toplevel& t) { return t.proxy == proxy; });
        m_changed.notify_all();
    }

    // ---- listeners ----

    static ForeignToplevelWindows* self(void* data) { return static_cast<ForeignToplevelWindows*>(data); }

    template <class F>
    void update_output(wl_output* proxy, F change) {
        std::lock_guard lock(m_mutex);
        if (Output* o = find(proxy)) change(*o);
    }
    template <class F>
    void update_output(zxdg_output_v1* xdg, F change) {
        std::lock_guard lock(m_mutex);
        if (Output* o = find(xdg)) change(*o);
    }

    static constexpr wl_output_listener kOutputListener{
        .geometry =
            [](void* data, wl_output* proxy, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t,
               const char*, const char*, std::int32_t transform) {
                self(data)->update_output(proxy, [&](Output& o) { wayland::output_geometry(o.info, x, y, transform); });
            },
        .mode =
            [](void* data, wl_output* proxy, std::uint32_t flags, std::int32_t width, std::int32_t height,
               std::int32_t) {
                self(data)->update_output(proxy, [&](Output& o) { wayland::output_mode(o.info, flags, width, height); });
            },
        .done = [](void*, wl_output*) {},
        .scale =
            [](void* data, wl_output* proxy, std::int32_t factor) {
                self(data)->update_output(proxy, [&](Output& o) { wayland::output_scale(o.info, factor); });
            },
        .name = [](void*, wl_output*, const char*) {},
        .description = [](void*, wl_output*, const char*) {},
    };

    static constexpr zxdg_output_v1_listener kXdgOutputListener{
        .logical_position =
            [](void* data, zxdg_output_v1* xdg, std::int32_t x, std::int32_t y) {
                self(data)->update_output(xdg, [&](Output& o) { wayland::output_logical_position(o.info, x, y); });
            },
        .logical_size =
            [](void* data, zxdg_output_v1* xdg, std::int32_t width, std::int32_t height) {
                self(data)->update_output(xdg, [&](Output& o) { wayland::output_logical_size(o.info, width, height); });
            },
        .done = [](void*, zxdg_output_v1*) {},
        .name = [](void*, zxdg_output_v1*, const char*) {},
        .description = [](void*, zxdg_output_v1*, const char*) {},
    };

    static constexpr wl_callback_listener kSyncListener{
        .done = [](void* data, wl_callback* callback, std::uint32_t) { self(data)->on_sync_done(callback); },
    };

    static constexpr std::size_t kOutputLimit = 64;

    WaylandWindowOptions m_options;
    std::unique_ptr<wayland::Connection> m_conn;
    std::string m_own_app_id;
    WakePipe m_wake;
    ToplevelListReader m_list{*this};
    wl_seat* m_seat = nullptr;
    zxdg_output_manager_v1* m_xdg_manager = nullptr;

    // Everything below is the watcher's to change and every caller's to read, under the mutex.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::list<Toplevel> m_toplevels;  // in the order they were announced
    std::vector<Output> m_outputs;
    WindowHandle m_next_handle = 1;
    std::uint64_t m_activations = 0;
    bool m_running = false;
    std::uint64_t m_sync_wanted = 0;
    std::uint64_t m_sync_sent = 0;
    std::uint64_t m_sync_done = 0;
    std::vector<wl_callback*> m_syncs;
    std::vector<std::uint64_t> m_sync_tickets;
    NamedThread m_thread;
};

}  // namespace

std::shared_ptr<WindowSystem> make_foreign_toplevel_window_system(WaylandWindowOptions options) {
    auto connection = wayland::Connection::open();
    if (!connection || !(*connection)->offers(kToplevelManagerInterface)) return nullptr;
    auto system = std::make_shared<ForeignToplevelWindows>(options, std::move(*connection));
    if (!system->start()) return nullptr;
    return system;
}


}  // namespace brimvale::platform
