// A PNG (or JPEG) picture from the clipboard: probing, decoding, the DIB form and the preview.
#include <cstddef>
#include <cstdint>
#include <span>

#include "clipboard/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brimvale::clipboard;
    const std::span<const std::uint8_t> bytes(data, size);
    auto size_read = probe_picture(bytes);
    // Keep each run small: the readers refuse huge pictures themselves, the fuzzer needs speed.
    if (!size_read || std::uint64_t{size_read->width} * size_read->height > 1'000'000) return 0;
    (void)decode_picture(bytes);
    (void)png_to_dib(bytes);
    (void)make_picture_jpeg(bytes, 64, 64, 80);
    return 0;
}
