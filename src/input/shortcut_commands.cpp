#include "input/shortcut_commands.h"

#include <nlohmann/json.hpp>

namespace brimvale::input {

Result<ShortcutConfig, std::string> shortcuts_get(const HookShortcuts& live) {
    return build_shortcut_config(live.read());
}

Result<ShortcutConfig, std::string> shortcuts_set(HookShortcuts& live, ShortcutSettingsWriter& settings,
                                                  const ShortcutChangeSinks& sinks, std::string_view action,
                                                  std::string_view choice) {
    // One change at a time from the read to the last effect: otherwise two overlapping changes
    // could undo each other, or both pass the check below and leave the chords equal.
    auto serial = live.lock_changes();
    ShortcutSelection next = live.read();
    const std::uint8_t old_talk = next.talk;

    std::string key;
    std::string value;
    if (action == "talk") {
        auto talk = parse_push_to_talk_key(choice);
        if (!talk) return fail(std::string(shortcut_not_a_choice_text));
        next.talk = *talk;
        key = "shortcut_talk";
        value = talk_keys[*talk].id;
    } else if (action == "dictation" || action == "region") {
        auto chord = parse_shortcut_chord(choice);
        if (!chord) return fail(std::string(shortcut_not_a_choice_text));
        (action == "dictation" ? next.dictation : next.region) = *chord;
        key = action == "dictation" ? "shortcut_dictation" : "shortcut_region";
        value = format_shortcut_chord(chord->first, chord->second);
    } else {
        return fail(std::string(shortcut_not_a_choice_text));
    }

    // The talk key is never compared with the chords: left_alt with an alt chord is allowed.
    if (next.dictation == next.region) return fail(std::string(shortcut_same_keys_text));

    if (!settings.set_value(key, value)) return fail(std::string(shortcut_not_saved_text));
    live.store(next);

    if (next.talk != old_talk && sinks.set_talk_key) sinks.set_talk_key(next.talk);
    ShortcutConfig config = build_shortcut_config(next);
    if (sinks.emit) sinks.emit(shortcuts_changed_event, nlohmann::ordered_json(config));
    return config;
}

}  // namespace brimvale::input
