#pragma once
// The harness's stand-in for a desktop window: it keeps what was asked of it so tests can read it.
// Its scale follows the same rule as the simulated island window's (the simulated display decides).
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "shell/context.h"
#include "shell/window.h"

namespace brimvale::platform::sim {
class SimDisplay;
}

namespace brimvale::shell::harness {

class VirtualWindow final : public Window {
public:
    VirtualWindow(const WindowConfig& config, std::shared_ptr<platform::sim::SimDisplay> display);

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
    Result<void, std::string> set_ignore_cursor_events(bool ignore) override;
    Result<void, std::string> set_focus() override;
    bool is_focused() const override;
    bool is_visible() const override;

    // Everything a test may want to check, as one JSON object.
    nlohmann::json state() const;
    // The focus moves elsewhere (another app was clicked).
    void blur();

private:
    WindowConfig m_config;
    std::shared_ptr<platform::sim::SimDisplay> m_display;
    mutable std::mutex m_mutex;
    ScreenPoint m_position;
    PixelSize m_size;
    bool m_visible = false;
    bool m_focused = false;
    bool m_ignore_cursor = false;
    unsigned m_show_count = 0;
};

}  // namespace brimvale::shell::harness
