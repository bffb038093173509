#pragma once
// The three voice shortcuts: the push-to-talk key and two modifier chords, their ids and labels,
// as the voice runtime reads them from the settings.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brimvale::voice {

// Index order is the option order: right_ctrl, right_alt, right_shift, left_alt.
enum class TalkKey : std::uint8_t { right_ctrl = 0, right_alt = 1, right_shift = 2, left_alt = 3 };
// ctrl, alt, shift, win.
enum class ChordModifier : std::uint8_t { ctrl = 0, alt = 1, shift = 2, win = 3 };

struct ShortcutChord {
    ChordModifier first = ChordModifier::ctrl;
    ChordModifier second = ChordModifier::win;
    friend bool operator==(const ShortcutChord&, const ShortcutChord&) = default;
};

inline constexpr ShortcutChord kDefaultDictationChord{ChordModifier::ctrl, ChordModifier::win};
inline constexpr ShortcutChord kDefaultRegionChord{ChordModifier::ctrl, ChordModifier::shift};

std::string_view talk_key_id(TalkKey key);
std::string_view talk_key_label(TalkKey key);
// The Windows virtual-key code the key watcher listens for.
std::uint32_t talk_key_vk(TalkKey key);
std::string_view chord_modifier_id(ChordModifier modifier);
std::string_view chord_modifier_label(ChordModifier modifier);

// Exact, case-sensitive ids only.
std::optional<TalkKey> parse_push_to_talk_key(std::string_view text);
// One of the six chord ids exactly; the same modifiers in the other order are not a chord.
std::optional<ShortcutChord> parse_shortcut_chord(std::string_view text);
std::string format_shortcut_chord(ChordModifier first, ChordModifier second);

struct HookShortcutValues {
    TalkKey talk = TalkKey::right_ctrl;
    ShortcutChord dictation = kDefaultDictationChord;
    ShortcutChord region = kDefaultRegionChord;
    friend bool operator==(const HookShortcutValues&, const HookShortcutValues&) = default;
};

// Replaces the live shortcut configuration that the key watchers read (kept by the input layer,
// which set-up wires in here).
using StoreHookShortcuts = std::function<void(const HookShortcutValues&)>;

}  // namespace brimvale::voice
