#include "platform/linux/x11_windows.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/linux/x11_connection.h"

namespace brimvale::platform {

namespace {

using Clock = std::chrono::steady_clock;

template <class Reply>
using WindowReplyPtr = XcbReply<Reply>;

// EWMH client messages name their sender: 2 is a pager, which window managers obey at once
// rather than treating it as an application stealing focus.
constexpr std::uint32_t kSourcePager = 2;
constexpr std::uint32_t kStateRemove = 0;
constexpr std::uint32_t kStateAdd = 1;
constexpr std::uint32_t kIconicState = 3;
constexpr std::uint32_t kNorthWestGravity = 1;
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
// A title longer than this many characters is cut, as a Windows title buffer would cut it.
constexpr std::size_t kMaxWindowTitleChars = 511;

struct WindowListAtoms {
    xcb_atom_t client_list_stacking, client_list, wm_name, utf8_string, wm_pid, wm_state, state_hidden, state_max_vert,
        state_max_horz, state_skip_taskbar, window_type, current_desktop, wm_desktop, workarea, active_window,
        change_state, icccm_wm_state, close_window, moveresize_window, frame_extents;
    std::vector<xcb_atom_t> tool_types;
};

std::int64_t overlap(const ScreenRect& a, const ScreenRect& b) {
    const std::int64_t w = std::int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left);
    const std::int64_t h = std::int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

double distance(const ScreenRect& a, const ScreenRect& b) {
    const double dx = std::max({0.0, double(b.left) - a.right, double(a.left) - b.right});
    const double dy = std::max({0.0, double(b.top) - a.bottom, double(a.top) - b.bottom});
    return std::hypot(dx, dy);
}

ScreenRect intersect(const ScreenRect& a, const ScreenRect& b) {
    return ScreenRect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                      std::min(a.bottom, b.bottom)};
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    for (unsigned char b : bytes) append_utf8(out, b);
    return out;
}

struct Monitor {
    MonitorHandle handle;
    ScreenRect bounds;
};

class X11WindowSystem final : public WindowSystem {
public:
    X11WindowSystem(std::unique_ptr<X11Connection> connection, xcb_window_t root, X11WindowOptions options)
        : m_conn(std::move(connection)), m_root(root), m_options(options) {
        m_atoms = intern_atoms();
        auto version = await_xcb_extension(c(), &xcb_randr_id)
                           ? await_reply<xcb_randr_query_version_reply_t>(c(), xcb_randr_query_version(c(), 1, 5))
                           : nullptr;
        m_randr_monitors = version && (version->major_version > 1 || version->minor_version >= 5);
        xcb_flush(c());
    }

    std::vector<WindowHandle> top_level_windows() override {
        std::lock_guard lock(m_mutex);
        drain();
        // Stacking order runs bottom to top; without it the plain list, newest last, is the best guess.
        auto list = cardinals(m_root, m_atoms.client_list_stacking, XCB_ATOM_WINDOW, 100'000);
        if (list.empty()) list = cardinals(m_root, m_atoms.client_list, XCB_ATOM_WINDOW, 100'000);
        std::vector<WindowHandle> out(list.rbegin(), list.rend());
        return out;
    }

    bool is_visible(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        // Every managed client is a shown window, minimized ones included, as long as it exists.
        auto attrs = await_reply<xcb_get_window_attributes_reply_t>(c(), xcb_get_window_attributes(c(), xid(window)));
        return attrs != nullptr;
    }

    bool is_tool_window(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        if (has_state(window, m_atoms.state_skip_taskbar)) return true;
        for (auto type : cardinals(xid(window), m_atoms.window_type, XCB_ATOM_ATOM, 32))
            if (std::ranges::find(m_atoms.tool_types, type) != m_atoms.tool_types.end()) return true;
        return false;
    }

    bool has_owner(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        auto owner = cardinals(xid(window), XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1);
        return !owner.empty() && owner[0] != XCB_NONE && owner[0] != m_root;
    }

    // A window on another virtual desktop is the counterpart of a cloaked one.
    std::optional<bool> is_cloaked(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        auto desktop = cardinals(xid(window), m_atoms.wm_desktop, XCB_ATOM_CARDINAL, 1);
        auto current = cardinals(m_root, m_atoms.current_desktop, XCB_ATOM_CARDINAL, 1);
        if (desktop.empty() || current.empty()) return std::nullopt;
        return desktop[0] != kAllDesktops && desktop[0] != current[0];
    }

    std::uint64_t process_of(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        auto pid = cardinals(xid(window), m_atoms.wm_pid, XCB_ATOM_CARDINAL, 1);
        return pid.empty() ? 0 : pid[0];
    }

    std::uint64_t own_process() override { return static_cast<std::uint64_t>(::getpid()); }

    std::string title(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        const std::uint32_t words = (kMaxWindowTitleChars * 4 + 3) / 4;
        auto name = property(xid(window), m_atoms.wm_name, m_atoms.utf8_string, words);
        std::string text;
        if (name && xcb_get_property_value_length(name.get()) > 0) {
            text = bytes_of(*name);
        } else if (auto legacy = property(xid(window), XCB_ATOM_WM_NAME, XCB_ATOM_ANY, words)) {
            text = legacy->type == m_atoms.utf8_string ? bytes_of(*legacy) : latin1_to_utf8(bytes_of(*legacy));
        }
        return cut_scalars(to_valid_utf8(text), kMaxWindowTitleChars);
    }

    std::optional<std::string> process_image(std::uint64_t process) override {
        std::string link = "/proc/" + std::to_string(process) + "/exe";
        std::string target(4096, '\0');
        const auto n = ::readlink(link.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
        target.resize(static_cast<std::size_t>(n));
        constexpr std::string_view kDeleted = " (deleted)";
        if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
        return target;
    }

    // Programs name their app on X11.
    std::optional<std::string> app_id(WindowHandle) override { return std::nullopt; }

    std::vector<std::optional<DisplayArea>> monitors() override {
        std::lock_guard lock(m_mutex);
        drain();
        const auto work = work_area();
        std::vector<std::optional<DisplayArea>> out;
        for (const auto& m : monitor_list()) {
            ScreenRect area = work ? intersect(m.bounds, *work) : m.bounds;
            // A work area that misses the monitor altogether says nothing about it.
            if (area.right <= area.left || area.bottom <= area.top) area = m.bounds;
            out.emplace_back(DisplayArea{m.handle, area});
        }
        return out;
    }

    std::optional<MonitorHandle> monitor_of(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        const auto frame = frame_locked(window);
        if (!frame) return std::nullopt;
        const auto list = monitor_list();
        std::optional<MonitorHandle> best;
        std::int64_t best_area = 0;
        for (const auto& m : list) {
            if (auto a = overlap(*frame, m.bounds); a > best_area) {
                best_area = a;
                best = m.handle;
            }
        }
        if (best) return best;
        double best_distance = std::numeric_limits<double>::infinity();
        for (const auto& m : list) {
            if (auto d = distance(*frame, m.bounds); d < best_distance) {
                best_distance = d;
                best = m.handle;
            }
        }
        return best;
    }

    bool is_minimized(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        return minimized_locked(window);
    }

    bool is_maximized(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        return maximized_locked(window);
    }

    void show(WindowHandle window, ShowCommand command) override {
        std::lock_guard lock(m_mutex);
        switch (command) {
            case ShowCommand::minimize:
                send(window, m_atoms.change_state, {kIconicState});
                settle(window, [&] { return minimized_locked(window); });
                break;
            case ShowCommand::maximize: {
                if (minimized_locked(window)) activate(window);
                const bool was_maximized = maximized_locked(window);
                const auto before = frame_locked(window);
                send(window, m_atoms.wm_state, {kStateAdd, m_atoms.state_max_vert, m_atoms.state_max_horz, kSourcePager});
                settle(window, [&] {
                    return maximized_locked(window) && !minimized_locked(window) &&
                           (was_maximized || frame_locked(window) != before);
                }, true);
                break;
            }
            case ShowCommand::restore:
                // A minimized window comes back as it was; a maximized one goes back to its own size.
                if (minimized_locked(window)) {
                    activate(window);
                    settle(window, [&] { return !minimized_locked(window); });
                } else if (maximized_locked(window)) {
                    // The window manager may report the state before the window has its own size
                    // back; what follows reads that size, so both are waited for.
                    const auto before = frame_locked(window);
                    send(window, m_atoms.wm_state,
                         {kStateRemove, m_atoms.state_max_vert, m_atoms.state_max_horz, kSourcePager});
                    settle(window, [&] { return !maximized_locked(window) && frame_locked(window) != before; }, true);
                }
                break;
        }
    }

    // Done once the window manager reports the window active.
    bool set_foreground(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        if (!activate(window)) return false;
        return settle(window, [&] {
            auto active = cardinals(m_root, m_atoms.active_window, XCB_ATOM_WINDOW, 1);
            return !active.empty() && active[0] == xid(window);
        });
    }

    WindowHandle foreground_window() override {
        std::lock_guard lock(m_mutex);
        auto active = cardinals(m_root, m_atoms.active_window, XCB_ATOM_WINDOW, 1);
        return active.empty() ? 0 : WindowHandle{active[0]};
    }

    // X11 has no per-thread input state to borrow: the hand-over is only the raise.
    std::uint64_t foreground_thread() override { return 0; }
    std::uint64_t current_thread() override { return 1; }
    bool attach_input(std::uint64_t, std::uint64_t, bool) override { return false; }

    void bring_to_top(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c(), xid(window), XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_flush(c());
    }

    bool post_close(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        return send(window, m_atoms.close_window, {XCB_CURRENT_TIME, kSourcePager});
    }

    // The client area: X11 has no invisible border, so the window manager's decorations are the
    // visible frame around it (negative margins).
    std::optional<ScreenRect> window_rect(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        return client_rect(window);
    }

    std::optional<ScreenRect> frame_bounds(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        return frame_locked(window);
    }

    bool set_window_pos(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width,
                        std::int32_t height) override {
        std::lock_guard lock(m_mutex);
        // North-west gravity: the position names the frame's outer corner, which window managers
        // keep consistent across maximizing and restoring (static gravity is not, in openbox).
        auto extents = cardinals(xid(window), m_atoms.frame_extents, XCB_ATOM_CARDINAL, 4);
        const std::int64_t left = extents.size() == 4 ? extents[0] : 0, top = extents.size() == 4 ? extents[2] : 0;
        const std::uint32_t flags = kNorthWestGravity | (0xFu << 8) | (kSourcePager << 12);
        auto coordinate = [](std::int64_t v) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, -32768, 32767)); };
        auto size = [](std::int32_t v) { return static_cast<std::uint32_t>(std::clamp(v, 1, 32767)); };
        return send(window, m_atoms.moveresize_window,
                    {flags, coordinate(std::int64_t{x} - left), coordinate(std::int64_t{y} - top), size(width), size(height)});
    }

private:
    xcb_connection_t* c() const { return m_conn->xcb(); }
    static xcb_window_t xid(WindowHandle w) { return static_cast<xcb_window_t>(w); }

    xcb_atom_t atom(const char* name) {
        auto reply = await_reply<xcb_intern_atom_reply_t>(c(), xcb_intern_atom(c(), 0, static_cast<std::uint16_t>(std::strlen(name)), name));
        return reply ? reply->atom : XCB_NONE;
    }

    WindowListAtoms intern_atoms() {
        WindowListAtoms a{};
        a.client_list_stacking = atom("_NET_CLIENT_LIST_STACKING");
        a.client_list = atom("_NET_CLIENT_LIST");
        a.wm_name = atom("_NET_WM_NAME");
        a.utf8_string = atom("UTF8_STRING");
        a.wm_pid = atom("_NET_WM_PID");
        a.wm_state = atom("_NET_WM_STATE");
        a.state_hidden = atom("_NET_WM_STATE_HIDDEN");
        a.state_max_vert = atom("_NET_WM_STATE_MAXIMIZED_VERT");
        a.state_max_horz = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
        a.state_skip_taskbar = atom("_NET_WM_STATE_SKIP_TASKBAR");
        a.window_type = atom("_NET_WM_WINDOW_TYPE");
        a.current_desktop = atom("_NET_CURRENT_DESKTOP");
        a.wm_desktop = atom("_NET_WM_DESKTOP");
        a.workarea = atom("_NET_WORKAREA");
        a.active_window = atom("_NET_ACTIVE_WINDOW");
        a.change_state = atom("WM_CHANGE_STATE");
        a.icccm_wm_state = atom("WM_STATE");
        a.close_window = atom("_NET_CLOSE_WINDOW");
        a.moveresize_window = atom("_NET_MOVERESIZE_WINDOW");
        a.frame_extents = atom("_NET_FRAME_EXTENTS");
        // Palettes, toolbars, menus, splash screens, docks and the desktop are no app windows.
        for (const char* t : {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
                              "_NET_WM_WINDOW_TYPE_SPLASH", "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP",
                              "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_TOOLTIP",
                              "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
                              "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"})
            a.tool_types.push_back(atom(t));
        return a;
    }

    WindowReplyPtr<xcb_get_property_reply_t> property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, std::uint32_t words) {
        if (prop == XCB_NONE) return nullptr;
        auto reply = await_reply<xcb_get_property_reply_t>(c(), xcb_get_property(c(), 0, w, prop, type, 0, words));
        if (!reply || reply->type == XCB_NONE) return nullptr;
        return reply;
    }

    static std::string bytes_of(xcb_get_property_reply_t& reply) {
        const auto* data = static_cast<const char*>(xcb_get_property_value(&reply));
        return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(&reply)));
    }

    std::vector<std::uint32_t> cardinals(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, std::uint32_t max) {
        auto reply = property(w, prop, type, max);
        if (!reply || reply->format != 32) return {};
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        const auto n = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
        return std::vector<std::uint32_t>(data, data + n);
    }

    bool has_state(WindowHandle window, xcb_atom_t state) {
        auto states = cardinals(xid(window), m_atoms.wm_state, XCB_ATOM_ATOM, 64);
        return std::ranges::find(states, state) != states.end();
    }

    bool minimized_locked(WindowHandle window) {
        if (has_state(window, m_atoms.state_hidden)) return true;
        auto icccm = cardinals(xid(window), m_atoms.icccm_wm_state, m_atoms.icccm_wm_state, 2);
        return !icccm.empty() && icccm[0] == kIconicState;
    }

    bool maximized_locked(WindowHandle window) {
        auto states = cardinals(xid(window), m_atoms.wm_state, XCB_ATOM_ATOM, 64);
        auto has = [&](xcb_atom_t a) { return std::ranges::find(states, a) != states.end(); };
        return has(m_atoms.state_max_vert) && has(m_atoms.state_max_horz);
    }

    std::optional<ScreenRect> client_rect(WindowHandle window) {
        auto geometry = await_reply<xcb_get_geometry_reply_t>(c(), xcb_get_geometry(c(), xid(window)));
        auto origin = await_reply<xcb_translate_coordinates_reply_t>(c(), xcb_translate_coordinates(c(), xid(window), m_root, 0, 0));
        if (!geometry || !origin) return std::nullopt;
        return ScreenRect{origin->dst_x, origin->dst_y, origin->dst_x + geometry->width, origin->dst_y + geometry->height};
    }

    // The client area with the window manager's decorations around it.
    std::optional<ScreenRect> frame_locked(WindowHandle window) {
        auto r = client_rect(window);
        if (!r) return std::nullopt;
        auto e = cardinals(xid(window), m_atoms.frame_extents, XCB_ATOM_CARDINAL, 4);
        if (e.size() == 4) {
            auto edge = [](std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
            r = ScreenRect{edge(std::int64_t{r->left} - e[0]), edge(std::int64_t{r->top} - e[2]),
                           edge(std::int64_t{r->right} + e[1]), edge(std::int64_t{r->bottom} + e[3])};
        }
        return r;
    }

    std::vector<Monitor> monitor_list() {
        std::vector<Monitor> out;
        if (m_randr_monitors) {
            auto reply = await_reply<xcb_randr_get_monitors_reply_t>(c(), xcb_randr_get_monitors(c(), m_root, 1));
            if (reply) {
                for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
                     xcb_randr_monitor_info_next(&it)) {
                    const auto* m = it.data;
                    out.push_back(Monitor{m->name, ScreenRect{m->x, m->y, m->x + m->width, m->y + m->height}});
                }
            }
        }
        if (out.empty()) {
            // Without monitor information the whole screen is one display.
            auto geometry = await_reply<xcb_get_geometry_reply_t>(c(), xcb_get_geometry(c(), m_root));
            if (geometry) out.push_back(Monitor{m_root, ScreenRect{0, 0, geometry->width, geometry->height}});
        }
        return out;
    }

    // The current desktop's work area, which covers every monitor at once.
    std::optional<ScreenRect> work_area() {
        auto areas = cardinals(m_root, m_atoms.workarea, XCB_ATOM_CARDINAL, 4 * 64);
        auto current = cardinals(m_root, m_atoms.current_desktop, XCB_ATOM_CARDINAL, 1);
        std::size_t desktop = current.empty() ? 0 : current[0];
        if (areas.size() < 4) return std::nullopt;
        if ((desktop + 1) * 4 > areas.size()) desktop = 0;
        const auto* a = &areas[desktop * 4];
        auto edge = [](std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
        const std::int64_t x = static_cast<std::int32_t>(a[0]), y = static_cast<std::int32_t>(a[1]);
        return ScreenRect{edge(x), edge(y), edge(x + a[2]), edge(y + a[3])};
    }

    bool send(WindowHandle window, xcb_atom_t type, std::initializer_list<std::uint32_t> data) {
        if (type == XCB_NONE) return false;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = xid(window);
        event.type = type;
        std::size_t i = 0;
        for (auto d : data) event.data.data32[i++] = d;
        const auto cookie = xcb_send_event_checked(
            c(), 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char*>(&event));
        return await_xcb_check(c(), cookie);
    }

    bool activate(WindowHandle window) {
        return send(window, m_atoms.active_window, {kSourcePager, XCB_CURRENT_TIME, XCB_NONE});
    }

    // Property and structure changes of the window and the root wake the settle wait below; they
    // are asked for only while it waits, so that nothing piles up between calls.
    void watch(WindowHandle window, bool on) {
        const std::uint32_t mask = on ? XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY : 0;
        xcb_change_window_attributes(c(), xid(window), XCB_CW_EVENT_MASK, &mask);
        const std::uint32_t root_mask = on ? XCB_EVENT_MASK_PROPERTY_CHANGE : 0;
        xcb_change_window_attributes(c(), m_root, XCB_CW_EVENT_MASK, &root_mask);
        xcb_flush(c());
    }

    void drain() {
        while (auto* e = xcb_poll_for_event(c())) std::free(e);
    }

    // Waits, within the settle limit, until the window manager has carried a request out.
    // With `geometry`, also until the window has stopped moving: a window manager may move the
    // frame and resize the window in separate steps.
    template <class Done>
    bool settle(WindowHandle window, Done done, bool geometry = false) {
        const auto end = Clock::now() + m_options.settle_limit;
        watch(window, true);
        bool ok = wait_until(done, end);
        if (ok && geometry) wait_for_quiet(end);
        watch(window, false);
        drain();
        return ok;
    }

    // Until no event has come for a short while, or the deadline.
    void wait_for_quiet(Clock::time_point end) {
        constexpr auto kQuiet = std::chrono::milliseconds(60);
        while (Clock::now() < end && !xcb_connection_has_error(c())) {
            bool any = false;
            while (auto* e = xcb_poll_for_event(c())) {
                std::free(e);
                any = true;
            }
            if (any) continue;
            pollfd fd{xcb_get_file_descriptor(c()), POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (::poll(&fd, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kQuiet.count()))) == 0) return;
        }
    }

    template <class Done>
    bool wait_until(Done done, Clock::time_point end) {
        while (true) {
            if (done()) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0 || xcb_connection_has_error(c())) return false;
            if (auto* queued = xcb_poll_for_queued_event(c())) {
                std::free(queued);
                drain();
                continue;
            }
            // The short cap covers a change that comes with no event of its own.
            pollfd fd{xcb_get_file_descriptor(c()), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 50)));
            drain();
        }
    }

    std::mutex m_mutex;
    std::unique_ptr<X11Connection> m_conn;  // every reply within its bound
    xcb_window_t m_root;
    X11WindowOptions m_options;
    WindowListAtoms m_atoms;
    bool m_randr_monitors = false;
};

}  // namespace

std::shared_ptr<WindowSystem> make_x11_window_system(X11WindowOptions options) {
    // A display that does not answer at once is none.
    auto conn = X11Connection::open_xcb();
    if (!conn) return nullptr;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn->xcb()));
    for (int i = 0; i < conn->screen() && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return nullptr;
    const xcb_window_t root = it.data->root;
    return std::make_shared<X11WindowSystem>(std::move(conn), root, options);
}

}  // namespace brimvale::platform
