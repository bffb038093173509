#pragma once
// A window on the simulated desktop, behind the shell's Window: the harness's windows and the one the
// island tests drive through the same adapter as the real hosts. It keeps what was asked of it for
// tests to read. Its scale factor is that of the simulated display nearest its centre, as a real
// window's would be. Any operation can be made to fail, and once the event loop is closed every
// request is refused with the shell's text, as the desktop host's are. Every move and resize, asked
// for or simulated, is told to the watchers of its events, as a real window's configure events are.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/context.h"
#include "shell/window.h"

namespace brimvale::platform::sim {
class SimDisplay;
}

namespace brimvale::shell::sim {

enum class WindowOp {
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
    shape,  // the input region and the visible shape
    focus,
    hide,
};

struct SimWindowState {
    ScreenPoint position;
    PixelSize size;
    double scale = 1.0;
    bool visible = false;
    bool minimised = false;
    bool focused = false;
    std::optional<bool> ignore_cursor_events;  // nothing until first set
    // The parts of the client area that take the pointer; nothing until first set.
    std::optional<std::vector<platform::PixelRect>> input_region;
    std::optional<std::vector<platform::IslandOutline>> visible_shape;  // nothing until first set
    bool composited = true;  // a compositor blends the screen
    unsigned show_count = 0;
    std::vector<ScreenPoint> moves;  // every set_position, in order
};

class SimWindow final : public Window {
public:
    // At 0, 0, shown and focused as `config` says, its logical size taken at the scale of the
    // display there.
    SimWindow(WindowConfig config, std::shared_ptr<const platform::sim::SimDisplay> display);

    const std::string& label() const override { return m_config.label; }
    Result<ScreenPoint, std::string> outer_position() const override;
    Result<ScreenPoint, std::string> inner_position() const override;
    Result<PixelSize, std::string> inner_size() const override;
    Result<double, std::string> scale_factor() const override;
    Result<std::vector<DisplayInfo>, std::string> available_displays() const override;
    Result<std::optional<DisplayInfo>, std::string> primary_display() const override;
    Result<void, std::string> set_position(ScreenPoint outer_position) override;
    Result<void, std::string> set_logical_size(double width, double height) override;
    Result<void, std::string> show() override;
    Result<void, std::string> hide() override;
    Result<void, std::string> set_ignore_cursor_events(bool ignore) override;
    Result<void, std::string> set_input_region(const std::vector<platform::PixelRect>& rects) override;
    Result<void, std::string> set_visible_shape(const std::vector<platform::IslandOutline>& outlines) override;
    Result<void, std::string> set_focus() override;
    bool is_focused() const override;
    bool is_visible() const override;
    void watch_window_events(const std::shared_ptr<WakeSignal>& signal) const override {
        m_event_listeners.add(signal);
    }

    // Driving the simulation; none of these counts as a request or fails.
    void place(ScreenPoint position);  // not recorded as a move
    void set_size(PixelSize size);
    void set_visible(bool visible);
    void set_minimised(bool minimised);
    void set_focused(bool focused);  // false: another application holds the foreground
    void set_failing(WindowOp op, bool failing);
    // A compositor starts or stops; the window keeps what it was given. Without one, a see-through
    // window shows, and takes the pointer, only inside its visible shape.
    void set_composited(bool composited);
    // Whether a click at this point of the client area (physical pixels) reaches the page, as the
    // display server routes it: on a shown window, inside its input region, and without a
    // compositor inside the box of one of its outlines. Nowhere until an input region is given.
    bool takes_click_at(std::int32_t x, std::int32_t y) const;
    // The event loop has ended: every request is refused with the shell's text.
    void close_event_loop();

    const WindowConfig& config() const { return m_config; }
    SimWindowState state() const;

private:
    Result<void, std::string> refused(WindowOp op) const;
    void locked(const auto& change) {
        std::lock_guard lock(m_mutex);
        change();
    }
    double scale_locked() const;

    const WindowConfig m_config;
    std::shared_ptr<const platform::sim::SimDisplay> m_display;
    mutable std::mutex m_mutex;
    ScreenPoint m_position;
    PixelSize m_size;
    bool m_visible = false;
    bool m_minimised = false;
    bool m_focused = false;
    bool m_loop_closed = false;
    std::optional<bool> m_ignore_cursor_events;
    std::optional<std::vector<platform::PixelRect>> m_input_region;
    std::optional<std::vector<platform::IslandOutline>> m_visible_shape;
    bool m_composited = true;
    unsigned m_show_count = 0;
    std::vector<ScreenPoint> m_moves;
    std::set<WindowOp> m_failing;
    mutable WakeListeners m_event_listeners;
};

}  // namespace brimvale::shell::sim
