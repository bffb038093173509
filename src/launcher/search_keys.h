#pragma once
// What a query needs to know of an app's name, worked out once when the catalogue is built (on its
// own thread), so that typing only compares bytes: which bytes the lower-cased name holds, which
// bytes start its words, and where its words start.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brimvale::launcher {

// Names longer than this have their later word starts found by walking the name.
inline constexpr std::size_t kMarkedWordStarts = 64;

struct SearchKeys {
    std::uint64_t bytes = 0;        // byte_bit of every byte of the lower-cased name
    std::uint64_t initials = 0;     // byte_bit of the first byte of every word
    std::uint64_t word_starts = 0;  // bit i: a word starts at byte i (i < kMarkedWordStarts)
    std::size_t id_hash = 0;        // std::hash of the id: most apps have no usage row to look up
    unsigned char first = 0;        // the first byte of the lower-cased name
    bool ready = false;             // false on records made without make_app_record

    bool operator==(const SearchKeys&) const = default;
};

// One bit per byte, shared by a few bytes: a name lacks a byte whose bit it lacks. The bits of
// 'a'-'z', '0'-'9' and the space stand for that byte alone.
constexpr std::uint64_t byte_bit(unsigned char b) {
    int bit;
    if (b >= 'a' && b <= 'z') bit = b - 'a';
    else if (b >= '0' && b <= '9') bit = 26 + (b - '0');
    else if (b == ' ') bit = 36;
    else if (b < 0x80) bit = 37 + b % 11;
    else bit = 48 + b % 16;
    return std::uint64_t{1} << bit;
}
constexpr bool byte_bit_is_exact(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == ' ';
}

// Whether the character at byte `i` of `text` is a letter or number; advances `i` past it.
bool is_word_char(std::string_view text, std::size_t& i);

// The keys of an app with this identifier and this lower-cased name.
SearchKeys search_keys_of(std::string_view id, std::string_view name_key);

}  // namespace brimvale::launcher
