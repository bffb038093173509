#pragma once
// Other applications' top-level windows: listing them and acting on one. No state is kept between
// calls: every call enumerates the windows and displays afresh.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::platform {

struct WindowInfo {
    std::string id;  // names the window to window_action while it stays listed
    std::string app;
    std::string title;
    std::uint64_t display = 1;  // counted from 1 in display order
    bool minimized = false;
    bool maximized = false;
};

enum class WindowActionKind { focus, minimize, maximize, restore, close, snap_left, snap_right, other_display };

// The action's name as the assistant gives it ("focus", "snap_left", ...); none for any other text.
std::optional<WindowActionKind> parse_window_action(std::string_view name);

enum class WindowOutcome { not_found, no_other_display, failed, done };

class WindowControl {
public:
    virtual ~WindowControl() = default;
    // The current candidate windows, in z-order (topmost first); never fails.
    virtual std::vector<WindowInfo> list_windows() = 0;
    virtual WindowOutcome window_action(std::string_view id, WindowActionKind action) = 0;
};

}  // namespace brimvale::platform
