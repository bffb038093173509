#include "voice/shortcut_keys.h"

#include <array>

namespace brimvale::voice {

namespace {

struct KeyRow {
    std::string_view id;
    std::string_view label;
    std::uint32_t vk;
};
constexpr std::array<KeyRow, 4> kKeys{{
    {"right_ctrl", "Right Ctrl", 0xA3},
    {"right_alt", "Right Alt", 0xA5},
    {"right_shift", "Right Shift", 0xA1},
    {"left_alt", "Left Alt", 0xA4},
}};

constexpr std::array<std::string_view, 4> kModifierIds{"ctrl", "alt", "shift", "win"};
constexpr std::array<std::string_view, 4> kModifierLabels{"Ctrl", "Alt", "Shift", "Win"};

constexpr std::array<ShortcutChord, 6> kChords{{
    {ChordModifier::ctrl, ChordModifier::win},
    {ChordModifier::ctrl, ChordModifier::shift},
    {ChordModifier::ctrl, ChordModifier::alt},
    {ChordModifier::alt, ChordModifier::shift},
    {ChordModifier::alt, ChordModifier::win},
    {ChordModifier::shift, ChordModifier::win},
}};

}  // namespace

std::string_view talk_key_id(TalkKey key) { return kKeys[static_cast<std::size_t>(key)].id; }
std::string_view talk_key_label(TalkKey key) { return kKeys[static_cast<std::size_t>(key)].label; }
std::uint32_t talk_key_vk(TalkKey key) { return kKeys[static_cast<std::size_t>(key)].vk; }
std::string_view chord_modifier_id(ChordModifier m) { return kModifierIds[static_cast<std::size_t>(m)]; }
std::string_view chord_modifier_label(ChordModifier m) { return kModifierLabels[static_cast<std::size_t>(m)]; }

std::optional<TalkKey> parse_push_to_talk_key(std::string_view text) {
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        if (kKeys[i].id == text) return static_cast<TalkKey>(i);
    return std::nullopt;
}

std::string format_shortcut_chord(ChordModifier first, ChordModifier second) {
    return std::string(chord_modifier_id(first)) + "+" + std::string(chord_modifier_id(second));
}

std::optional<ShortcutChord> parse_shortcut_chord(std::string_view text) {
    for (const auto& chord : kChords)
        if (format_shortcut_chord(chord.first, chord.second) == text) return chord;
    return std::nullopt;
}

}  // namespace brimvale::voice
