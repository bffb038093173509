// The opened text of a stored history item, and the list item built from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clipboard/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brimvale::clipboard;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto meta = parse_meta(text);
    if (!meta) return 0;
    (void)meta_to_json(*meta);
    if (meta->text) (void)clip_record_to_json(text_clip_record(1, 2, false, *meta->text));
    if (meta->files) (void)clip_record_to_json(files_clip_record(1, 2, true, *meta->files));
    if (meta->image) (void)clip_record_to_json(image_clip_record(1, 2, false, *meta->image));
    return 0;
}
