#include "shell/permissions.h"

#include <algorithm>
#include <array>

namespace brimvale::shell {

namespace {

constexpr std::array<std::string_view, 103> kManifest{
    "airplane_set", "assistant_set_dictation", "assistant_set_enabled", "assistant_set_memory",
    "assistant_set_voice", "assistant_set_web_search", "assistant_status", "assistant_stop",
    "assistant_test", "audio_output_set", "audio_outputs", "bluetooth_devices", "bluetooth_pair",
    "bluetooth_unpair", "clipboard_clear", "clipboard_copy", "clipboard_delete", "clipboard_list",
    "clipboard_pin", "clipboard_preview", "clipboard_set_enabled", "clipboard_set_retention",
    "clipboard_status", "clipboard_thumb", "controls_state", "dark_set", "display_set_mode",
    "energy_saver_set", "energy_set_plan", "energy_state", "gemini_check_key", "get_assistant_state",
    "get_stats", "get_weather", "island_drag_begin", "island_placement", "launcher_icons",
    "launcher_launch", "launcher_refresh", "launcher_star", "launcher_view", "local_data_erase",
    "media_command", "media_state", "memory_clear", "memory_list", "memory_remove", "memory_update",
    "mixer_list", "mixer_set_mute", "mixer_set_volume", "mute_set", "night_light_set", "open_help_link",
    "open_settings", "power_cancel", "power_confirm", "power_request", "publish_hit_area", "radio_set",
    "region_cancel", "region_preview", "region_start", "region_status", "secret_remove", "secret_save",
    "secret_status", "set_island_expanded", "settings_get", "settings_set", "shortcuts_get",
    "shortcuts_set", "snippet_copy", "snippets_add", "snippets_list", "snippets_remove", "speed_last",
    "speed_run", "tasks_add", "tasks_list", "tasks_next", "tasks_remove", "tasks_runs",
    "tasks_set_enabled", "todos_add", "todos_list", "todos_remove", "todos_set_done", "voice_play_last",
    "voice_set_echo", "voice_set_enabled", "voice_set_hold", "voice_status", "voice_stop_playback",
    "voice_test_record", "voice_test_tone", "volume_set", "wallpaper_apply", "wallpaper_list",
    "wallpaper_thumb", "wifi_connect", "wifi_disconnect", "wifi_scan",
};

// Defined in the manifest but granted to no window.
constexpr std::array<std::string_view, 1> kWithheld{"night_light_set"};

constexpr std::string_view kGrantedWindow = "island";

struct Grants {
    std::vector<std::string_view> names;
    Grants() {
        for (auto c : kManifest)
            if (std::ranges::find(kWithheld, c) == kWithheld.end()) names.push_back(c);
        for (auto c : {kEventListen, kEventUnlisten, kEventEmit, kEventEmitTo}) names.push_back(c);
    }
};

const Grants& grants() {
    static const Grants g;  // immutable after first use
    return g;
}

std::string dashed(std::string_view name) {
    std::string out(name);
    std::ranges::replace(out, '_', '-');
    return out;
}

}  // namespace

std::span<const std::string_view> manifest_commands() { return kManifest; }

std::vector<Permission> manifest_permissions() {
    std::vector<Permission> out;
    for (auto c : kManifest) {
        out.push_back({"allow-" + dashed(c), {std::string(c)}, {}});
        out.push_back({"deny-" + dashed(c), {}, {std::string(c)}});
    }
    std::ranges::sort(out, {}, &Permission::identifier);
    return out;
}

std::span<const std::string_view> granted_commands() { return grants().names; }

bool command_allowed(std::string_view command, const CallSite& site) {
    const auto& names = grants().names;
    if (std::ranges::find(names, command) == names.end()) return false;
    // The one grant: local pages, in the window labelled exactly "island".
    if (std::ranges::find(site.local_origins, site.origin) == site.local_origins.end()) return false;
    return site.window_label == kGrantedWindow;
}

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

}  // namespace brimvale::shell
