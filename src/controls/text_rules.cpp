#include "controls/text_rules.h"

#include "base/text.h"

namespace brimvale::controls {

bool is_blank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (!is_white_space(next_scalar(text, i))) return false;
    return true;
}

bool has_control_char(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_scalar(text, i);
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
    }
    return false;
}

}  // namespace brimvale::controls
