#pragma once
// The keymap of the session's keyboard as the compositor hands it to every client
// (wl_keyboard.keymap), and the keysyms it can type. A compositor told to press a keysym its keymap
// lacks drops it without an error, so typing by keysym checks each one against this first.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace brimvale::platform {

// The keymap text from $WAYLAND_DISPLAY's first seat, within a bounded round trip; nothing without
// a compositor, a keyboard or an answer.
std::optional<std::string> read_session_keymap();

// The keysyms on some level of a key in every layout of the XKB keymap `text` (the layout in use is
// not told to a client without the focus); nothing when the text does not compile.
std::optional<std::set<std::uint32_t>> keysyms_of_keymap(std::string_view text);

}  // namespace brimvale::platform
