#pragma once
// The vocabulary of the three voice shortcuts: the push-to-talk keys and the two-modifier chords.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::input {

struct TalkKey {
    std::string_view id;
    std::string_view label;
    std::uint32_t vk;
};

// In option order; a talk key is its index here.
inline constexpr std::array<TalkKey, 4> talk_keys{{
    {"right_ctrl", "Right Ctrl", 0xA3},
    {"right_alt", "Right Alt", 0xA5},
    {"right_shift", "Right Shift", 0xA1},
    {"left_alt", "Left Alt", 0xA4},
}};

struct ChordModifier {
    std::string_view id;
    std::string_view label;
    std::uint32_t left_vk;
    std::uint32_t right_vk;
};

// A modifier is its index here; either of its keys counts as held.
inline constexpr std::array<ChordModifier, 4> chord_modifiers{{
    {"ctrl", "Ctrl", 0xA2, 0xA3},
    {"alt", "Alt", 0xA4, 0xA5},
    {"shift", "Shift", 0xA0, 0xA1},
    {"win", "Win", 0x5B, 0x5C},
}};

// An ordered pair of two different modifier indices.
struct ShortcutChord {
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    bool operator==(const ShortcutChord&) const = default;
};

// The only chords there are, in option order.
inline constexpr std::array<ShortcutChord, 6> shortcut_chords{{
    {0, 3}, {0, 2}, {0, 1}, {1, 2}, {1, 3}, {2, 3},
}};

inline constexpr std::uint8_t default_talk_key = 0;                   // right_ctrl
inline constexpr ShortcutChord default_dictation_chord{0, 3};         // ctrl+win
inline constexpr ShortcutChord default_region_chord{0, 2};            // ctrl+shift

struct ShortcutChoice {
    std::string id;
    std::string label;
    bool operator==(const ShortcutChoice&) const = default;
};

// Exact, case-sensitive: the text must be one of the ids as written.
std::optional<std::uint8_t> parse_push_to_talk_key(std::string_view text);
std::optional<ShortcutChord> parse_shortcut_chord(std::string_view text);
std::string format_shortcut_chord(std::uint8_t first, std::uint8_t second);

std::vector<ShortcutChoice> collect_key_choices(const std::vector<std::uint8_t>& keys);
std::vector<ShortcutChoice> collect_chord_choices(const std::vector<ShortcutChord>& chords);

}  // namespace brimvale::input
