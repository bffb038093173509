#pragma once
// The window-system calls the window control is built from, shaped as Windows has them (handles,
// z-order, show commands, window and frame rectangles). The desktop answers them through the
// window manager's EWMH properties, the simulated desktop from its own windows; the control's
// rules (which windows count, display order, snapping, moving between displays) are written once
// over this interface.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_control.h"

namespace brimvale::platform {

using WindowHandle = std::int64_t;
using MonitorHandle = std::uint64_t;

struct ScreenRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// One monitor whose information could be read: its handle and its work area.
struct DisplayArea {
    MonitorHandle monitor = 0;
    ScreenRect work;
    friend bool operator==(const DisplayArea&, const DisplayArea&) = default;
};

enum class ShowCommand { restore, minimize, maximize };

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Top-level windows in z-order, topmost first.
    virtual std::vector<WindowHandle> top_level_windows() = 0;
    virtual bool is_visible(WindowHandle window) = 0;
    virtual bool is_tool_window(WindowHandle window) = 0;
    virtual bool has_owner(WindowHandle window) = 0;
    // None when it cannot be read.
    virtual std::optional<bool> is_cloaked(WindowHandle window) = 0;
    // 0 when unknown.
    virtual std::uint64_t process_of(WindowHandle window) = 0;
    virtual std::uint64_t own_process() = 0;
    // As the window system gives it (not trimmed); empty when there is none.
    virtual std::string title(WindowHandle window) = 0;
    // The full path of the process's program; none when it cannot be read.
    virtual std::optional<std::string> process_image(std::uint64_t process) = 0;
    // The app's own name where the window system gives one (a Wayland app id); none where it is
    // the process's program that names the app.
    virtual std::optional<std::string> app_id(WindowHandle window) = 0;

    // Every monitor in enumeration order; none for one whose information cannot be read.
    virtual std::vector<std::optional<DisplayArea>> monitors() = 0;
    // The monitor the window is on, or the nearest one.
    virtual std::optional<MonitorHandle> monitor_of(WindowHandle window) = 0;

    virtual bool is_minimized(WindowHandle window) = 0;
    virtual bool is_maximized(WindowHandle window) = 0;
    virtual void show(WindowHandle window, ShowCommand command) = 0;

    virtual bool set_foreground(WindowHandle window) = 0;
    // The window with the keyboard focus; 0 when there is none or it cannot be told.
    virtual WindowHandle foreground_window() = 0;
    // The foreground hand-over: the foreground window's input thread (0 when unknown), the
    // calling thread, and attaching one's input to the other.
    virtual std::uint64_t foreground_thread() = 0;
    virtual std::uint64_t current_thread() = 0;
    virtual bool attach_input(std::uint64_t from, std::uint64_t to, bool attach) = 0;
    virtual void bring_to_top(WindowHandle window) = 0;

    virtual bool post_close(WindowHandle window) = 0;
    // The whole window, invisible borders included, and the visible frame alone.
    virtual std::optional<ScreenRect> window_rect(WindowHandle window) = 0;
    virtual std::optional<ScreenRect> frame_bounds(WindowHandle window) = 0;
    // Moves and sizes the whole window without changing its z-order or activating it.
    virtual bool set_window_pos(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width,
                                std::int32_t height) = 0;
};

// The window control over a window system; it keeps nothing between calls.
std::shared_ptr<WindowControl> make_window_control(std::shared_ptr<WindowSystem> system);

// Pieces of the control's rules, exposed for their tests.
// Every readable monitor, by left edge and then top edge; equal edges keep enumeration order.
std::vector<DisplayArea> order_displays(const std::vector<std::optional<DisplayArea>>& monitors);
// The program's file name without its last extension, first character upper-cased; "App" when
// that leaves nothing.
std::string app_name_from_image(std::string_view image_path);
// The left or right half of a work area; the middle is the left edge plus half the width, rounded
// toward zero, so an odd width leaves the left half one pixel narrower.
ScreenRect snap_target(const ScreenRect& work, bool left_half);
// The frame moved from one work area to another, keeping its position and size relative to them.
ScreenRect map_between_displays(const ScreenRect& frame, const ScreenRect& source, const ScreenRect& target);

}  // namespace brimvale::platform
