// A control-channel message as the harness reads it, then the reply it would send.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/harness/control_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brimvale::shell::harness;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto request = read_control_request(text);
    const auto reply = request ? control_reply(request->id, true, request->fields)
                               : control_reply(request.error().id, false, request.error().error);
    (void)brimvale::dump_compact(reply);
    return 0;
}
