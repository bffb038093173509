#pragma once
// The mouse of the simulated desktop: reads the cursor and buttons that tests and the harness set on
// the shared SimDisplay.
#include <memory>

#include "platform/cursor_source.h"
#include "platform/sim/sim_display.h"

namespace brimvale::platform::sim {

class SimCursor final : public CursorSource {
public:
    explicit SimCursor(std::shared_ptr<const SimDisplay> display) : m_display(std::move(display)) {}

    std::optional<ScreenPoint> cursor_position() const override { return m_display->cursor(); }
    MouseButtons mouse_buttons() const override { return m_display->buttons(); }
    bool watch_input(const std::shared_ptr<WakeSignal>& signal) const override {
        m_display->watch_input(signal);
        return true;
    }

private:
    std::shared_ptr<const SimDisplay> m_display;
};

}  // namespace brimvale::platform::sim
