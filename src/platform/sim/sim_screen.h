#pragma once
// The simulated screen for the region capture: its monitors, a frame source that paints a known
// pattern into rows with padding (after a delay, or failing with a chosen code), and an overlay
// run that plays a scripted timeline of pointer, key and display messages.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/screen_capture.h"

namespace brimvale::platform::sim {

class SimScreen final : public ScreenSource, public RegionOverlay {
public:
    struct Step {
        OverlayEvent event;
        std::chrono::milliseconds wait{0};  // before this message
    };

    SimScreen();

    // The colour of a screen pixel as B, G, R, A: a fixed fill when set, else the pattern
    // B = x mod 256, G = y mod 256, R = (x + 2y) mod 256, A = 0.
    static void pattern_pixel(std::int32_t x, std::int32_t y, std::uint8_t out[4]);

    Result<std::vector<MonitorEntry>, ScreenFailure> monitors() override;
    Result<ScreenArea, ScreenFailure> grab_area(const MonitorEntry& monitor, std::int32_t left, std::int32_t top,
                                                std::uint32_t width, std::uint32_t height,
                                                const std::function<bool()>& should_stop) override;
    bool run(const std::vector<MonitorEntry>& monitors, OverlayDriver& driver) override;

    // Knobs.
    void set_monitors(std::vector<MonitorEntry> monitors);
    void set_fill(std::optional<std::uint32_t> rgb);
    void set_row_padding(std::size_t bytes);
    void set_frame_delay(std::chrono::milliseconds delay);
    void set_frame_failure(std::optional<ScreenFailure> failure);
    void set_overlay_fails(bool fails);
    // Appends to the timeline the next (or current) overlay run plays.
    void script(std::vector<Step> steps);

    // Reading back.
    bool overlay_showing() const;
    std::size_t overlay_runs() const;
    std::size_t frames_read() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<MonitorEntry> m_monitors;
    std::optional<std::uint32_t> m_fill;
    std::size_t m_padding = 16;
    std::chrono::milliseconds m_delay{0};
    std::optional<ScreenFailure> m_failure;
    bool m_overlay_fails = false;
    std::deque<Step> m_script;
    bool m_showing = false;
    std::size_t m_runs = 0;
    std::size_t m_frames = 0;
};

}  // namespace brimvale::platform::sim
