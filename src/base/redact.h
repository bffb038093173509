#pragma once
#include <string>
#include <string_view>

namespace brimvale {

// Copy of `text` with every non-overlapping occurrence of `secret`, found left to right, replaced
// by "[redacted]". An empty secret gives a plain copy.
std::string redact_secret(std::string_view text, std::string_view secret);

}  // namespace brimvale
