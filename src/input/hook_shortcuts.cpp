#include "input/hook_shortcuts.h"

namespace brimvale::input {

ShortcutSelection shortcut_selection_from_settings(std::optional<std::string_view> talk,
                                                   std::optional<std::string_view> dictation,
                                                   std::optional<std::string_view> region) {
    ShortcutSelection selection;
    if (talk)
        if (auto key = parse_push_to_talk_key(*talk)) selection.talk = *key;
    if (dictation)
        if (auto chord = parse_shortcut_chord(*dictation)) selection.dictation = *chord;
    if (region)
        if (auto chord = parse_shortcut_chord(*region)) selection.region = *chord;
    if (selection.dictation == selection.region) {
        selection.dictation = default_dictation_chord;
        selection.region = default_region_chord;
    }
    return selection;
}

platform::ShortcutKeys shortcut_keys_of(const ShortcutSelection& selection) {
    platform::ShortcutKeys keys;
    keys.talk_vk = talk_keys[selection.talk < talk_keys.size() ? selection.talk : default_talk_key].vk;
    auto key_of = [&](std::uint8_t modifier) {
        const auto& m = chord_modifiers[modifier < chord_modifiers.size() ? modifier : 0];
        return m.left_vk == keys.talk_vk ? m.right_vk : m.left_vk;
    };
    keys.dictation_vks = {key_of(selection.dictation.first), key_of(selection.dictation.second)};
    keys.region_vks = {key_of(selection.region.first), key_of(selection.region.second)};
    return keys;
}

}  // namespace brimvale::input
