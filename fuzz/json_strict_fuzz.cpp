// The strict JSON reader, and writing back what it accepted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = brimvale::parse_json_strict(text);
    if (parsed) (void)brimvale::dump_compact(*parsed);
    return 0;
}
