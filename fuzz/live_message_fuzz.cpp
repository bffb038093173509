// The reader of the Live service's messages: any text gives events or a reading error, never a
// crash; events are compared with themselves as the session's set-up wait does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "assistant/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = brimvale::assistant::parse_server_message(text);
    if (parsed && !parsed->empty()) (void)brimvale::assistant::events_contain(*parsed, parsed->front());
    (void)brimvale::assistant::live_message_text(true, text);
    (void)brimvale::assistant::pcm_rate_from_mime(text);
    return 0;
}
