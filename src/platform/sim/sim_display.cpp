#include "platform/sim/sim_display.h"

namespace brimvale::platform::sim {

SimDisplay::SimDisplay()
    : m_displays{DisplayInfo{"SIM-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}},
      m_primary(0),
      m_cursor(ScreenPoint{960, 540}) {}

void SimDisplay::set_monitors(std::vector<DisplayInfo> displays, std::optional<std::size_t> primary) {
    std::lock_guard lock(m_mutex);
    m_displays = std::move(displays);
    m_primary = primary;
}

void SimDisplay::set_cursor(std::optional<ScreenPoint> position) {
    std::lock_guard lock(m_mutex);
    m_cursor = position;
}

void SimDisplay::set_buttons(MouseButtons buttons) {
    std::lock_guard lock(m_mutex);
    m_buttons = buttons;
}

std::vector<DisplayInfo> SimDisplay::monitors() const {
    std::lock_guard lock(m_mutex);
    return m_displays;
}

std::optional<DisplayInfo> SimDisplay::primary() const {
    std::lock_guard lock(m_mutex);
    if (!m_primary || *m_primary >= m_displays.size()) return std::nullopt;
    return m_displays[*m_primary];
}

std::optional<ScreenPoint> SimDisplay::cursor() const {
    std::lock_guard lock(m_mutex);
    return m_cursor;
}

MouseButtons SimDisplay::buttons() const {
    std::lock_guard lock(m_mutex);
    return m_buttons;
}

}  // namespace brimvale::platform::sim
