#include "input/shortcut_keys.h"

namespace brimvale::input {

namespace {
std::string chord_label(const ShortcutChord& chord) {
    std::string label(chord_modifiers.at(chord.first).label);
    label += " + ";
    label += chord_modifiers.at(chord.second).label;
    return label;
}
}  // namespace

std::optional<std::uint8_t> parse_push_to_talk_key(std::string_view text) {
    for (std::size_t i = 0; i < talk_keys.size(); ++i)
        if (talk_keys[i].id == text) return static_cast<std::uint8_t>(i);
    return std::nullopt;
}

std::optional<ShortcutChord> parse_shortcut_chord(std::string_view text) {
    for (const auto& chord : shortcut_chords)
        if (format_shortcut_chord(chord.first, chord.second) == text) return chord;
    return std::nullopt;
}

std::string format_shortcut_chord(std::uint8_t first, std::uint8_t second) {
    std::string id(chord_modifiers.at(first).id);
    id += '+';
    id += chord_modifiers.at(second).id;
    return id;
}

std::vector<ShortcutChoice> collect_key_choices(const std::vector<std::uint8_t>& keys) {
    std::vector<ShortcutChoice> choices;
    choices.reserve(keys.size());
    for (auto index : keys) {
        const auto& key = talk_keys.at(index);
        choices.push_back({std::string(key.id), std::string(key.label)});
    }
    return choices;
}

std::vector<ShortcutChoice> collect_chord_choices(const std::vector<ShortcutChord>& chords) {
    std::vector<ShortcutChoice> choices;
    choices.reserve(chords.size());
    for (const auto& chord : chords) choices.push_back({format_shortcut_chord(chord.first, chord.second), chord_label(chord)});
    return choices;
}

}  // namespace brimvale::input
