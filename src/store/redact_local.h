#pragma once
// Every non-overlapping occurrence of `secret`, left to right, becomes "[redacted]".
#include <string>
#include <string_view>

namespace brimvale::store::detail {

inline std::string redact(std::string_view text, std::string_view secret) {
    if (secret.empty()) return std::string(text);
    std::string out;
    std::size_t from = 0;
    while (true) {
        const auto at = text.find(secret, from);
        if (at == std::string_view::npos) break;
        out.append(text.substr(from, at - from));
        out.append("[redacted]");
        from = at + secret.size();
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace brimvale::store::detail
