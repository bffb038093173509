#include "shell/harness/region_ops.h"

#include <limits>

#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_screen.h"
#include "shell/harness/harness_host.h"

namespace brimvale::shell::harness {

namespace {

using nlohmann::json;
using platform::OverlayEvent;
using platform::sim::SimScreen;

Result<std::int64_t, std::string> int_in(const json& object, const char* key, std::int64_t low, std::int64_t high,
                                         std::int64_t fallback) {
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (!it->is_number_integer()) return fail(std::string(key) + " must be an integer");
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(high))
        return fail(std::string(key) + " is out of range");
    const auto v = it->get<std::int64_t>();
    if (v < low || v > high) return fail(std::string(key) + " is out of range");
    return v;
}

constexpr std::int64_t kCoord = 1 << 20;

Result<std::vector<platform::MonitorEntry>, std::string> monitor_list(const json& list) {
    if (!list.is_array() || list.size() > 32) return fail(std::string("monitors must be a list of at most 32"));
    std::vector<platform::MonitorEntry> out;
    for (const auto& m : list) {
        if (!m.is_object()) return fail(std::string("each monitor must be an object"));
        platform::MonitorEntry e;
        BRIMVALE_TRY(auto left, int_in(m, "left", -kCoord, kCoord, 0));
        BRIMVALE_TRY(auto top, int_in(m, "top", -kCoord, kCoord, 0));
        BRIMVALE_TRY(auto width, int_in(m, "width", 1, 65'536, 1920));
        BRIMVALE_TRY(auto height, int_in(m, "height", 1, 65'536, 1080));
        BRIMVALE_TRY(auto dpi, int_in(m, "dpi", 1, 10'000, 96));
        BRIMVALE_TRY(auto handle, int_in(m, "handle", 1, kCoord, static_cast<std::int64_t>(out.size() + 1)));
        e.left = static_cast<std::int32_t>(left);
        e.top = static_cast<std::int32_t>(top);
        e.width = static_cast<std::int32_t>(width);
        e.height = static_cast<std::int32_t>(height);
        e.dpi = static_cast<std::uint32_t>(dpi);
        e.handle = static_cast<std::uint64_t>(handle);
        out.push_back(e);
    }
    return out;
}

Result<OverlayEvent::Kind, std::string> kind_of(const std::string& text) {
    using Kind = OverlayEvent::Kind;
    static const std::pair<const char*, Kind> kKinds[] = {
        {"down", Kind::left_down},    {"move", Kind::move},   {"up", Kind::left_up},
        {"right", Kind::right_down},  {"escape", Kind::escape}, {"close", Kind::close},
        {"display", Kind::display_changed}, {"capture_lost", Kind::capture_lost}, {"quit", Kind::quit}};
    for (auto [name, kind] : kKinds)
        if (text == name) return kind;
    return fail("kind must be one of down, move, up, right, escape, close, display, capture_lost, quit");
}

Result<json, std::string> region_script(SimScreen& screen, const json& req) {
    auto it = req.find("steps");
    if (it == req.end() || !it->is_array() || it->size() > 10'000)
        return fail(std::string("steps must be a list of at most 10000"));
    std::vector<SimScreen::Step> steps;
    for (const auto& s : *it) {
        if (!s.is_object()) return fail(std::string("each step must be an object"));
        auto k = s.find("kind");
        if (k == s.end() || !k->is_string()) return fail(std::string("kind must be a text"));
        SimScreen::Step step;
        BRIMVALE_TRY(step.event.kind, kind_of(k->get<std::string>()));
        BRIMVALE_TRY(auto x, int_in(s, "x", -kCoord, kCoord, 0));
        BRIMVALE_TRY(auto y, int_in(s, "y", -kCoord, kCoord, 0));
        BRIMVALE_TRY(auto monitor, int_in(s, "monitor", 0, 15, 0));
        BRIMVALE_TRY(auto wait, int_in(s, "wait_ms", 0, 600'000, 0));
        step.event.point = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
        step.event.monitor = static_cast<std::size_t>(monitor);
        step.wait = std::chrono::milliseconds(wait);
        steps.push_back(step);
    }
    screen.script(std::move(steps));
    return nullptr;
}

Result<json, std::string> region_screen(SimScreen& screen, const json& req) {
    if (auto it = req.find("monitors"); it != req.end()) {
        BRIMVALE_TRY(auto list, monitor_list(*it));
        screen.set_monitors(std::move(list));
    }
    if (auto it = req.find("fill"); it != req.end()) {
        if (it->is_null()) {
            screen.set_fill(std::nullopt);
        } else {
            BRIMVALE_TRY(auto rgb, int_in(req, "fill", 0, 0xFFFFFF, 0));
            screen.set_fill(static_cast<std::uint32_t>(rgb));
        }
    }
    if (req.contains("row_padding")) {
        BRIMVALE_TRY(auto padding, int_in(req, "row_padding", 0, 4096, 0));
        screen.set_row_padding(static_cast<std::size_t>(padding));
    }
    if (req.contains("delay_ms")) {
        BRIMVALE_TRY(auto delay, int_in(req, "delay_ms", 0, 600'000, 0));
        screen.set_frame_delay(std::chrono::milliseconds(delay));
    }
    if (auto it = req.find("failure"); it != req.end()) {
        using platform::ScreenFailure;
        if (it->is_null()) {
            screen.set_frame_failure(std::nullopt);
        } else if (!it->is_string()) {
            return fail(std::string("failure must be a text or null"));
        } else {
            const auto text = it->get<std::string>();
            if (text == "layout") screen.set_frame_failure(ScreenFailure::layout_changed);
            else if (text == "timeout") screen.set_frame_failure(ScreenFailure::timed_out);
            else if (text == "failed") screen.set_frame_failure(ScreenFailure::failed);
            else return fail(std::string("failure must be one of layout, timeout, failed"));
        }
    }
    if (auto it = req.find("overlay_fails"); it != req.end()) {
        if (!it->is_boolean()) return fail(std::string("overlay_fails must be true or false"));
        screen.set_overlay_fails(it->get<bool>());
    }
    return nullptr;
}

}  // namespace

void register_region_ops(HarnessHost& host) {
    auto screen = host.sim().screen;
    host.register_control_op("region_screen", [screen](AppHandle&, const json& req) { return region_screen(*screen, req); });
    host.register_control_op("region_script", [screen](AppHandle&, const json& req) { return region_script(*screen, req); });
    host.register_control_op("region_overlay", [screen](AppHandle&, const json&) -> Result<json, std::string> {
        return json{{"showing", screen->overlay_showing()},
                    {"runs", screen->overlay_runs()},
                    {"frames", screen->frames_read()}};
    });
}

}  // namespace brimvale::shell::harness
