#pragma once
// The simulated desktop's displays, cursor and mouse buttons, set by tests through the harness.
#include <mutex>
#include <optional>
#include <vector>

#include "base/wake_signal.h"
#include "platform/cursor_source.h"
#include "platform/island_host.h"

namespace brimvale::platform::sim {

class SimDisplay {
public:
    // One 1920 x 1080 display at scale 1 with a 40 px bar at the bottom, cursor at its centre.
    SimDisplay();

    // `primary` indexes `displays`; nothing (or out of range) means no primary display.
    void set_monitors(std::vector<DisplayInfo> displays, std::optional<std::size_t> primary);
    void set_cursor(std::optional<ScreenPoint> position);
    void set_buttons(MouseButtons buttons);

    std::vector<DisplayInfo> monitors() const;
    std::optional<DisplayInfo> primary() const;
    std::optional<ScreenPoint> cursor() const;
    MouseButtons buttons() const;
    // Notified on every change of the cursor or the buttons.
    void watch_input(const std::shared_ptr<WakeSignal>& signal) const { m_input_listeners.add(signal); }

    // The scale factor a window at `position` of `size` gets: that of the display nearest the
    // window's centre, as a real window's would be (1 with no display).
    double window_scale(ScreenPoint position, PixelSize size) const;

private:
    mutable std::mutex m_mutex;
    std::vector<DisplayInfo> m_displays;
    std::optional<std::size_t> m_primary;
    std::optional<ScreenPoint> m_cursor;
    MouseButtons m_buttons;
    mutable WakeListeners m_input_listeners;
};

}  // namespace brimvale::platform::sim
