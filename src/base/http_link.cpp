#include "base/http_link.h"

#include "base/text.h"

namespace brimvale {
namespace {

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_http_link(std::string_view text) {
    std::size_t prefix = 0;
    if (starts_with_ascii_nocase(text, "https://")) prefix = 8;
    else if (starts_with_ascii_nocase(text, "http://")) prefix = 7;
    else return false;
    if (text.size() <= prefix || !is_ascii_alnum(text[prefix])) return false;
    for (char32_t c : utf8_to_utf32(text)) {
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || is_white_space(c)) return false;
    }
    return true;
}

}  // namespace brimvale
