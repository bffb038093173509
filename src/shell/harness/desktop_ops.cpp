#include "shell/harness/desktop_ops.h"

#include "platform/sim/sim_display.h"
#include "shell/harness/harness_host.h"

namespace brimvale::shell::harness {

namespace {

using nlohmann::json;

Result<platform::PixelRect, std::string> rect_from_json(const json& r, const char* key) {
    if (!r.is_object()) return fail(std::string(key) + " must be an object");
    for (const char* field : {"x", "y"})
        if (!r.contains(field) || !r[field].is_number_integer()) return fail(std::string(key) + "." + field + " must be an integer");
    for (const char* field : {"width", "height"})
        if (!r.contains(field) || !r[field].is_number_unsigned()) return fail(std::string(key) + "." + field + " must be a whole number");
    return platform::PixelRect{r["x"].get<std::int32_t>(), r["y"].get<std::int32_t>(), r["width"].get<std::uint32_t>(),
                               r["height"].get<std::uint32_t>()};
}

}  // namespace

Result<DisplayLayout, std::string> display_layout_from_json(const json& value) {
    if (!value.is_object() || !value.contains("monitors") || !value["monitors"].is_array())
        return fail(std::string("monitors must be a list"));
    DisplayLayout layout;
    for (const auto& m : value["monitors"]) {
        if (!m.is_object()) return fail(std::string("a monitor must be an object"));
        BRIMVALE_TRY(auto bounds, rect_from_json(m.value("bounds", json()), "bounds"));
        platform::DisplayInfo d{m.value("name", std::string()), bounds, bounds, 1.0};
        if (m.contains("work_area")) {
            BRIMVALE_TRY(auto work, rect_from_json(m["work_area"], "work_area"));
            d.work_area = work;
        }
        if (m.contains("scale")) {
            if (!m["scale"].is_number()) return fail(std::string("scale must be a number"));
            d.scale = m["scale"].get<double>();
        }
        layout.displays.push_back(std::move(d));
    }
    if (value.contains("primary") && !value["primary"].is_null()) {
        if (!value["primary"].is_number_unsigned()) return fail(std::string("primary must be an index or null"));
        layout.primary = value["primary"].get<std::size_t>();
    } else if (!value.contains("primary") && !layout.displays.empty()) {
        layout.primary = 0;
    }
    return layout;
}

void register_desktop_ops(HarnessHost& host) {
    auto display = host.sim_display();
    host.register_control_op("set_monitors", [display](AppHandle&, const json& request) -> Result<json, std::string> {
        BRIMVALE_TRY(auto layout, display_layout_from_json(request));
        display->set_monitors(std::move(layout.displays), layout.primary);
        return json(nullptr);
    });
    host.register_control_op("set_cursor", [display](AppHandle&, const json& request) -> Result<json, std::string> {
        // {"x":…,"y":…}, or {"x":null} for a cursor the system cannot report.
        if (request.contains("x") && request["x"].is_null()) {
            display->set_cursor(std::nullopt);
            return json(nullptr);
        }
        if (!request.contains("x") || !request["x"].is_number_integer() || !request.contains("y") ||
            !request["y"].is_number_integer())
            return fail(std::string("x and y must be integers"));
        display->set_cursor(platform::ScreenPoint{request["x"].get<std::int32_t>(), request["y"].get<std::int32_t>()});
        return json(nullptr);
    });
    host.register_control_op("set_buttons", [display](AppHandle&, const json& request) -> Result<json, std::string> {
        auto flag = [&](const char* key) { return request.contains(key) && request[key].is_boolean() && request[key].get<bool>(); };
        display->set_buttons(platform::MouseButtons{flag("left"), flag("right")});
        return json(nullptr);
    });
    auto clock = host.test_clock();
    host.register_control_op("clock_advance", [clock](AppHandle&, const json& request) -> Result<json, std::string> {
        if (!request.contains("seconds") || !request["seconds"].is_number_unsigned())
            return fail(std::string("seconds must be a whole number"));
        clock->advance(std::chrono::seconds(request["seconds"].get<std::int64_t>()));
        return json{{"now_utc", clock->now_utc()}};
    });
    host.register_control_op("mouse_state", [display](AppHandle&, const json&) -> Result<json, std::string> {
        json out = json::object();
        auto cursor = display->cursor();
        out["cursor"] = cursor ? json{{"x", cursor->x}, {"y", cursor->y}} : json(nullptr);
        auto buttons = display->buttons();
        out["buttons"] = {{"left", buttons.left}, {"right", buttons.right}};
        return out;
    });
}

}  // namespace brimvale::shell::harness
