#include "input/shortcut_keys.h"

#include <gtest/gtest.h>

namespace brimvale::input {
namespace {

TEST(ShortcutIds, ParseExactlyAndFormat) {
    EXPECT_EQ(parse_push_to_talk_key("right_alt"), std::optional<std::uint8_t>(1));
    for (const char* bad : {"Right Alt", "RIGHT_ALT", " right_alt", ""}) EXPECT_FALSE(parse_push_to_talk_key(bad)) << bad;
    for (const char* id : {"ctrl+win", "ctrl+shift", "ctrl+alt", "alt+shift", "alt+win", "shift+win"}) {
        auto chord = parse_shortcut_chord(id);
        ASSERT_TRUE(chord) << id;
        EXPECT_EQ(format_shortcut_chord(chord->first, chord->second), id);
    }
    for (const char* bad : {"win+ctrl", "Ctrl+Win", "ctrl + win", "ctrl+ctrl", "ctrl"}) EXPECT_FALSE(parse_shortcut_chord(bad)) << bad;
}

}  // namespace
}  // namespace brimvale::input
