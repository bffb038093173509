#pragma once
// Unicode text helpers on UTF-8 strings.
//
// Invalid UTF-8: every function here reads its input as if each maximal ill-formed subsequence
// (the Unicode "maximal subpart" practice) were one U+FFFD. Functions that return text return it
// in that repaired form, so their output is always valid UTF-8. Lone surrogates in UTF-16 input
// likewise become U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// Unicode White_Space property (U+0009..U+000D, U+0020, U+0085, U+00A0, U+3000, ...).
bool is_white_space(char32_t c);
// Letters (the Alphabetic property) and numbers (general categories Nd, Nl, No).
bool is_alphanumeric(char32_t c);

// The one UTF-8 walker. Decodes the scalar at `i` and advances past it; an ill-formed sequence
// yields U+FFFD and advances past its maximal subpart (at least one byte). `i` < size.
char32_t next_scalar(std::string_view text, std::size_t& i);

// Calls `f(scalar, start, end)` for each scalar in place (byte offsets of its sequence) until `f`
// answers false. Makes no copy of the text.
template <class F>
void for_each_scalar(std::string_view text, F&& f) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t c = next_scalar(text, i);
        if (!f(c, start, i)) return;
    }
}

// Whether `text` is well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool is_valid_utf8(std::string_view text);
// Byte offset of the first ill-formed sequence, or std::string_view::npos when there is none.
std::size_t invalid_utf8_at(std::string_view text);
// The repaired copy of `text` (see the rule above).
std::string to_valid_utf8(std::string_view text);

// Removes every White_Space character at both ends.
std::string trim_white_space(std::string_view text);
// Non-empty runs of non-White_Space characters, in order.
std::vector<std::string> split_white_space(std::string_view text);

// Full Unicode case mapping in the root locale (may change the length: "İ" lowers to "i̇").
std::string to_lower_full(std::string_view text);
std::string to_upper_full(std::string_view text);

// Number of Unicode scalar values.
std::size_t scalar_count(std::string_view text);
// The first `n` scalar values; never splits a UTF-8 sequence.
std::string cut_scalars(std::string_view text, std::size_t n);

std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);
std::u32string utf8_to_utf32(std::string_view text);
// Appends one scalar value; surrogates and values past U+10FFFF append U+FFFD.
void append_utf8(std::string& out, char32_t c);

// The text in double quotes, for a log line: quote and backslash escaped, \n \r \t as such and
// every other control character as \u{hex}, so one value never splits or closes a line.
std::string quoted_escaped(std::string_view text);

}  // namespace brimvale
