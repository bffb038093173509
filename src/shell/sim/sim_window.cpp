#include "shell/sim/sim_window.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/sim/sim_display.h"

namespace brimvale::shell::sim {
namespace {

constexpr const char* k_closed_text = "the event loop has been closed";
constexpr const char* k_failed_text = "simulated window failure";

// Nothing for a size that no window can have (negative, not a number, beyond 32 bits).
std::optional<PixelSize> physical_size(double width, double height, double scale) {
    const double w = std::round(width * scale), h = std::round(height * scale);
    constexpr double max = std::numeric_limits<std::uint32_t>::max();
    if (!(w >= 0 && w <= max && h >= 0 && h <= max)) return std::nullopt;
    return PixelSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

}  // namespace

SimWindow::SimWindow(WindowConfig config, std::shared_ptr<const platform::sim::SimDisplay> display)
    : m_config(std::move(config)), m_display(std::move(display)) {
    m_visible = m_config.visible;
    m_focused = m_config.visible && m_config.focus;
    m_size = physical_size(m_config.width, m_config.height, m_display->window_scale(m_position, {}))
                 .value_or(PixelSize{});
}

double SimWindow::scale_locked() const { return m_display->window_scale(m_position, m_size); }

// Called with the mutex held.
Result<void, std::string> SimWindow::refused(WindowOp op) const {
    if (m_loop_closed) return fail(std::string(k_closed_text));
    if (m_failing.contains(op)) return fail(std::string(k_failed_text));
    return {};
}

Result<ScreenPoint, std::string> SimWindow::outer_position() const {
    std::lock_guard lock(m_mutex);
    BRIMVALE_TRY_VOID(refused(WindowOp::outer_position));
    return m_position;
}

Result<ScreenPoint, std::string> SimWindow::inner_position() const {
    std::lock_guard lock(m_mutex);
    BRIMVALE_TRY_VOID(refused(WindowOp::inner_position));
    return m_position;  // undecorated: the client area is the whole window
}

Result<PixelSize, std::string> SimWindow::inner_size() const {
    std::lock_guard lock(m_mutex);
    BRIMVALE_TRY_VOID(refused(WindowOp::inner_size));
    return m_size;
}

Result<double, std::string> SimWindow::scale_factor() const {
    std::lock_guard lock(m_mutex);
    BRIMVALE_TRY_VOID(refused(WindowOp::scale_factor));
    return scale_locked();
}

Result<std::vector<DisplayInfo>, std::string> SimWindow::available_displays() const {
    std::lock_guard lock(m_mutex);
    BRIMVALE_TRY_VOID(refused(WindowOp::displays));
    return m_display->monitors();
}

Result<std::optional<DisplayInfo>, std::string> SimWindow::primary_display() const {
    std::lock_guard lock(m_mutex);
    BRIMVALE_TRY_VOID(refused(WindowOp::primary_display));
    return m_display->primary();
}

Result<void, std::string> SimWindow::set_position(ScreenPoint outer_position) {
    {
        std::lock_guard lock(m_mutex);
        BRIMVALE_TRY_VOID(refused(WindowOp::move));
        m_position = outer_position;
        m_moves.push_back(outer_position);
    }
    m_event_listeners.notify();
    return {};
}

Result<void, std::string> SimWindow::set_logical_size(double width, double height) {
    {
        std::lock_guard lock(m_mutex);
        BRIMVALE_TRY_VOID(refused(WindowOp::set_size));
        auto size = physical_size(width, height, scale_locked());
        if (!size) return fail(std::string("invalid window size"));
        m_size = *size;
    }
    m_event_listeners.notify();
    return {};
}

Result<void, std::string> SimWindow::show() {
    std::lock_guard lock(m_mutex);
    BRIMVALE_TRY_VOID(refused(WindowOp::show));
    m_visible = true;
    m_minimised = false;
    ++m_show_count;
    return {};
}

Result<void, std::string> SimWindow::hide() {
    std::lock_guard lock(m_mutex);
    BRIMVALE_TRY_VOID(refused(WindowOp::hide));
    m_visible = false;
    m_focused = false;
    return {};
}

Result<void, std::string> SimWindow::set_ignore_cursor_events(bool ignore) {
    std::lock_guard lock(m_mutex);
    BRIMVALE_TRY_VOID(refused(WindowOp::ignore_cursor_events));
    m_ignore_cursor_events = ignore;
    return {};
}

Result<void, std::string> SimWindow::set_input_region(const std::vector<platform::PixelRect>& rects) {
    std::lock_guard lock(m_mutex);
    BRIMVALE_TRY_VOID(refused(WindowOp::shape));
    m_input_region = rects;
    return {};
}

Result<void, std::string> SimWindow::set_visible_shape(const std::vector<platform::IslandOutline>& outlines) {
    std::lock_guard lock(m_mutex);
    BRIMVALE_TRY_VOID(refused(WindowOp::shape));
    m_visible_shape = outlines;
    return {};
}

Result<void, std::string> SimWindow::set_focus() {
    std::lock_guard lock(m_mutex);
    BRIMVALE_TRY_VOID(refused(WindowOp::focus));
    // A hidden or minimised window ignores the request, as the real one does.
    if (m_visible && !m_minimised) m_focused = true;
    return {};
}

// Questions have no error: once the loop is gone they answer false, as the desktop host's do.
bool SimWindow::is_focused() const {
    std::lock_guard lock(m_mutex);
    return !m_loop_closed && m_focused;
}

bool SimWindow::is_visible() const {
    std::lock_guard lock(m_mutex);
    return !m_loop_closed && m_visible;
}

void SimWindow::place(ScreenPoint position) {
    locked([&] { m_position = position; });
    m_event_listeners.notify();
}
void SimWindow::set_size(PixelSize size) {
    locked([&] { m_size = size; });
    m_event_listeners.notify();
}
void SimWindow::set_visible(bool visible) {
    locked([&] { m_visible = visible; });
}
void SimWindow::set_minimised(bool minimised) {
    locked([&] { m_minimised = minimised; });
}
void SimWindow::set_focused(bool focused) {
    locked([&] { m_focused = focused; });
}
void SimWindow::set_failing(WindowOp op, bool failing) {
    locked([&] {
        if (failing)
            m_failing.insert(op);
        else
            m_failing.erase(op);
    });
}

void SimWindow::set_composited(bool composited) {
    locked([&] { m_composited = composited; });
    m_event_listeners.notify();
}

bool SimWindow::takes_click_at(std::int32_t x, std::int32_t y) const {
    std::lock_guard lock(m_mutex);
    if (m_loop_closed || !m_visible || m_minimised || !m_input_region) return false;
    if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= m_size.width || static_cast<std::uint32_t>(y) >= m_size.height)
        return false;
    const auto in_region = std::ranges::any_of(*m_input_region, [&](const platform::PixelRect& r) {
        return x >= r.x && y >= r.y && x - static_cast<std::int64_t>(r.x) < r.width &&
               y - static_cast<std::int64_t>(r.y) < r.height;
    });
    if (!in_region) return false;
    if (m_composited || !m_config.transparent || !m_visible_shape) return true;
    return std::ranges::any_of(*m_visible_shape, [&](const platform::IslandOutline& o) {
        return x >= o.x && y >= o.y && x < o.x + o.width && y < o.y + o.height;
    });
}

void SimWindow::close_event_loop() {
    locked([&] { m_loop_closed = true; });
}

SimWindowState SimWindow::state() const {
    std::lock_guard lock(m_mutex);
    return {m_position,     m_size,          scale_locked(), m_visible,    m_minimised, m_focused,
            m_ignore_cursor_events, m_input_region, m_visible_shape, m_composited, m_show_count, m_moves};
}

}  // namespace brimvale::shell::sim
