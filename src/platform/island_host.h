#pragma once
// The island window as the island logic sees it: its geometry, the displays around it, and the few
// requests it makes of the window (move, size, show, click-through, focus, events to its page).
// Every failure carries the shell's own description of it (for example "window not found").
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/wake_signal.h"
#include "platform/cursor_source.h"

namespace brimvale::platform {

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// A rectangle of the virtual desktop in physical pixels.
struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The island as it is drawn, physical pixels from the client area's top-left: the pill's box with
// the radius of each corner, and the fillets that join it to the screen edge. A fillet fills its
// square box except a quarter disc of its size centred on one corner of the box.
struct OutlineFillet {
    double x = 0;
    double y = 0;
    double size = 0;
    bool centre_right = false;   // the disc's centre is on the box's right side (else its left)
    bool centre_bottom = false;  // on its bottom side (else its top)
    friend bool operator==(const OutlineFillet&, const OutlineFillet&) = default;
};

struct IslandOutline {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double top_left = 0;
    double top_right = 0;
    double bottom_right = 0;
    double bottom_left = 0;
    std::vector<OutlineFillet> fillets;
    friend bool operator==(const IslandOutline&, const IslandOutline&) = default;
};

struct DisplayInfo {
    std::string name;
    PixelRect bounds;
    // The part that bars and docks leave free; the whole bounds when it cannot be read.
    PixelRect work_area;
    double scale = 1.0;  // dots per inch / 96
    friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

class IslandHost {
public:
    virtual ~IslandHost() = default;

    // Top-left corner of the window frame, physical pixels.
    virtual Result<ScreenPoint, std::string> outer_position() const = 0;
    // Top-left corner of the client area, physical pixels.
    virtual Result<ScreenPoint, std::string> inner_position() const = 0;
    virtual Result<PixelSize, std::string> inner_size() const = 0;
    virtual Result<double, std::string> scale_factor() const = 0;
    // Displays in the order the system reports them.
    virtual Result<std::vector<DisplayInfo>, std::string> available_displays() const = 0;
    // Nothing when the system names no primary display.
    virtual Result<std::optional<DisplayInfo>, std::string> primary_display() const = 0;

    virtual Result<void, std::string> move_to(ScreenPoint outer_position) = 0;
    virtual Result<void, std::string> set_logical_size(double width, double height) = 0;
    virtual Result<void, std::string> show() = 0;
    // Off the screen, its place kept for the next show.
    virtual Result<void, std::string> hide() = 0;
    // True lets every click and move pass to the windows beneath.
    virtual Result<void, std::string> set_ignore_cursor_events(bool ignore) = 0;
    // The outlines of what the island draws. A window that cannot be see-through cuts itself to
    // them; others ignore it.
    virtual Result<void, std::string> set_visible_shape(const std::vector<IslandOutline>& outlines) {
        (void)outlines;
        return {};
    }
    // Where the display server does the click-through (Wayland, X11 and XWayland): the parts of the
    // client area that take the pointer, physical pixels, set from the hit rectangles on every
    // change. Clicks anywhere else reach the window beneath. Others ignore it.
    virtual Result<void, std::string> set_input_region(const std::vector<PixelRect>& rects) {
        (void)rects;
        return {};
    }
    // The panel opened or closed. A window that cannot ask for the focus (a Wayland layer surface)
    // takes typing only while the panel is open. Others ignore it.
    virtual Result<void, std::string> set_expanded(bool expanded) {
        (void)expanded;
        return {};
    }
    // Asks for the foreground and the keyboard focus. The window acts on it only when it is visible,
    // not minimised and not already focused; an error means the request could not be delivered.
    virtual Result<void, std::string> request_focus() = 0;
    virtual bool is_focused() const = 0;
    // Sends an event with a JSON payload (already serialised) to the window's page.
    virtual Result<void, std::string> emit(std::string_view event, std::string payload_json) = 0;
    // Has `signal` notified whenever the window moves or is resized and whenever the pointer enters,
    // moves over or leaves it: what changes the pointer's place on the window without the pointer
    // itself moving, or without an event of the cursor source (a warp). Others ignore it.
    virtual void watch_window_events(const std::shared_ptr<WakeSignal>& signal) const { (void)signal; }
};

}  // namespace brimvale::platform
