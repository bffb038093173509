#include "shell/harness/virtual_window.h"

#include <cmath>

#include "platform/sim/sim_display.h"

namespace brimvale::shell::harness {

namespace {

std::uint32_t physical(double logical, double scale) {
    double v = std::round(logical * scale);
    return v <= 0 ? 0u : static_cast<std::uint32_t>(v);
}

}  // namespace

VirtualWindow::VirtualWindow(const WindowConfig& config, std::shared_ptr<platform::sim::SimDisplay> display)
    : m_config(config), m_display(std::move(display)) {
    m_visible = config.visible;
    m_focused = config.visible && config.focus;
    double s = m_display->window_scale(m_position, {});
    m_size = {physical(config.width, s), physical(config.height, s)};
}

Result<ScreenPoint, std::string> VirtualWindow::outer_position() const {
    std::lock_guard lock(m_mutex);
    return m_position;
}
// Undecorated: the client area starts at the frame's corner.
Result<ScreenPoint, std::string> VirtualWindow::inner_position() const { return outer_position(); }

Result<PixelSize, std::string> VirtualWindow::inner_size() const {
    std::lock_guard lock(m_mutex);
    return m_size;
}

Result<double, std::string> VirtualWindow::scale_factor() const {
    std::lock_guard lock(m_mutex);
    return m_display->window_scale(m_position, m_size);
}

Result<std::vector<DisplayInfo>, std::string> VirtualWindow::available_displays() const {
    return m_display->monitors();
}
Result<std::optional<DisplayInfo>, std::string> VirtualWindow::primary_display() const { return m_display->primary(); }

Result<void, std::string> VirtualWindow::set_position(ScreenPoint p) {
    std::lock_guard lock(m_mutex);
    m_position = p;
    return {};
}

Result<void, std::string> VirtualWindow::set_logical_size(double width, double height) {
    double s = scale_factor().value_or(1.0);
    std::lock_guard lock(m_mutex);
    m_size = {physical(width, s), physical(height, s)};
    return {};
}

Result<void, std::string> VirtualWindow::show() {
    std::lock_guard lock(m_mutex);
    m_visible = true;
    ++m_show_count;
    return {};
}

Result<void, std::string> VirtualWindow::set_ignore_cursor_events(bool ignore) {
    std::lock_guard lock(m_mutex);
    m_ignore_cursor = ignore;
    return {};
}

Result<void, std::string> VirtualWindow::set_focus() {
    std::lock_guard lock(m_mutex);
    if (m_visible) m_focused = true;
    return {};
}

bool VirtualWindow::is_focused() const {
    std::lock_guard lock(m_mutex);
    return m_focused;
}

bool VirtualWindow::is_visible() const {
    std::lock_guard lock(m_mutex);
    return m_visible;
}

void VirtualWindow::blur() {
    std::lock_guard lock(m_mutex);
    m_focused = false;
}

nlohmann::json VirtualWindow::state() const {
    double scale = scale_factor().value_or(1.0);
    std::lock_guard lock(m_mutex);
    return {
        {"label", m_config.label},
        {"title", m_config.title},
        {"visible", m_visible},
        {"focused", m_focused},
        {"ignore_cursor_events", m_ignore_cursor},
        {"show_count", m_show_count},
        {"position", {{"x", m_position.x}, {"y", m_position.y}}},
        {"size", {{"width", m_size.width}, {"height", m_size.height}}},
        {"scale", scale},
        {"transparent", m_config.transparent},
        {"decorations", m_config.decorations},
        {"shadow", m_config.shadow},
        {"always_on_top", m_config.always_on_top},
        {"skip_taskbar", m_config.skip_taskbar},
        {"resizable", m_config.resizable},
    };
}

}  // namespace brimvale::shell::harness
