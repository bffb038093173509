#pragma once
// What a keyboard layout itself defines, compiled afresh from the names of its XKB components
// (keycodes, types, compat, symbols) as the server reports them: the server's live map also holds
// whatever clients bound since, so it cannot tell a layout key from a borrowed one.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace brimvale::platform {

struct XkbComponentNames {
    std::string keycodes;
    std::string types;
    std::string compat;
    std::string symbols;
    friend bool operator==(const XkbComponentNames&, const XkbComponentNames&) = default;
};

// The key codes (8 to 255) to which the layout gives no symbol at any level of any group; none when
// the names do not compile (unknown components, or names no layout has).
std::optional<std::set<std::uint8_t>> codes_the_layout_leaves_empty(const XkbComponentNames& names);

}  // namespace brimvale::platform
