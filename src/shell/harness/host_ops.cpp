// The host's own control ops: quitting, the windows' state and hits, the compositor, the tray, and
// the simulated opener.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/sim/recording_opener.h"
#include "shell/harness/host_ops.h"
#include "shell/harness/host_state.h"

namespace brimvale::shell::harness {

namespace {

// What `window_state` answers: everything a test may want to check of one window.
nlohmann::json window_state_json(const sim::SimWindow& window) {
    const auto state = window.state();
    const auto& config = window.config();
    nlohmann::json region = nullptr;
    if (state.input_region) {
        region = nlohmann::json::array();
        for (const auto& r : *state.input_region)
            region.push_back({{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}});
    }
    return {
        {"label", config.label},
        {"title", config.title},
        {"visible", state.visible},
        {"focused", state.focused},
        {"ignore_cursor_events", state.ignore_cursor_events.value_or(false)},
        {"input_region", region},
        {"composited", state.composited},
        {"show_count", state.show_count},
        {"position", {{"x", state.position.x}, {"y", state.position.y}}},
        {"size", {{"width", state.size.width}, {"height", state.size.height}}},
        {"scale", state.scale},
        {"transparent", config.transparent},
        {"decorations", config.decorations},
        {"shadow", config.shadow},
        {"always_on_top", config.always_on_top},
        {"skip_taskbar", config.skip_taskbar},
        {"resizable", config.resizable},
    };
}

}  // namespace

void register_host_ops(HarnessHost& host, HarnessHost::Impl& d) {
    host.register_control_op("quit", [&d](AppHandle& app, const nlohmann::json&) -> Result<nlohmann::json, std::string> {
        app.exit(0);
        return nullptr;
    });
    host.register_control_op("window_state", [&d](AppHandle&, const nlohmann::json& req) -> Result<nlohmann::json, std::string> {
        std::string label = "island";
        if (auto it = req.find("label"); it != req.end()) {
            if (!it->is_string()) return fail(std::string("label must be a text"));
            label = it->get<std::string>();
        }
        auto it = d.windows.find(label);
        if (it == d.windows.end()) return fail("window not found: " + label);
        return window_state_json(*it->second);
    });
    host.register_control_op("window_hit", [&d](AppHandle&, const nlohmann::json& req) -> Result<nlohmann::json, std::string> {
        std::string label = "island";
        if (auto it = req.find("label"); it != req.end()) {
            if (!it->is_string()) return fail(std::string("label must be a text"));
            label = it->get<std::string>();
        }
        std::int32_t at[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            const char* key = i == 0 ? "x" : "y";
            auto v = req.find(key);
            if (v == req.end() || !v->is_number_integer() || v->get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
                v->get<std::int64_t>() > std::numeric_limits<std::int32_t>::max())
                return fail(std::string("x and y must be whole numbers of pixels"));
            at[i] = static_cast<std::int32_t>(v->get<std::int64_t>());
        }
        auto it = d.windows.find(label);
        if (it == d.windows.end()) return fail("window not found: " + label);
        return nlohmann::json(it->second->takes_click_at(at[0], at[1]));
    });
    host.register_control_op("compositor_set", [&d](AppHandle&, const nlohmann::json& req) -> Result<nlohmann::json, std::string> {
        auto running = req.find("running");
        if (running == req.end() || !running->is_boolean()) return fail(std::string("running must be true or false"));
        for (auto& [label, window] : d.windows) window->set_composited(running->get<bool>());
        return nullptr;
    });
    host.register_control_op("tray", [&d](AppHandle&, const nlohmann::json&) -> Result<nlohmann::json, std::string> {
        if (!d.tray) return nullptr;
        nlohmann::json items = nlohmann::json::array();
        for (const auto& i : d.tray->items) items.push_back({{"id", i.id}, {"label", i.label}});
        return nlohmann::json{{"tooltip", d.tray->tooltip}, {"items", items}};
    });
    host.register_control_op("tray_click", [&d](AppHandle&, const nlohmann::json& req) -> Result<nlohmann::json, std::string> {
        if (!d.tray) return fail(std::string("no tray icon"));
        // The item goes in `item`: `id` is also the request's own id, which a client matching
        // replies by number cannot use for the item too. A text `id` still names the item.
        const auto item = req.contains("item") ? req.find("item") : req.find("id");
        if (item == req.end() || !item->is_string()) return fail(std::string("tray_click needs an item"));
        d.events->tray_item_chosen(item->get<std::string>());
        return nullptr;
    });
    host.register_control_op("opener_log", [&d](AppHandle&, const nlohmann::json&) -> Result<nlohmann::json, std::string> {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& e : d.desktop.opener_log->entries()) out.push_back({{"target", e.target}, {"accepted", e.accepted}});
        return out;
    });
    host.register_control_op("opener_fail", [&d](AppHandle&, const nlohmann::json& req) -> Result<nlohmann::json, std::string> {
        bool failing = true;
        if (auto it = req.find("failing"); it != req.end()) {
            if (!it->is_boolean()) return fail(std::string("failing must be true or false"));
            failing = it->get<bool>();
        }
        d.desktop.opener_log->set_failing(failing);
        return nullptr;
    });
    host.register_control_op("opener_pages_missing", [&d](AppHandle&, const nlohmann::json& req) -> Result<nlohmann::json, std::string> {
        std::vector<platform::SettingsPage> pages;
        const auto list = req.find("pages");
        if (list == req.end() || !list->is_array()) return fail(std::string("pages must be a list of settings pages"));
        for (const auto& p : *list) {
            auto page = p.is_string() ? platform::settings_page_from_text(p.get<std::string>()) : std::nullopt;
            if (!page) return fail(std::string("pages must be a list of settings pages"));
            pages.push_back(*page);
        }
        d.desktop.opener_log->set_missing_pages(std::move(pages));
        return nullptr;
    });
}

}  // namespace brimvale::shell::harness
