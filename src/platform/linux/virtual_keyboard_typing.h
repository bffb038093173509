#pragma once
// Typing through the compositor's virtual keyboard (zwp_virtual_keyboard_v1). The keyboard carries
// a keymap of our own making that holds exactly the characters about to be typed, one key each,
// so every character (emoji included) is one key press whatever the user's layout; the user's own
// keyboard keeps its keymap, so there is nothing to restore.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/typing_steps.h"

namespace brimvale::platform {

// Key codes of a made keymap: Return, Shift, then the characters in order.
inline constexpr std::uint32_t kMadeReturnKey = 9;
inline constexpr std::uint32_t kMadeShiftKey = 10;
inline constexpr std::uint32_t kMadeFirstCharacterKey = 11;
inline constexpr std::size_t kMadeKeymapCharacters = 255 - kMadeFirstCharacterKey + 1;

// The XKB keymap text for at most kMadeKeymapCharacters characters; a character no keysym stands
// for gets no key.
std::string keymap_for_characters(std::u32string_view characters);

// Connects on first use to $WAYLAND_DISPLAY; none of it waits past a bounded round trip.
std::unique_ptr<StepTyper> make_virtual_keyboard_typer();

}  // namespace brimvale::platform
