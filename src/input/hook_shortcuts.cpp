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

}  // namespace brimvale::input
