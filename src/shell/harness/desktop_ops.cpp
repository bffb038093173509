#include "shell/harness/desktop_ops.h"

#include <limits>
#include <utility>

#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_display.h"
#include "platform/sim/sim_session_lock.h"
#include "shell/harness/harness_host.h"

namespace brimvale::shell::harness {

namespace {

using nlohmann::json;

constexpr std::int64_t kMaxCoordinate = std::numeric_limits<std::int32_t>::max();

// An integer member within -kMaxCoordinate..kMaxCoordinate (or 0..kMaxCoordinate when `whole`).
std::optional<std::int32_t> coordinate(const json& object, const char* field, bool whole) {
    auto it = object.find(field);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>() <= static_cast<std::uint64_t>(kMaxCoordinate)
                   ? std::optional<std::int32_t>(static_cast<std::int32_t>(it->get<std::uint64_t>()))
                   : std::nullopt;
    const auto v = it->get<std::int64_t>();
    if (v < (whole ? 0 : -kMaxCoordinate) || v > kMaxCoordinate) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

Result<platform::PixelRect, std::string> rect_from_json(const json& r, const char* key) {
    if (!r.is_object()) return fail(std::string(key) + " must be an object");
    std::int32_t v[4];
    const char* fields[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        auto c = coordinate(r, fields[i], i >= 2);
        if (!c) return fail(std::string(key) + "." + fields[i] + (i >= 2 ? " must be a whole number" : " must be an integer") +
                            " of at most " + std::to_string(kMaxCoordinate));
        v[i] = *c;
    }
    return platform::PixelRect{v[0], v[1], static_cast<std::uint32_t>(v[2]), static_cast<std::uint32_t>(v[3])};
}

}  // namespace

Result<DisplayLayout, std::string> display_layout_from_json(const json& value) {
    if (!value.is_object() || !value.contains("monitors") || !value["monitors"].is_array())
        return fail(std::string("monitors must be a list"));
    DisplayLayout layout;
    for (const auto& m : value["monitors"]) {
        if (!m.is_object()) return fail(std::string("a monitor must be an object"));
        BRIMVALE_TRY(auto bounds, rect_from_json(m.value("bounds", json()), "bounds"));
        std::string name;
        if (auto it = m.find("name"); it != m.end()) {
            if (!it->is_string()) return fail(std::string("name must be a text"));
            name = it->get<std::string>();
        }
        platform::DisplayInfo d{std::move(name), bounds, bounds, 1.0};
        if (m.contains("work_area")) {
            BRIMVALE_TRY(auto work, rect_from_json(m["work_area"], "work_area"));
            d.work_area = work;
        }
        if (m.contains("scale")) {
            if (!m["scale"].is_number() || !(m["scale"].get<double>() > 0 && m["scale"].get<double>() <= 16))
                return fail(std::string("scale must be a number above 0 and at most 16"));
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
        auto x = coordinate(request, "x", false);
        auto y = coordinate(request, "y", false);
        if (!x || !y) return fail("x and y must be integers of at most " + std::to_string(kMaxCoordinate));
        display->set_cursor(platform::ScreenPoint{*x, *y});
        return json(nullptr);
    });
    host.register_control_op("set_buttons", [display](AppHandle&, const json& request) -> Result<json, std::string> {
        platform::MouseButtons buttons{};
        for (auto [key, slot] : {std::pair{"left", &buttons.left}, std::pair{"right", &buttons.right}}) {
            auto it = request.find(key);
            if (it == request.end()) continue;
            if (!it->is_boolean()) return fail(std::string(key) + " must be true or false");
            *slot = it->get<bool>();
        }
        display->set_buttons(buttons);
        return json(nullptr);
    });
    auto clock = host.test_clock();
    host.register_control_op("clock_advance", [clock](AppHandle&, const json& request) -> Result<json, std::string> {
        const auto refusal = "seconds must be a whole number; the clock moves at most " +
                             std::to_string(AdvancingWallClock::max_offset_seconds) + " seconds ahead in all";
        auto it = request.find("seconds");
        if (it == request.end() || !it->is_number_unsigned()) return fail(refusal);
        const auto seconds = it->get<std::uint64_t>();
        if (seconds > static_cast<std::uint64_t>(AdvancingWallClock::max_offset_seconds) ||
            !clock->advance(static_cast<std::int64_t>(seconds)))
            return fail(refusal);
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
    auto session_lock = host.sim().session_lock;
    host.register_control_op("session_lock", [session_lock](AppHandle&, const json& request) -> Result<json, std::string> {
        bool locked = true;
        if (auto it = request.find("locked"); it != request.end()) {
            if (!it->is_boolean()) return fail(std::string("locked must be true or false"));
            locked = it->get<bool>();
        }
        session_lock->set_locked(locked);
        return json(nullptr);
    });
}

}  // namespace brimvale::shell::harness
