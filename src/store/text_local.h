#pragma once
// Unicode helpers this module needs (White_Space trim and split, scalar counts, alphanumerics).
// Inputs are UTF-8; ill-formed bytes count as one replacement character each.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::store::detail {

std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view text);
bool is_white_space(char32_t c);
bool is_alphanumeric(char32_t c);
bool is_valid_utf8(std::string_view text);
std::string trim_white_space(std::string_view text);
std::vector<std::string> split_white_space(std::string_view text);
std::size_t scalar_count(std::string_view text);

}  // namespace brimvale::store::detail
