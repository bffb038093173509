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

// The session's keymap, and which of its layouts is in use where the desktop says.
struct SessionKeymap {
    std::string text;
    std::optional<std::uint32_t> layout;
};

// The layout in use as KDE's compositor tells it (org.kde.keyboard, numbered as its keymap numbers
// them), within a bounded call; nothing elsewhere. A client without the focus is not told the
// layout through Wayland.
std::optional<std::uint32_t> read_kde_layout_in_use();

// The layout in use as GNOME Shell keeps it (the first of the input sources' most recently used
// list that is still a source; GNOME Shell types through a keymap of those layouts in their order),
// where every source is a plain XKB layout, at most four, as many as `layouts`; nothing elsewhere.
std::optional<std::uint32_t> read_gnome_layout_in_use(std::uint32_t layouts);

// How many layouts the XKB keymap `text` has; 0 when it does not compile.
std::uint32_t keymap_layout_count(std::string_view text);

// What the XKB keymap `text` types: the keysyms on some level of a key of the layout in use, where
// `layout` names one of its layouts; else, with one layout, that one's; else only those every
// layout has, since a compositor types a keysym only through the layout in use. Nothing when the
// text does not compile.
struct KeymapKeysyms {
    std::set<std::uint32_t> typable;
    // Keysyms some layout has but not all, where it is not known which is in use: whether they
    // type is not known.
    std::set<std::uint32_t> unsure;
};
std::optional<KeymapKeysyms> keysyms_of_keymap(std::string_view text, std::optional<std::uint32_t> layout = std::nullopt);

}  // namespace brimvale::platform
