#include "platform/window_control.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "base/text.h"
#include "platform/window_system.h"

namespace brimvale::platform {

std::optional<WindowActionKind> parse_window_action(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, WindowActionKind>, 8> kNames{{
        {"focus", WindowActionKind::focus},
        {"minimize", WindowActionKind::minimize},
        {"maximize", WindowActionKind::maximize},
        {"restore", WindowActionKind::restore},
        {"close", WindowActionKind::close},
        {"snap_left", WindowActionKind::snap_left},
        {"snap_right", WindowActionKind::snap_right},
        {"other_display", WindowActionKind::other_display},
    }};
    for (const auto& [text, kind] : kNames)
        if (text == name) return kind;
    return std::nullopt;
}

std::vector<DisplayArea> order_displays(const std::vector<std::optional<DisplayArea>>& monitors) {
    std::vector<DisplayArea> out;
    for (const auto& m : monitors)
        if (m) out.push_back(*m);
    std::ranges::stable_sort(out, [](const DisplayArea& a, const DisplayArea& b) {
        return std::pair(a.work.left, a.work.top) < std::pair(b.work.left, b.work.top);
    });
    return out;
}

std::string app_name_from_image(std::string_view image_path) {
    std::string path = to_valid_utf8(image_path);
    std::string_view name = path;
    if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    if (name.empty()) return "App";
    std::size_t first_end = 0;
    next_scalar(name, first_end);
    return to_upper_full(name.substr(0, first_end)) + std::string(name.substr(first_end));
}

ScreenRect snap_target(const ScreenRect& work, bool left_half) {
    const auto mid = static_cast<std::int32_t>(work.left + (std::int64_t{work.right} - work.left) / 2);
    return left_half ? ScreenRect{work.left, work.top, mid, work.bottom}
                     : ScreenRect{mid, work.top, work.right, work.bottom};
}

namespace {

std::int32_t to_edge(double value) {
    if (std::isnan(value)) return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(value, lo, hi));
}

}  // namespace

ScreenRect map_between_displays(const ScreenRect& r, const ScreenRect& s, const ScreenRect& d) {
    auto span = [](std::int32_t a, std::int32_t b) {
        const double v = static_cast<double>(b) - a;
        return v < 2 ? 1.0 : v;
    };
    const double sw = span(s.left, s.right), sh = span(s.top, s.bottom);
    const double dw = static_cast<double>(d.right) - d.left, dh = static_cast<double>(d.bottom) - d.top;
    // std::round rounds halves away from zero.
    auto x = [&](std::int32_t edge) { return to_edge(d.left + std::round((double(edge) - s.left) / sw * dw)); };
    auto y = [&](std::int32_t edge) { return to_edge(d.top + std::round((double(edge) - s.top) / sh * dh)); };
    return ScreenRect{x(r.left), y(r.top), x(r.right), y(r.bottom)};
}

namespace {

class SystemWindowControl final : public WindowControl {
public:
    explicit SystemWindowControl(std::shared_ptr<WindowSystem> system) : m_system(std::move(system)) {}

    std::vector<WindowInfo> list_windows() override {
        const auto displays = order_displays(m_system->monitors());
        std::vector<WindowInfo> out;
        for (const auto& [handle, title] : candidates()) {
            WindowInfo info;
            info.id = std::to_string(handle);
            info.app = app_name(handle);
            info.title = title;
            info.minimized = m_system->is_minimized(handle);
            info.maximized = m_system->is_maximized(handle);
            info.display = display_index(displays, handle) + 1;
            out.push_back(std::move(info));
        }
        return out;
    }

    WindowOutcome window_action(std::string_view id, WindowActionKind action) override {
        std::optional<WindowHandle> found;
        for (const auto& [handle, title] : candidates()) {
            if (std::to_string(handle) == id) {
                found = handle;
                break;
            }
        }
        if (!found) return WindowOutcome::not_found;
        const WindowHandle w = *found;
        auto& sys = *m_system;
        switch (action) {
            case WindowActionKind::focus: return focus(w);
            case WindowActionKind::minimize: sys.show(w, ShowCommand::minimize); return WindowOutcome::done;
            case WindowActionKind::maximize: sys.show(w, ShowCommand::maximize); return WindowOutcome::done;
            case WindowActionKind::restore: sys.show(w, ShowCommand::restore); return WindowOutcome::done;
            case WindowActionKind::close: return sys.post_close(w) ? WindowOutcome::done : WindowOutcome::failed;
            case WindowActionKind::snap_left: return snap(w, true);
            case WindowActionKind::snap_right: return snap(w, false);
            case WindowActionKind::other_display: return other_display(w);
        }
        return WindowOutcome::failed;
    }

private:
    // The windows a person would call open apps, in z-order, with their trimmed titles.
    std::vector<std::pair<WindowHandle, std::string>> candidates() {
        auto& sys = *m_system;
        const auto own = sys.own_process();
        std::vector<std::pair<WindowHandle, std::string>> out;
        for (WindowHandle w : sys.top_level_windows()) {
            if (!sys.is_visible(w) || sys.is_tool_window(w) || sys.has_owner(w)) continue;
            // A cloaking state that cannot be read keeps the window.
            if (sys.is_cloaked(w).value_or(false)) continue;
            if (sys.process_of(w) == own) continue;
            std::string title = trim_white_space(sys.title(w));
            if (title.empty()) continue;
            out.emplace_back(w, std::move(title));
        }
        return out;
    }

    std::string app_name(WindowHandle w) {
        if (auto id = m_system->app_id(w)) {
            std::string name = trim_white_space(*id);
            return name.empty() ? "App" : name;
        }
        const auto process = m_system->process_of(w);
        if (process == 0) return "App";
        const auto image = m_system->process_image(process);
        return image ? app_name_from_image(*image) : "App";
    }

    // The window's entry in the ordered display list; the first when its monitor is not there.
    std::size_t display_index(const std::vector<DisplayArea>& displays, WindowHandle w) {
        const auto monitor = m_system->monitor_of(w);
        for (std::size_t i = 0; monitor && i < displays.size(); ++i)
            if (displays[i].monitor == *monitor) return i;
        return 0;
    }

    WindowOutcome focus(WindowHandle w) {
        auto& sys = *m_system;
        if (sys.is_minimized(w)) sys.show(w, ShowCommand::restore);
        if (sys.set_foreground(w)) return WindowOutcome::done;
        // The foreground lock: borrow the foreground thread's input state for the second try.
        const auto foreground = sys.foreground_thread();
        const auto self = sys.current_thread();
        bool attached = false;
        if (foreground != 0 && foreground != self) attached = sys.attach_input(self, foreground, true);
        sys.bring_to_top(w);
        const bool ok = sys.set_foreground(w);
        if (attached) sys.attach_input(self, foreground, false);
        return ok ? WindowOutcome::done : WindowOutcome::failed;
    }

    // Puts the window's visible frame on `target`, allowing for the invisible border around it.
    WindowOutcome place(WindowHandle w, const ScreenRect& target) {
        auto& sys = *m_system;
        if (sys.is_maximized(w) || sys.is_minimized(w)) sys.show(w, ShowCommand::restore);
        std::int64_t ml = 0, mt = 0, mr = 0, mb = 0;
        const auto whole = sys.window_rect(w);
        const auto frame = whole ? sys.frame_bounds(w) : std::nullopt;
        if (whole && frame) {
            ml = std::int64_t{frame->left} - whole->left;
            mt = std::int64_t{frame->top} - whole->top;
            mr = std::int64_t{whole->right} - frame->right;
            mb = std::int64_t{whole->bottom} - frame->bottom;
        }
        auto narrow = [](std::int64_t v) { return to_edge(static_cast<double>(v)); };
        const bool ok = sys.set_window_pos(w, narrow(target.left - ml), narrow(target.top - mt),
                                           narrow(std::int64_t{target.right} - target.left + ml + mr),
                                           narrow(std::int64_t{target.bottom} - target.top + mt + mb));
        return ok ? WindowOutcome::done : WindowOutcome::failed;
    }

    WindowOutcome snap(WindowHandle w, bool left_half) {
        const auto displays = order_displays(m_system->monitors());
        if (displays.empty()) return WindowOutcome::failed;
        return place(w, snap_target(displays[display_index(displays, w)].work, left_half));
    }

    WindowOutcome other_display(WindowHandle w) {
        auto& sys = *m_system;
        const auto displays = order_displays(sys.monitors());
        if (displays.size() < 2) return WindowOutcome::no_other_display;
        const std::size_t j = display_index(displays, w);
        const auto& source = displays[j].work;
        const auto& target = displays[(j + 1) % displays.size()].work;
        const bool was_maximized = sys.is_maximized(w);
        if (was_maximized || sys.is_minimized(w)) sys.show(w, ShowCommand::restore);
        auto frame = sys.frame_bounds(w);
        if (!frame) frame = sys.window_rect(w);
        if (!frame) return WindowOutcome::failed;
        if (place(w, map_between_displays(*frame, source, target)) != WindowOutcome::done) return WindowOutcome::failed;
        if (was_maximized) sys.show(w, ShowCommand::maximize);
        return WindowOutcome::done;
    }

    std::shared_ptr<WindowSystem> m_system;
};

}  // namespace

std::shared_ptr<WindowControl> make_window_control(std::shared_ptr<WindowSystem> system) {
    return std::make_shared<SystemWindowControl>(std::move(system));
}

}  // namespace brimvale::platform
