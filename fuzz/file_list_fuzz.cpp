// A dropped-files list as another application may place it on the clipboard.
#include <cstddef>
#include <cstdint>
#include <span>

#include "clipboard/clipboard_access.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto paths = brimvale::clipboard::parse_drop_list(std::span<const std::uint8_t>(data, size));
    if (!paths.empty()) (void)brimvale::clipboard::build_drop_list(paths);
    return 0;
}
