#pragma once
// The two shortcut commands: read the live choice, and change one shortcut.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "input/hook_shortcuts.h"
#include "input/shortcut_config.h"

namespace brimvale::input {

inline constexpr std::string_view shortcuts_changed_event = "shortcuts-changed";

inline constexpr std::string_view shortcut_not_a_choice_text = "That shortcut isn't one of the choices.";
inline constexpr std::string_view shortcut_same_keys_text = "Dictation and screen questions can't use the same keys.";
inline constexpr std::string_view shortcut_not_saved_text = "The shortcut could not be saved.";

// Where a change is kept: the settings table. Blocks until the database has answered.
class ShortcutSettingsWriter {
public:
    virtual ~ShortcutSettingsWriter() = default;
    // The text is the database's; callers show their own.
    virtual Result<void, std::string> set_value(std::string_view key, std::string_view value) = 0;
};

// What a successful change reaches beyond the live configuration.
struct ShortcutChangeSinks {
    // The voice runtime: takes the new push-to-talk key and restarts its watcher if it runs.
    std::function<void(std::uint8_t talk_key)> set_talk_key;
    // An event to every listener of the page; a failure is ignored.
    std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit;
};

Result<ShortcutConfig, std::string> shortcuts_get(const HookShortcuts& live);

// `action` is "talk", "dictation" or "region"; `choice` an option id of that action.
Result<ShortcutConfig, std::string> shortcuts_set(HookShortcuts& live, ShortcutSettingsWriter& settings,
                                                  const ShortcutChangeSinks& sinks, std::string_view action,
                                                  std::string_view choice);

}  // namespace brimvale::input
