#pragma once
// Which spare key codes each typing connection on a display has bound, kept in a property of the
// root window, where a later start finds what a process that died left bound and empties it.
#include <cstdint>
#include <span>
#include <vector>

namespace brimvale::platform {

struct SpareKeyBinding {
    std::uint8_t code = 0;
    std::uint32_t keysym = 0;
    friend bool operator==(const SpareKeyBinding&, const SpareKeyBinding&) = default;
};

// One typing connection's entry. Its owner is a window that connection made, which the server
// destroys when the connection ends; the token, also set on that window, tells it from a window of
// another client that was later given the same id.
struct SpareKeyRecord {
    std::uint32_t owner = 0;
    std::uint64_t token = 0;
    bool lock_released = false;  // it turned Caps Lock / Shift Lock off for a text
    std::vector<SpareKeyBinding> bindings;
    friend bool operator==(const SpareKeyRecord&, const SpareKeyRecord&) = default;
};

// The property holds 32-bit words: owner, the token's high and low halves, flags, the number of
// bindings, then a code and a keysym for each.
inline constexpr std::size_t kSpareKeyRecordsMaxWords = 16384;

std::vector<std::uint32_t> encode_spare_key_records(const std::vector<SpareKeyRecord>& records);

// Any client may write the property: a record that does not parse is left out, and the rest are
// read on; a binding count that cannot be right ends the list there.
std::vector<SpareKeyRecord> decode_spare_key_records(std::span<const std::uint32_t> words);

}  // namespace brimvale::platform
