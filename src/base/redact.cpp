#include "base/redact.h"

namespace brimvale {

std::string redact_secret(std::string_view text, std::string_view secret) {
    if (secret.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(secret); at != std::string_view::npos; at = text.find(secret, from)) {
        out.append(text.substr(from, at - from));
        out.append("[redacted]");
        from = at + secret.size();
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace brimvale
