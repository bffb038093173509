// Commands of the shortcut choices: read the live configuration, and change one shortcut.
#include <string>

#include "app/command_modules.h"
#include "input/hook_shortcuts.h"
#include "input/shortcut_commands.h"
#include "input/store_shortcut_settings.h"
#include "store/store_handle.h"
#include "voice/voice_runtime.h"

namespace brimvale::app {

namespace {

Result<input::ShortcutConfig, std::string> shortcuts_get_command(const input::HookShortcuts& live) {
    return input::shortcuts_get(live);
}

Result<input::ShortcutConfig, std::string> shortcuts_set_command(shell::AppHandle app, const store::StoreHandle& store,
                                                                 std::shared_ptr<voice::VoiceRuntime> runtime,
                                                                 std::string action, std::string choice,
                                                                 input::HookShortcuts& live) {
    input::StoreShortcutSettings settings(store);
    input::ShortcutChangeSinks sinks{
        .set_talk_key = [runtime](std::uint8_t key) { voice::voice_runtime_set_talk_key(*runtime, key); },
        .emit = [app](std::string_view event, const nlohmann::ordered_json& payload) { app.emit(event, payload); },
    };
    return input::shortcuts_set(live, settings, sinks, action, choice);
}

}  // namespace

void register_shortcut_commands(CommandTable& table) {
    table.add(command("shortcuts_get", Mode::sync, &shortcuts_get_command,
                      internal_state<input::HookShortcuts>("shortcuts")));
    table.add(command("shortcuts_set", Mode::async, &shortcuts_set_command, app_handle(),
                      state<store::StoreHandle>("pool"), state<voice::VoiceRuntime>("runtime"),
                      arg<std::string>("action"), arg<std::string>("choice"),
                      internal_state<input::HookShortcuts>("shortcuts")));
}

}  // namespace brimvale::app
