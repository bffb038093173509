#pragma once
#include <string_view>

namespace brimvale {

// True for a text that starts (ASCII case ignored) with "http://" or "https://", followed by an
// ASCII letter or digit, and holds no Unicode white space and no control character (U+0000..U+001F,
// U+007F..U+009F) anywhere. Invalid UTF-8 is read as U+FFFD, which is neither.
bool is_http_link(std::string_view text);

}  // namespace brimvale
