#include "app/command_catalogue.h"

#include <algorithm>
#include <string>

namespace brimvale::app {

namespace {

constexpr CatalogueParam st(std::string_view type, std::string_view field) {
    return {ParamKind::state, field, type};
}
constexpr CatalogueParam app() { return {ParamKind::app, "app", ""}; }
constexpr CatalogueParam ar(std::string_view key, std::string_view type) {
    return {ParamKind::argument, key, type};
}

std::vector<CatalogueEntry> build_catalogue() {
    return {
        // island and shortcuts
        {"publish_hit_area", Mode::sync, {st("HitAreaStore", "store"), ar("version", "u64"), ar("rects", "list of HitRect")}},
        {"set_island_expanded", Mode::sync, {app(), ar("expanded", "flag")}},
        {"island_placement", Mode::sync, {st("IslandMover", "mover")}},
        {"island_drag_begin", Mode::sync, {st("IslandMover", "mover")}},
        {"shortcuts_get", Mode::sync, {}},
        {"shortcuts_set", Mode::async, {app(), st("StoreHandle", "pool"), st("VoiceRuntime", "runtime"), ar("action", "text"), ar("choice", "text")}},
        // store, settings and secrets
        {"settings_get", Mode::async, {st("StoreHandle", "pool"), ar("key", "text")}},
        {"settings_set", Mode::async, {st("StoreHandle", "pool"), ar("key", "text"), ar("value", "text")}},
        {"secret_status", Mode::async, {st("SecretStore", "store"), ar("name", "SecretName")}},
        {"secret_save", Mode::async, {st("SecretStore", "store"), ar("name", "SecretName"), ar("value", "text")}},
        {"secret_remove", Mode::async, {st("SecretStore", "store"), ar("name", "SecretName")}},
        {"local_data_erase", Mode::async, {st("StoreHandle", "pool"), st("VoiceRuntime", "runtime"), ar("includeSecrets", "flag")}},
        {"open_help_link", Mode::async, {st("ShellOpener", "opener"), ar("target", "HelpLink")}},
        // clipboard history and snippets
        {"clipboard_list", Mode::async, {st("ClipboardHistory", "history"), ar("query", "text"), ar("kind", "optional ClipKind")}},
        {"clipboard_status", Mode::async, {st("ClipboardHistory", "history")}},
        {"clipboard_preview", Mode::async, {st("ClipboardHistory", "history"), ar("id", "i64")}},
        {"clipboard_thumb", Mode::async, {st("ClipboardHistory", "history"), ar("id", "i64")}},
        {"clipboard_copy", Mode::async, {st("ClipboardHistory", "history"), st("ClipboardWriter", "writer"), ar("id", "i64")}},
        {"clipboard_pin", Mode::async, {st("ClipboardHistory", "history"), ar("id", "i64"), ar("pinned", "flag")}},
        {"clipboard_delete", Mode::async, {st("ClipboardHistory", "history"), ar("id", "i64")}},
        {"clipboard_clear", Mode::async, {st("ClipboardHistory", "history"), ar("includePinned", "flag")}},
        {"clipboard_set_enabled", Mode::async, {st("ClipboardHistory", "history"), ar("enabled", "flag")}},
        {"clipboard_set_retention", Mode::async, {st("ClipboardHistory", "history"), ar("days", "i64")}},
        {"snippets_list", Mode::async, {st("SnippetStore", "store")}},
        {"snippets_add", Mode::async, {st("SnippetStore", "store"), ar("name", "text"), ar("body", "text")}},
        {"snippets_remove", Mode::async, {st("SnippetStore", "store"), ar("id", "i64")}},
        {"snippet_copy", Mode::async, {st("SnippetStore", "store"), st("ClipboardWriter", "writer"), ar("id", "i64")}},
        // voice
        {"voice_status", Mode::async, {st("VoiceRuntime", "runtime")}},
        {"voice_set_enabled", Mode::async, {st("StoreHandle", "pool"), st("VoiceRuntime", "runtime"), ar("enabled", "flag")}},
        {"voice_set_echo", Mode::async, {st("StoreHandle", "pool"), st("VoiceRuntime", "runtime"), ar("echo", "flag")}},
        {"voice_set_hold", Mode::async, {st("StoreHandle", "pool"), st("VoiceRuntime", "runtime"), ar("holdMs", "u64")}},
        {"voice_play_last", Mode::sync, {st("VoiceRuntime", "runtime")}},
        {"voice_stop_playback", Mode::sync, {st("VoiceRuntime", "runtime")}},
        {"voice_test_record", Mode::sync, {st("VoiceRuntime", "runtime")}},
        {"voice_test_tone", Mode::sync, {st("VoiceRuntime", "runtime")}},
        // assistant, memories and web search
        {"assistant_status", Mode::async, {st("VoiceRuntime", "runtime"), st("SecretStore", "secrets"), st("WebSearchSwitch", "search"), st("AssistantService", "service"), st("MemoryStore", "memories")}},
        {"assistant_set_enabled", Mode::async, {st("StoreHandle", "pool"), st("VoiceRuntime", "runtime"), ar("enabled", "flag")}},
        {"assistant_set_dictation", Mode::async, {st("StoreHandle", "pool"), st("VoiceRuntime", "runtime"), ar("enabled", "flag")}},
        {"assistant_set_web_search", Mode::async, {st("StoreHandle", "pool"), st("WebSearchSwitch", "search"), ar("enabled", "flag")}},
        {"assistant_set_memory", Mode::async, {st("StoreHandle", "pool"), st("MemoryStore", "memories"), st("AssistantService", "service"), ar("enabled", "flag")}},
        {"assistant_set_voice", Mode::async, {st("StoreHandle", "pool"), st("AssistantService", "service"), ar("voice", "text")}},
        {"assistant_test", Mode::async, {st("AssistantService", "service")}},
        {"assistant_stop", Mode::sync, {st("AssistantService", "service")}},
        {"get_assistant_state", Mode::sync, {st("AssistantStateCell", "state")}},
        {"gemini_check_key", Mode::async, {st("SecretStore", "store")}},
        {"memory_list", Mode::async, {st("MemoryStore", "memories")}},
        {"memory_update", Mode::async, {st("MemoryStore", "memories"), st("AssistantService", "service"), ar("id", "i64"), ar("text", "text")}},
        {"memory_remove", Mode::async, {st("MemoryStore", "memories"), st("AssistantService", "service"), ar("id", "i64")}},
        {"memory_clear", Mode::async, {st("MemoryStore", "memories"), st("AssistantService", "service")}},
        // launcher
        {"launcher_view", Mode::async, {st("StoreHandle", "pool"), st("Launcher", "launcher"), ar("query", "text")}},
        {"launcher_launch", Mode::async, {st("StoreHandle", "pool"), st("Launcher", "launcher"), ar("id", "text")}},
        {"launcher_star", Mode::async, {st("StoreHandle", "pool"), st("Launcher", "launcher"), ar("id", "text"), ar("starred", "flag")}},
        {"launcher_icons", Mode::async, {st("Launcher", "launcher"), ar("ids", "list of text")}},
        {"launcher_refresh", Mode::async, {st("Launcher", "launcher")}},
        // to-dos and scheduled tasks
        {"todos_list", Mode::async, {st("StoreHandle", "pool")}},
        {"todos_add", Mode::async, {st("StoreHandle", "pool"), ar("title", "text")}},
        {"todos_set_done", Mode::async, {st("StoreHandle", "pool"), ar("id", "i64"), ar("done", "flag")}},
        {"todos_remove", Mode::async, {st("StoreHandle", "pool"), ar("id", "i64")}},
        {"tasks_list", Mode::async, {st("StoreHandle", "pool")}},
        {"tasks_add", Mode::async, {st("StoreHandle", "pool"), ar("input", "NewTask")}},
        {"tasks_remove", Mode::async, {st("StoreHandle", "pool"), ar("id", "i64")}},
        {"tasks_set_enabled", Mode::async, {st("StoreHandle", "pool"), ar("id", "i64"), ar("enabled", "flag")}},
        {"tasks_next", Mode::async, {st("StoreHandle", "pool")}},
        {"tasks_runs", Mode::async, {st("StoreHandle", "pool"), ar("limit", "i64")}},
        // system controls and status
        {"controls_state", Mode::async, {st("Controls", "controls")}},
        {"volume_set", Mode::async, {st("AudioEndpoint", "audio"), ar("volume", "f32")}},
        {"mute_set", Mode::async, {st("AudioEndpoint", "audio"), ar("muted", "flag")}},
        {"dark_set", Mode::async, {st("ThemeControl", "theme"), ar("dark", "flag")}},
        {"radio_set", Mode::async, {st("RadioControl", "radio"), ar("name", "RadioName"), ar("on", "flag")}},
        {"airplane_set", Mode::async, {st("Controls", "controls"), ar("on", "flag")}},
        {"energy_state", Mode::async, {st("Controls", "controls")}},
        {"energy_saver_set", Mode::async, {st("Controls", "controls"), ar("on", "flag")}},
        {"energy_set_plan", Mode::async, {st("Controls", "controls"), ar("id", "text")}},
        {"display_set_mode", Mode::async, {st("Controls", "controls"), ar("mode", "ProjectMode")}},
        {"audio_outputs", Mode::async, {st("Controls", "controls")}},
        {"audio_output_set", Mode::async, {st("Controls", "controls"), ar("id", "text")}},
        {"mixer_list", Mode::async, {st("Controls", "controls")}},
        {"mixer_set_volume", Mode::async, {st("Controls", "controls"), ar("id", "text"), ar("volume", "f32")}},
        {"mixer_set_mute", Mode::async, {st("Controls", "controls"), ar("id", "text"), ar("muted", "flag")}},
        {"wifi_scan", Mode::async, {st("Controls", "controls")}},
        {"wifi_connect", Mode::async, {st("Controls", "controls"), ar("ssid", "text"), ar("password", "optional text")}},
        {"wifi_disconnect", Mode::async, {st("Controls", "controls")}},
        {"bluetooth_devices", Mode::async, {st("Controls", "controls"), ar("discover", "flag")}},
        {"bluetooth_pair", Mode::async, {st("Controls", "controls"), ar("id", "text")}},
        {"bluetooth_unpair", Mode::async, {st("Controls", "controls"), ar("id", "text")}},
        {"media_state", Mode::async, {st("MediaControl", "media")}},
        {"media_command", Mode::async, {st("MediaControl", "media"), ar("command", "text")}},
        {"open_settings", Mode::async, {st("ShellOpener", "opener"), ar("page", "SettingsPage")}},
        {"power_request", Mode::async, {st("PowerGate", "gate"), ar("action", "PowerAction")}},
        {"power_confirm", Mode::async, {st("PowerGate", "gate"), ar("token", "text"), ar("action", "PowerAction")}},
        {"power_cancel", Mode::sync, {st("PowerGate", "gate"), ar("token", "text")}},
        {"get_stats", Mode::async, {st("StatsCollector", "collector")}},
        {"speed_run", Mode::async, {st("StoreHandle", "pool")}},
        {"speed_last", Mode::async, {st("StoreHandle", "pool")}},
        {"get_weather", Mode::async, {st("StoreHandle", "pool"), st("WeatherService", "service")}},
        {"wallpaper_list", Mode::async, {st("WallpaperService", "service"), ar("source", "Source")}},
        {"wallpaper_thumb", Mode::async, {st("WallpaperService", "service"), ar("id", "text")}},
        {"wallpaper_apply", Mode::async, {st("WallpaperService", "service"), ar("id", "text")}},
        // screen region
        {"region_start", Mode::sync, {st("RegionService", "service")}},
        {"region_cancel", Mode::sync, {st("RegionService", "service")}},
        {"region_status", Mode::sync, {st("RegionService", "service")}},
        {"region_preview", Mode::sync, {st("RegionService", "service"), ar("id", "u64")}},
    };
}

std::string describe(ParamKind kind, std::string_view name, std::string_view type) {
    const char* k = kind == ParamKind::state ? "state" : kind == ParamKind::app ? "app" : kind == ParamKind::argument ? "arg" : "runtime";
    return std::string(k) + " " + std::string(name) + ":" + std::string(type);
}

}  // namespace

const std::vector<CatalogueEntry>& command_catalogue() {
    static const std::vector<CatalogueEntry> catalogue = build_catalogue();
    return catalogue;
}

const CatalogueEntry* find_catalogue_entry(std::string_view name) {
    for (const auto& entry : command_catalogue())
        if (entry.name == name) return &entry;
    return nullptr;
}

std::string catalogue_mismatch(const CommandDecl& decl) {
    const auto* entry = find_catalogue_entry(decl.name);
    if (!entry) return decl.name + " is not a command of the catalogue";
    if (entry->mode != decl.mode) return decl.name + " has the wrong mode";
    std::vector<const ParamDecl*> declared;
    for (const auto& p : decl.params)
        if (p.kind != ParamKind::runtime && p.kind != ParamKind::internal) declared.push_back(&p);
    std::string problems;
    const auto count = std::max(declared.size(), entry->params.size());
    for (std::size_t i = 0; i < count; ++i) {
        std::string want = i < entry->params.size()
                               ? describe(entry->params[i].kind, entry->params[i].name, entry->params[i].type)
                               : "nothing";
        std::string got = "nothing";
        if (i < declared.size()) {
            const auto& d = *declared[i];
            // Which type stands for the application handle is the shell's choice.
            got = describe(d.kind, d.name, d.kind == ParamKind::app ? "" : d.type);
        }
        if (want != got) problems += " parameter " + std::to_string(i + 1) + ": expected " + want + ", declared " + got + ";";
    }
    return problems.empty() ? "" : decl.name + ":" + problems;
}

}  // namespace brimvale::app
