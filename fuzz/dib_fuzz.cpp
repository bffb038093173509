// A device-independent bitmap as another application may place it on the clipboard.
#include <cstddef>
#include <cstdint>
#include <span>

#include "clipboard/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto png = brimvale::clipboard::dib_to_png(std::span<const std::uint8_t>(data, size));
    if (png) (void)brimvale::clipboard::probe_picture(*png);
    return 0;
}
