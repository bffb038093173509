#pragma once
// A simulated island window on the simulated desktop's displays. Its scale factor is that of the
// display nearest the window's centre, as a real window's would be.
// Any operation can be made to fail; moves and events are recorded for tests and the harness.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/island_host.h"
#include "platform/sim/sim_display.h"

namespace brimvale::platform::sim {

enum class IslandWindowOp {
    outer_position,
    inner_position,
    inner_size,
    scale_factor,
    displays,
    primary_display,
    move,
    set_size,
    show,
    ignore_cursor_events,
    focus,
    emit,
};

struct EmittedEvent {
    std::string event;
    std::string payload_json;
};

struct SimIslandWindowState {
    ScreenPoint position;
    PixelSize size;
    double scale = 1.0;
    bool visible = false;
    bool minimised = false;
    bool focused = false;
    std::optional<bool> ignore_cursor_events;  // nothing until first set
    std::vector<ScreenPoint> moves;
    std::vector<EmittedEvent> events;
};

class SimIslandWindow final : public IslandHost {
public:
    // A hidden 960 × 760 window at 0, 0 on the displays of `display`.
    explicit SimIslandWindow(std::shared_ptr<const SimDisplay> display);

    Result<ScreenPoint, std::string> outer_position() const override;
    Result<ScreenPoint, std::string> inner_position() const override;
    Result<PixelSize, std::string> inner_size() const override;
    Result<double, std::string> scale_factor() const override;
    Result<std::vector<DisplayInfo>, std::string> available_displays() const override;
    Result<std::optional<DisplayInfo>, std::string> primary_display() const override;
    Result<void, std::string> move_to(ScreenPoint outer_position) override;
    Result<void, std::string> set_logical_size(double width, double height) override;
    Result<void, std::string> show() override;
    Result<void, std::string> set_ignore_cursor_events(bool ignore) override;
    Result<void, std::string> request_focus() override;
    bool is_focused() const override;
    Result<void, std::string> emit(std::string_view event, std::string payload_json) override;

    // Driving the simulation.
    void set_position(ScreenPoint position);  // not recorded as a move
    void set_size(PixelSize size);
    void set_visible(bool visible);
    void set_minimised(bool minimised);
    void set_focused(bool focused);  // false: another application holds the foreground
    void set_failing(IslandWindowOp op, bool failing);
    // The event loop has ended: every request is refused with the shell's text.
    void close_event_loop();

    SimIslandWindowState state() const;
    std::vector<EmittedEvent> take_events();

private:
    bool failing(IslandWindowOp op) const { return m_failing.contains(op); }
    double scale_locked() const;

    mutable std::mutex m_mutex;
    std::shared_ptr<const SimDisplay> m_display;
    ScreenPoint m_position;
    PixelSize m_size{960, 760};
    bool m_visible = false;
    bool m_minimised = false;
    bool m_focused = false;
    bool m_loop_closed = false;
    std::optional<bool> m_ignore_cursor_events;
    std::vector<ScreenPoint> m_moves;
    std::vector<EmittedEvent> m_events;
    std::set<IslandWindowOp> m_failing;
};

}  // namespace brimvale::platform::sim
