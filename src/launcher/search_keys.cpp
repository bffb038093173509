#include "launcher/search_keys.h"

#include <functional>
#include <string>

#include "base/text.h"

namespace brimvale::launcher {

bool is_word_char(std::string_view text, std::size_t& i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
        ++i;
        return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    }
    return is_alphanumeric(next_scalar(text, i));
}

SearchKeys search_keys_of(std::string_view id, std::string_view name_key) {
    SearchKeys keys;
    for (const char c : name_key) keys.bytes |= byte_bit(static_cast<unsigned char>(c));
    bool in_word = false;
    std::size_t i = 0;
    while (i < name_key.size()) {
        const std::size_t at = i;
        const bool alnum = is_word_char(name_key, i);
        if (alnum && !in_word) {
            keys.initials |= byte_bit(static_cast<unsigned char>(name_key[at]));
            if (at < kMarkedWordStarts) keys.word_starts |= std::uint64_t{1} << at;
        }
        in_word = alnum;
    }
    keys.id_hash = std::hash<std::string_view>{}(id);
    if (!name_key.empty()) keys.first = static_cast<unsigned char>(name_key.front());
    keys.ready = true;
    return keys;
}

}  // namespace brimvale::launcher
