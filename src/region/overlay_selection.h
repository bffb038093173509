#pragma once
// The selection overlay's logic, apart from its windows: the outline drawn with the left button
// (points 3 px apart at most 2,000), how the run ends (Escape, right button, closing, a lost
// pointer grab, a display change, the cancel flag, 90 s), and the rectangle the outline gives.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "platform/key_state.h"
#include "platform/screen_capture.h"
#include "region/region_service.h"

namespace brimvale::region {

inline constexpr std::size_t kMaxOutlinePoints = 2000;
inline constexpr std::chrono::seconds kSelectionLimit{90};
inline constexpr std::chrono::milliseconds kLayoutCheckEvery{250};
inline constexpr std::chrono::seconds kCaptureDeadline{4};
inline constexpr std::size_t kMaxMonitors = 16;

struct RegionSelection {
    platform::MonitorEntry monitor;
    RegionRect rect;
    std::vector<platform::ScreenPoint> points;
};

// The bounding box of the points clamped into the monitor, or why there is none.
Result<RegionRect, RegionError> selection_from_outline(const platform::MonitorEntry& monitor,
                                                       const std::vector<platform::ScreenPoint>& points);

// One run's state, fed by the overlay's windows.
class OverlayTracker final : public platform::OverlayDriver {
public:
    OverlayTracker(std::vector<platform::MonitorEntry> monitors, const std::atomic<bool>& cancel,
                   std::shared_ptr<platform::ScreenSource> screen, std::shared_ptr<platform::KeyStateReader> keys,
                   std::shared_ptr<const MonotonicClock> clock);

    void on_event(const platform::OverlayEvent& event) override;
    bool poll() override;
    std::vector<platform::ScreenPoint> outline_on(std::size_t monitor) const override;

    // The outcome the run ended with: an error or a selection; none while pending.
    using Outcome = std::variant<RegionError, RegionSelection>;
    std::optional<Outcome> take_outcome();
    // True when the poll itself ended the run (cancel flag, Escape held, time limit, the layout
    // check): such an ending is final and skips the monitor check after the overlay closes.
    bool ended_by_poll() const { return m_ended_by_poll; }

private:
    struct Active {
        std::size_t monitor = 0;
        std::vector<platform::ScreenPoint> points;
    };
    void end_with(Outcome outcome, bool by_poll = false) {
        m_outcome = std::move(outcome);
        m_ended_by_poll = by_poll;
    }

    std::vector<platform::MonitorEntry> m_monitors;
    const std::atomic<bool>& m_cancel;
    std::shared_ptr<platform::ScreenSource> m_screen;
    std::shared_ptr<platform::KeyStateReader> m_keys;
    std::shared_ptr<const MonotonicClock> m_clock;
    MonoTime m_started;
    MonoTime m_checked;
    std::optional<Active> m_active;
    std::optional<Outcome> m_outcome;
    bool m_ended_by_poll = false;
};

// The selector over the screen facilities: overlay run, then capture of the area.
class OverlaySelector final : public RegionSelector {
public:
    OverlaySelector(std::shared_ptr<platform::ScreenSource> screen, std::shared_ptr<platform::RegionOverlay> overlay,
                    std::shared_ptr<platform::KeyStateReader> keys, std::shared_ptr<const MonotonicClock> clock);
    RegionOutcome select_and_capture(const std::atomic<bool>& cancel, const std::function<void()>& on_capturing) override;

private:
    Result<std::vector<platform::MonitorEntry>, RegionError> monitors();

    std::shared_ptr<platform::ScreenSource> m_screen;
    std::shared_ptr<platform::RegionOverlay> m_overlay;
    std::shared_ptr<platform::KeyStateReader> m_keys;
    std::shared_ptr<const MonotonicClock> m_clock;
};

}  // namespace brimvale::region
