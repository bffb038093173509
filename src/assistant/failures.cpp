#include "assistant/failures.h"

#include <string>

#include "base/text.h"

namespace brimvale::assistant {

bool is_quota_error(std::string_view text) {
    const std::string lower = to_lower_full(text);
    for (std::string_view needle :
         {"quota", "resource_exhausted", "resource exhausted", "rate limit", "too many requests", "429"}) {
        if (lower.find(needle) != std::string::npos) return true;
    }
    return false;
}

}  // namespace brimvale::assistant
