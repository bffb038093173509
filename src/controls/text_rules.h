#pragma once
// Checks the controls make on names and identifiers.
#include <string_view>

namespace brimvale::controls {

// Empty or only Unicode white space.
bool is_blank(std::string_view text);
// A character below U+0020 or from U+007F to U+009F.
bool has_control_char(std::string_view text);

}  // namespace brimvale::controls
