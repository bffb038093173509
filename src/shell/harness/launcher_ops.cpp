#include "shell/harness/launcher_ops.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "platform/sim/sim_app_catalog.h"
#include "platform/sim/sim_desktop.h"
#include "shell/harness/harness_host.h"

namespace brimvale::shell::harness {

namespace {

using nlohmann::json;
using Reply = Result<json, std::string>;

// More than any apps folder holds; the listing itself stops at its own cap.
constexpr std::size_t kMaxApps = 10000;
// Twice the largest bitmap the launcher accepts, so tests can show the refusal.
constexpr std::uint64_t kMaxIconSide = 1024;

Result<std::string, std::string> text_field(const json& r, const char* key) {
    if (!r.contains(key) || !r[key].is_string()) return fail(std::string(key) + " must be a text");
    return r[key].get<std::string>();
}

Reply set_apps(platform::sim::SimAppCatalog& sim, const json& r) {
    if (!r.contains("apps")) return fail(std::string("apps is required: a list of apps, or null"));
    const json& apps = r["apps"];
    if (apps.is_null()) {
        sim.set_apps(std::nullopt);
        return json(nullptr);
    }
    if (!apps.is_array()) return fail(std::string("apps must be a list of apps, or null"));
    if (apps.size() > kMaxApps) return fail("apps may hold at most " + std::to_string(kMaxApps) + " apps");
    std::vector<platform::ShellApp> out;
    out.reserve(apps.size());
    for (const auto& app : apps) {
        if (!app.is_object()) return fail(std::string("each app must be an object with a name and a target"));
        BRIMVALE_TRY(auto name, text_field(app, "name"));
        BRIMVALE_TRY(auto target, text_field(app, "target"));
        out.push_back({std::move(name), std::move(target)});
    }
    sim.set_apps(std::move(out));
    return json(nullptr);
}

Result<std::optional<std::filesystem::path>, std::string> root_field(const json& r, const char* key) {
    if (!r.contains(key) || r[key].is_null()) return std::optional<std::filesystem::path>{};
    if (!r[key].is_string() || r[key].get<std::string>().empty())
        return fail(std::string(key) + " must be a folder path or null");
    return std::optional<std::filesystem::path>(r[key].get<std::string>());
}

Reply set_start_menu(platform::sim::SimAppCatalog& sim, const json& r) {
    platform::StartMenuRoots roots;
    BRIMVALE_TRY(roots.user, root_field(r, "user"));
    BRIMVALE_TRY(roots.all_users, root_field(r, "all_users"));
    sim.set_start_menu_roots(std::move(roots));
    return json(nullptr);
}

Result<std::int32_t, std::string> side_field(const json& r, const char* key) {
    if (!r.contains(key) || !r[key].is_number_unsigned() || r[key].get<std::uint64_t>() > kMaxIconSide)
        return fail(std::string(key) + " must be a whole number up to " + std::to_string(kMaxIconSide));
    return static_cast<std::int32_t>(r[key].get<std::uint64_t>());
}

Reply set_icon(platform::sim::SimAppCatalog& sim, const json& r) {
    BRIMVALE_TRY(auto target, text_field(r, "target"));
    platform::ShellBitmap bitmap;
    BRIMVALE_TRY(bitmap.width, side_field(r, "width"));
    BRIMVALE_TRY(bitmap.height, side_field(r, "height"));
    const std::size_t bytes = static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height) * 4;
    if (r.contains("base64")) {
        if (!r["base64"].is_string()) return fail(std::string("base64 must be a text"));
        BRIMVALE_TRY(bitmap.bgra, base64_decode_strict(r["base64"].get<std::string>()));
        if (bitmap.bgra.size() != bytes) return fail(std::string("base64 must hold width × height × 4 bytes"));
    } else if (r.contains("fill")) {
        const json& fill = r["fill"];
        if (!fill.is_array() || fill.size() != 4) return fail(std::string("fill must be [blue, green, red, alpha]"));
        std::uint8_t pixel[4];
        for (std::size_t i = 0; i < 4; ++i) {
            if (!fill[i].is_number_unsigned() || fill[i].get<std::uint64_t>() > 255)
                return fail(std::string("fill must be [blue, green, red, alpha], each 0..255"));
            pixel[i] = static_cast<std::uint8_t>(fill[i].get<std::uint64_t>());
        }
        bitmap.bgra.reserve(bytes);
        for (std::size_t i = 0; i < bytes; i += 4) bitmap.bgra.insert(bitmap.bgra.end(), pixel, pixel + 4);
    } else {
        return fail(std::string("fill or base64 is required"));
    }
    sim.set_icon(target, std::move(bitmap));
    return json(nullptr);
}

}  // namespace

void register_launcher_ops(HarnessHost& host) {
    auto sim = host.sim().app_catalog;
    host.register_control_op("apps_set", [sim](AppHandle&, const json& r) { return set_apps(*sim, r); });
    host.register_control_op("start_menu_set", [sim](AppHandle&, const json& r) { return set_start_menu(*sim, r); });
    host.register_control_op("app_icon_set", [sim](AppHandle&, const json& r) { return set_icon(*sim, r); });
    host.register_control_op("app_catalog_calls", [sim](AppHandle&, const json&) -> Reply { return json(sim->calls()); });
}

}  // namespace brimvale::shell::harness
