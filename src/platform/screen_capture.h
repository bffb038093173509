#pragma once
// The screen as the region capture sees it: the monitors in physical pixels of the virtual
// screen, one frame's selected area read back, and the selection overlay run over every monitor.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/result.h"
#include "platform/cursor_source.h"

namespace brimvale::platform {

struct MonitorEntry {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint64_t handle = 0;
    std::uint32_t dpi = 96;
    friend bool operator==(const MonitorEntry&, const MonitorEntry&) = default;
};

enum class ScreenFailure {
    unavailable,     // no screen to read, or no monitors
    layout_changed,  // the monitor's size differs from the one asked for
    timed_out,       // `should_stop` said stop before the frame was read
    failed,          // anything else
};

// The selected part of one frame: `height` rows of `row_pitch` bytes, each pixel B, G, R, A. The
// caller wipes `bgra` before it lets go of it.
struct ScreenArea {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t row_pitch = 0;
    std::vector<std::uint8_t> bgra;
};

class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // Sorted by left, then top, then handle.
    virtual Result<std::vector<MonitorEntry>, ScreenFailure> monitors() = 0;
    // Reads the rectangle (screen coordinates, inside `monitor`) of one fresh frame. Between tries
    // it asks `should_stop` and fails with timed_out when that says so.
    virtual Result<ScreenArea, ScreenFailure> grab_area(const MonitorEntry& monitor, std::int32_t left,
                                                        std::int32_t top, std::uint32_t width, std::uint32_t height,
                                                        const std::function<bool()>& should_stop) = 0;
};

// What an overlay window reports, in screen coordinates.
struct OverlayEvent {
    enum class Kind { left_down, move, left_up, right_down, escape, close, display_changed, capture_lost, quit };
    Kind kind = Kind::move;
    std::size_t monitor = 0;  // the window's monitor, by index in the list given to `run`
    ScreenPoint point;
};

// The selection's logic, which the overlay feeds and asks.
class OverlayDriver {
public:
    virtual ~OverlayDriver() = default;
    virtual void on_event(const OverlayEvent& event) = 0;
    // Asked about every 10 ms; true ends the run.
    virtual bool poll() = 0;
    // The outline being drawn on that monitor's window (screen coordinates), for painting.
    virtual std::vector<ScreenPoint> outline_on(std::size_t monitor) const = 0;
};

class RegionOverlay {
public:
    virtual ~RegionOverlay() = default;
    // Covers every monitor with a dimmed window that takes the pointer and the keyboard, feeds
    // their input to `driver` until its poll says stop, and removes every window before it
    // returns. False, with no window left, when the windows could not be made.
    virtual bool run(const std::vector<MonitorEntry>& monitors, OverlayDriver& driver) = 0;
};

// The X display of $DISPLAY: the root window read with XGetImage, the overlay an override-redirect
// window over the whole virtual screen that grabs the pointer and the keyboard.
struct ScreenFacilities {
    std::shared_ptr<ScreenSource> source;
    std::shared_ptr<RegionOverlay> overlay;
};
ScreenFacilities make_x11_screen();

}  // namespace brimvale::platform
