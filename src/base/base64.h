#pragma once
// Standard base64 (RFC 4648 alphabet, with padding).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brimvale {

std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::string base64_encode(std::string_view bytes) {
    return base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Canonical form only: length a multiple of 4, "=" only as the last one or two characters, unused
// bits of the last group zero, no white space or other characters. Empty text gives no bytes.
Result<std::vector<std::uint8_t>, std::string> base64_decode_strict(std::string_view text);

}  // namespace brimvale
