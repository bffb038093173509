// The opened text of a stored snippet.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/snippet_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto payload = brimvale::store::parse_snippet_payload(text);
    if (payload) (void)brimvale::store::serialize_snippet_payload(payload->name, payload->body);
    return 0;
}
