#pragma once
// A window of the shell, found by its label. Every operation may be called from any thread; the
// host carries it to the thread that owns the window. Failures carry the shell's description.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/wake_signal.h"
#include "platform/island_host.h"

namespace brimvale::shell {

using platform::DisplayInfo;
using platform::PixelSize;
using platform::ScreenPoint;

class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;

    // Physical pixels of the virtual desktop.
    virtual Result<ScreenPoint, std::string> outer_position() const = 0;
    virtual Result<ScreenPoint, std::string> inner_position() const = 0;
    virtual Result<PixelSize, std::string> inner_size() const = 0;
    virtual Result<double, std::string> scale_factor() const = 0;
    virtual Result<std::vector<DisplayInfo>, std::string> available_displays() const = 0;
    virtual Result<std::optional<DisplayInfo>, std::string> primary_display() const = 0;

    virtual Result<void, std::string> set_position(ScreenPoint outer_position) = 0;
    virtual Result<void, std::string> set_logical_size(double width, double height) = 0;
    // Shows without taking the focus, where it was.
    virtual Result<void, std::string> show() = 0;
    // Takes it off the screen, keeping its place for the next show.
    virtual Result<void, std::string> hide() = 0;
    // True lets clicks and moves pass to whatever lies beneath.
    virtual Result<void, std::string> set_ignore_cursor_events(bool ignore) = 0;
    // The outlines of what the island draws; see platform::IslandHost.
    virtual Result<void, std::string> set_visible_shape(const std::vector<platform::IslandOutline>& outlines) {
        (void)outlines;
        return {};
    }
    // See platform::IslandHost.
    virtual Result<void, std::string> set_input_region(const std::vector<platform::PixelRect>& rects) {
        (void)rects;
        return {};
    }
    virtual Result<void, std::string> set_expanded(bool expanded) {
        (void)expanded;
        return {};
    }
    virtual Result<void, std::string> set_focus() = 0;
    virtual bool is_focused() const = 0;
    virtual bool is_visible() const = 0;
    // See platform::IslandHost.
    virtual void watch_window_events(const std::shared_ptr<WakeSignal>& signal) const { (void)signal; }
};

}  // namespace brimvale::shell
