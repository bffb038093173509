#include "platform/sim/sim_display.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brimvale::platform::sim {
namespace {

double distance_to(const PixelRect& r, double x, double y) {
    const double left = r.x, top = r.y;
    const double right = left + r.width, bottom = top + r.height;
    const double dx = std::max({left - x, 0.0, x - right});
    const double dy = std::max({top - y, 0.0, y - bottom});
    return std::hypot(dx, dy);
}

}  // namespace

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
    {
        std::lock_guard lock(m_mutex);
        m_cursor = position;
    }
    m_input_listeners.notify();
}

void SimDisplay::set_buttons(MouseButtons buttons) {
    {
        std::lock_guard lock(m_mutex);
        m_buttons = buttons;
    }
    m_input_listeners.notify();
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

double SimDisplay::window_scale(ScreenPoint position, PixelSize size) const {
    const double cx = position.x + size.width / 2.0;
    const double cy = position.y + size.height / 2.0;
    std::lock_guard lock(m_mutex);
    double scale = 1.0;
    double best_distance = std::numeric_limits<double>::infinity();
    for (const auto& display : m_displays) {
        const double d = distance_to(display.bounds, cx, cy);
        if (d < best_distance) {
            scale = display.scale;
            best_distance = d;
        }
    }
    return scale;
}

}  // namespace brimvale::platform::sim
