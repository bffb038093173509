#include "region/overlay_selection.h"

#include <algorithm>
#include <cstdlib>

#include "region/capture.h"

namespace brimvale::region {

namespace {

using Kind = platform::OverlayEvent::Kind;
constexpr std::uint32_t kEscapeVk = 0x1B;

Result<std::vector<platform::MonitorEntry>, RegionError> read_monitors(platform::ScreenSource& screen) {
    auto list = screen.monitors();
    if (!list || list->empty() || list->size() > kMaxMonitors) return fail(RegionError::unavailable);
    return std::move(*list);
}

}  // namespace

Result<RegionRect, RegionError> selection_from_outline(const platform::MonitorEntry& m,
                                                       const std::vector<platform::ScreenPoint>& points) {
    if (points.size() < 3) return fail(RegionError::too_small);
    const std::int64_t left = m.left, top = m.top;
    const std::int64_t right = left + m.width, bottom = top + m.height;
    std::int64_t min_x = right, min_y = bottom, max_x = left, max_y = top;
    for (const auto& p : points) {
        const std::int64_t x = std::clamp<std::int64_t>(p.x, left, right);
        const std::int64_t y = std::clamp<std::int64_t>(p.y, top, bottom);
        min_x = std::min(min_x, x);
        min_y = std::min(min_y, y);
        max_x = std::max(max_x, x);
        max_y = std::max(max_y, y);
    }
    const std::int64_t w = max_x - min_x, h = max_y - min_y;
    if (w < 4 || h < 4) return fail(RegionError::too_small);
    if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kLargestArea) return fail(RegionError::too_large);
    return RegionRect{static_cast<std::int32_t>(min_x), static_cast<std::int32_t>(min_y), static_cast<std::uint32_t>(w),
                      static_cast<std::uint32_t>(h)};
}

OverlayTracker::OverlayTracker(std::vector<platform::MonitorEntry> monitors, const std::atomic<bool>& cancel,
                               std::shared_ptr<platform::ScreenSource> screen,
                               std::shared_ptr<platform::KeyStateReader> keys,
                               std::shared_ptr<const MonotonicClock> clock)
    : m_monitors(std::move(monitors)),
      m_cancel(cancel),
      m_screen(std::move(screen)),
      m_keys(std::move(keys)),
      m_clock(std::move(clock)),
      m_started(m_clock->now()),
      m_checked(m_started) {}

void OverlayTracker::on_event(const platform::OverlayEvent& event) {
    switch (event.kind) {
        case Kind::left_down:
            if (event.monitor < m_monitors.size()) m_active = Active{event.monitor, {event.point}};
            break;
        case Kind::move: {
            if (!m_active) break;
            auto& points = m_active->points;
            if (!points.empty() && std::abs(std::int64_t{event.point.x} - points.back().x) <= 2 &&
                std::abs(std::int64_t{event.point.y} - points.back().y) <= 2)
                break;
            if (points.size() >= kMaxOutlinePoints) break;
            points.push_back(event.point);
            break;
        }
        case Kind::left_up: {
            if (!m_active) break;
            Active active = std::move(*m_active);
            m_active.reset();
            active.points.push_back(event.point);
            const auto& monitor = m_monitors[active.monitor];
            auto rect = selection_from_outline(monitor, active.points);
            if (!rect)
                end_with(rect.error());
            else
                end_with(RegionSelection{monitor, *rect, std::move(active.points)});
            break;
        }
        case Kind::capture_lost:
            if (m_active) end_with(RegionError::cancelled);
            break;
        case Kind::right_down:
        case Kind::escape:
        case Kind::close: end_with(RegionError::cancelled); break;
        // The loop's own message, like the poll's endings.
        case Kind::quit: end_with(RegionError::cancelled, true); break;
        case Kind::display_changed: end_with(RegionError::layout_changed); break;
    }
}

bool OverlayTracker::poll() {
    if (m_outcome) return true;
    if (m_cancel.load() || (m_keys && m_keys->is_key_down(kEscapeVk))) {
        end_with(RegionError::cancelled, true);
        return true;
    }
    const MonoTime now = m_clock->now();
    if (now - m_started > kSelectionLimit) {
        end_with(RegionError::timed_out, true);
        return true;
    }
    if (now - m_checked > kLayoutCheckEvery) {
        auto list = read_monitors(*m_screen);
        if (!list) {
            end_with(list.error(), true);
            return true;
        }
        if (*list != m_monitors) {
            end_with(RegionError::layout_changed, true);
            return true;
        }
        m_checked = now;
    }
    return false;
}

std::vector<platform::ScreenPoint> OverlayTracker::outline_on(std::size_t monitor) const {
    if (!m_active || m_active->monitor != monitor) return {};
    return m_active->points;
}

std::optional<OverlayTracker::Outcome> OverlayTracker::take_outcome() {
    auto out = std::move(m_outcome);
    m_outcome.reset();
    return out;
}

OverlaySelector::OverlaySelector(std::shared_ptr<platform::ScreenSource> screen,
                                 std::shared_ptr<platform::RegionOverlay> overlay,
                                 std::shared_ptr<platform::KeyStateReader> keys,
                                 std::shared_ptr<const MonotonicClock> clock)
    : m_screen(std::move(screen)), m_overlay(std::move(overlay)), m_keys(std::move(keys)), m_clock(std::move(clock)) {}

Result<std::vector<platform::MonitorEntry>, RegionError> OverlaySelector::monitors() { return read_monitors(*m_screen); }

RegionOutcome OverlaySelector::select_and_capture(const std::atomic<bool>& cancel,
                                                  const std::function<void()>& on_capturing) {
    if (cancel.load()) return RegionError::cancelled;
    if (!m_screen || !m_overlay) return RegionError::unavailable;
    auto reference = monitors();
    if (!reference) return reference.error();

    OverlayTracker tracker(*reference, cancel, m_screen, m_keys, m_clock);
    if (!m_overlay->run(*reference, tracker)) return RegionError::unavailable;
    auto outcome = tracker.take_outcome();
    if (!outcome) return RegionError::cancelled;
    if (tracker.ended_by_poll()) return std::get<RegionError>(*outcome);

    auto after = monitors();
    if (!after) return after.error();
    if (*after != *reference) return RegionError::layout_changed;
    if (auto* error = std::get_if<RegionError>(&*outcome)) return *error;
    if (cancel.load()) return RegionError::cancelled;
    if (on_capturing) on_capturing();

    const auto& selection = std::get<RegionSelection>(*outcome);
    const MonoTime deadline = m_clock->now() + kCaptureDeadline;
    auto capture = capture_monitor_area(*m_screen, selection.monitor, selection.rect, selection.points, cancel,
                                        [this, deadline] { return m_clock->now() >= deadline; });
    if (!capture) return capture.error();

    auto last = monitors();
    if (!last) return last.error();  // the capture's buffers are wiped as it goes
    if (std::find(last->begin(), last->end(), selection.monitor) == last->end()) return RegionError::layout_changed;
    return std::move(*capture);
}

}  // namespace brimvale::region
