#include "platform/sim/sim_screen.h"

#include <thread>

namespace brimvale::platform::sim {

namespace {

constexpr std::chrono::milliseconds kPollPause{10};

}  // namespace

SimScreen::SimScreen() : m_monitors{{0, 0, 1920, 1080, 1, 96}} {}

void SimScreen::pattern_pixel(std::int32_t x, std::int32_t y, std::uint8_t out[4]) {
    out[0] = static_cast<std::uint8_t>(x & 0xFF);
    out[1] = static_cast<std::uint8_t>(y & 0xFF);
    out[2] = static_cast<std::uint8_t>((x + 2 * y) & 0xFF);
    out[3] = 0;
}

Result<std::vector<MonitorEntry>, ScreenFailure> SimScreen::monitors() {
    std::lock_guard lock(m_mutex);
    if (m_monitors.empty()) return fail(ScreenFailure::unavailable);
    return m_monitors;
}

Result<ScreenArea, ScreenFailure> SimScreen::grab_area(const MonitorEntry& monitor, std::int32_t left,
                                                       std::int32_t top, std::uint32_t width, std::uint32_t height,
                                                       const std::function<bool()>& should_stop) {
    std::optional<std::uint32_t> fill;
    std::size_t padding = 0;
    std::optional<ScreenFailure> failure;
    std::chrono::milliseconds delay{};
    bool present = false;
    {
        std::lock_guard lock(m_mutex);
        fill = m_fill;
        padding = m_padding;
        failure = m_failure;
        delay = m_delay;
        for (const auto& m : m_monitors) present = present || (m.handle == monitor.handle && m == monitor);
    }
    const auto until = std::chrono::steady_clock::now() + delay;
    while (true) {
        if (should_stop && should_stop()) return fail(ScreenFailure::timed_out);
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(kPollPause);
    }
    if (failure) return fail(*failure);
    if (!present) return fail(ScreenFailure::layout_changed);
    ScreenArea area{width, height, std::size_t{width} * 4 + padding, {}};
    area.bgra.assign(area.row_pitch * height, 0xAB);  // padding bytes carry junk, as real ones may
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = area.bgra.data() + y * area.row_pitch;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* px = row + std::size_t{x} * 4;
            if (fill) {
                px[0] = static_cast<std::uint8_t>(*fill & 0xFF);
                px[1] = static_cast<std::uint8_t>((*fill >> 8) & 0xFF);
                px[2] = static_cast<std::uint8_t>((*fill >> 16) & 0xFF);
                px[3] = 0;
            } else {
                pattern_pixel(left + static_cast<std::int32_t>(x), top + static_cast<std::int32_t>(y), px);
            }
        }
    }
    std::lock_guard lock(m_mutex);
    ++m_frames;
    return area;
}

bool SimScreen::run(const std::vector<MonitorEntry>&, OverlayDriver& driver) {
    {
        std::lock_guard lock(m_mutex);
        ++m_runs;
        if (m_overlay_fails) return false;
        m_showing = true;
    }
    m_changed.notify_all();
    auto next_due = std::chrono::steady_clock::now();
    bool waiting = false;
    while (true) {
        std::optional<OverlayEvent> event;
        {
            std::lock_guard lock(m_mutex);
            if (!m_script.empty()) {
                if (!waiting) {
                    next_due = std::chrono::steady_clock::now() + m_script.front().wait;
                    waiting = true;
                }
                if (std::chrono::steady_clock::now() >= next_due) {
                    event = m_script.front().event;
                    m_script.pop_front();
                    waiting = false;
                }
            }
        }
        if (event) driver.on_event(*event);
        if (driver.poll()) break;
        if (!event) std::this_thread::sleep_for(kPollPause);
    }
    {
        std::lock_guard lock(m_mutex);
        m_showing = false;
        // A timeline belongs to the run it was meant for.
        m_script.clear();
    }
    m_changed.notify_all();
    return true;
}

void SimScreen::set_monitors(std::vector<MonitorEntry> monitors) {
    std::lock_guard lock(m_mutex);
    m_monitors = std::move(monitors);
}
void SimScreen::set_fill(std::optional<std::uint32_t> rgb) {
    std::lock_guard lock(m_mutex);
    m_fill = rgb;
}
void SimScreen::set_row_padding(std::size_t bytes) {
    std::lock_guard lock(m_mutex);
    m_padding = bytes;
}
void SimScreen::set_frame_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    m_delay = delay;
}
void SimScreen::set_frame_failure(std::optional<ScreenFailure> failure) {
    std::lock_guard lock(m_mutex);
    m_failure = failure;
}
void SimScreen::set_overlay_fails(bool fails) {
    std::lock_guard lock(m_mutex);
    m_overlay_fails = fails;
}
void SimScreen::script(std::vector<Step> steps) {
    std::lock_guard lock(m_mutex);
    for (auto& s : steps) m_script.push_back(std::move(s));
}
bool SimScreen::overlay_showing() const {
    std::lock_guard lock(m_mutex);
    return m_showing;
}
std::size_t SimScreen::overlay_runs() const {
    std::lock_guard lock(m_mutex);
    return m_runs;
}
std::size_t SimScreen::frames_read() const {
    std::lock_guard lock(m_mutex);
    return m_frames;
}

}  // namespace brimvale::platform::sim
