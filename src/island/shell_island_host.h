#pragma once
// The shell's `island` window seen as an IslandHost. Events go through `emit`, which takes the payload
// already serialised so that its members keep their order.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/island_host.h"
#include "shell/window.h"

namespace brimvale::island {

using IslandEventSink = std::function<Result<void, std::string>(std::string_view event, std::string payload_json)>;

class ShellIslandHost final : public platform::IslandHost {
public:
    ShellIslandHost(std::shared_ptr<shell::Window> window, IslandEventSink emit)
        : m_window(std::move(window)), m_emit(std::move(emit)) {}

    Result<platform::ScreenPoint, std::string> outer_position() const override { return m_window->outer_position(); }
    Result<platform::ScreenPoint, std::string> inner_position() const override { return m_window->inner_position(); }
    Result<platform::PixelSize, std::string> inner_size() const override { return m_window->inner_size(); }
    Result<double, std::string> scale_factor() const override { return m_window->scale_factor(); }
    Result<std::vector<platform::DisplayInfo>, std::string> available_displays() const override {
        return m_window->available_displays();
    }
    Result<std::optional<platform::DisplayInfo>, std::string> primary_display() const override {
        return m_window->primary_display();
    }
    Result<void, std::string> move_to(platform::ScreenPoint outer_position) override {
        return m_window->set_position(outer_position);
    }
    Result<void, std::string> set_logical_size(double width, double height) override {
        return m_window->set_logical_size(width, height);
    }
    Result<void, std::string> show() override { return m_window->show(); }
    Result<void, std::string> hide() override { return m_window->hide(); }
    Result<void, std::string> set_ignore_cursor_events(bool ignore) override {
        return m_window->set_ignore_cursor_events(ignore);
    }
    Result<void, std::string> set_visible_shape(const std::vector<platform::IslandOutline>& outlines) override {
        return m_window->set_visible_shape(outlines);
    }
    Result<void, std::string> set_input_region(const std::vector<platform::PixelRect>& rects) override {
        return m_window->set_input_region(rects);
    }
    Result<void, std::string> set_expanded(bool expanded) override { return m_window->set_expanded(expanded); }
    Result<void, std::string> request_focus() override { return m_window->set_focus(); }
    bool is_focused() const override { return m_window->is_focused(); }
    void watch_window_events(const std::shared_ptr<WakeSignal>& signal) const override {
        m_window->watch_window_events(signal);
    }
    Result<void, std::string> emit(std::string_view event, std::string payload_json) override {
        if (!m_emit) return fail(std::string("no event sink"));
        return m_emit(event, std::move(payload_json));
    }

private:
    std::shared_ptr<shell::Window> m_window;
    IslandEventSink m_emit;
};

}  // namespace brimvale::island
