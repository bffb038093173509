#include "platform/sim/sim_island_window.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace brimvale::platform::sim {
namespace {

constexpr const char* k_closed_text = "the event loop has been closed";
constexpr const char* k_failed_text = "simulated window failure";

}  // namespace

SimIslandWindow::SimIslandWindow(std::shared_ptr<const SimDisplay> display) : m_display(std::move(display)) {}

double SimIslandWindow::scale_locked() const { return m_display->window_scale(m_position, m_size); }

#define SIM_REFUSE_IF(op)                                             \
    do {                                                              \
        if (m_loop_closed) return fail(std::string(k_closed_text));   \
        if (failing(op)) return fail(std::string(k_failed_text));     \
    } while (0)

Result<ScreenPoint, std::string> SimIslandWindow::outer_position() const {
    std::lock_guard lock(m_mutex);
    SIM_REFUSE_IF(IslandWindowOp::outer_position);
    return m_position;
}

Result<ScreenPoint, std::string> SimIslandWindow::inner_position() const {
    std::lock_guard lock(m_mutex);
    SIM_REFUSE_IF(IslandWindowOp::inner_position);
    return m_position;  // undecorated: the client area is the whole window
}

Result<PixelSize, std::string> SimIslandWindow::inner_size() const {
    std::lock_guard lock(m_mutex);
    SIM_REFUSE_IF(IslandWindowOp::inner_size);
    return m_size;
}

Result<double, std::string> SimIslandWindow::scale_factor() const {
    std::lock_guard lock(m_mutex);
    SIM_REFUSE_IF(IslandWindowOp::scale_factor);
    return scale_locked();
}

Result<std::vector<DisplayInfo>, std::string> SimIslandWindow::available_displays() const {
    std::lock_guard lock(m_mutex);
    SIM_REFUSE_IF(IslandWindowOp::displays);
    return m_display->monitors();
}

Result<std::optional<DisplayInfo>, std::string> SimIslandWindow::primary_display() const {
    std::lock_guard lock(m_mutex);
    SIM_REFUSE_IF(IslandWindowOp::primary_display);
    return m_display->primary();
}

Result<void, std::string> SimIslandWindow::move_to(ScreenPoint outer_position) {
    std::lock_guard lock(m_mutex);
    SIM_REFUSE_IF(IslandWindowOp::move);
    m_position = outer_position;
    m_moves.push_back(outer_position);
    return {};
}

Result<void, std::string> SimIslandWindow::set_logical_size(double width, double height) {
    std::lock_guard lock(m_mutex);
    SIM_REFUSE_IF(IslandWindowOp::set_size);
    const double s = scale_locked();
    const double w = std::round(width * s), h = std::round(height * s);
    constexpr double max = std::numeric_limits<std::uint32_t>::max();
    if (!(w >= 0 && w <= max && h >= 0 && h <= max)) return fail(std::string("invalid window size"));
    m_size = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    return {};
}

Result<void, std::string> SimIslandWindow::show() {
    std::lock_guard lock(m_mutex);
    SIM_REFUSE_IF(IslandWindowOp::show);
    m_visible = true;
    m_minimised = false;
    return {};
}

Result<void, std::string> SimIslandWindow::set_ignore_cursor_events(bool ignore) {
    std::lock_guard lock(m_mutex);
    SIM_REFUSE_IF(IslandWindowOp::ignore_cursor_events);
    m_ignore_cursor_events = ignore;
    return {};
}

Result<void, std::string> SimIslandWindow::request_focus() {
    std::lock_guard lock(m_mutex);
    SIM_REFUSE_IF(IslandWindowOp::focus);
    // Hidden, minimised or already focused windows ignore the request, as the real window does.
    if (m_visible && !m_minimised && !m_focused) m_focused = true;
    return {};
}

bool SimIslandWindow::is_focused() const {
    std::lock_guard lock(m_mutex);
    return m_focused;
}

Result<void, std::string> SimIslandWindow::emit(std::string_view event, std::string payload_json) {
    std::lock_guard lock(m_mutex);
    SIM_REFUSE_IF(IslandWindowOp::emit);
    m_events.push_back({std::string(event), std::move(payload_json)});
    return {};
}

#undef SIM_REFUSE_IF

void SimIslandWindow::set_position(ScreenPoint position) {
    std::lock_guard lock(m_mutex);
    m_position = position;
}

void SimIslandWindow::set_size(PixelSize size) {
    std::lock_guard lock(m_mutex);
    m_size = size;
}

void SimIslandWindow::set_visible(bool visible) {
    std::lock_guard lock(m_mutex);
    m_visible = visible;
}

void SimIslandWindow::set_minimised(bool minimised) {
    std::lock_guard lock(m_mutex);
    m_minimised = minimised;
}

void SimIslandWindow::set_focused(bool focused) {
    std::lock_guard lock(m_mutex);
    m_focused = focused;
}

void SimIslandWindow::set_failing(IslandWindowOp op, bool is_failing) {
    std::lock_guard lock(m_mutex);
    if (is_failing)
        m_failing.insert(op);
    else
        m_failing.erase(op);
}

void SimIslandWindow::close_event_loop() {
    std::lock_guard lock(m_mutex);
    m_loop_closed = true;
}

SimIslandWindowState SimIslandWindow::state() const {
    std::lock_guard lock(m_mutex);
    return {m_position, m_size, scale_locked(), m_visible, m_minimised, m_focused, m_ignore_cursor_events,
            m_moves, m_events};
}

std::vector<EmittedEvent> SimIslandWindow::take_events() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_events, {});
}

}  // namespace brimvale::platform::sim
