#pragma once
// Putting content on the system clipboard. Every write replaces the whole content and adds the
// program's marker format, so the listener skips the change it causes.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/clipboard.h"

namespace brimvale::clipboard {

inline constexpr std::string_view kOperationMarker = "BrimvaleClipboardOperation";
inline constexpr std::size_t kMaxWrittenTextChars = 200'000;

enum class ClipboardError { busy, failed, too_large, invalid };

std::string_view describe_clipboard_error(ClipboardError error);
std::string clipboard_error_to_string(ClipboardError error);
inline std::string to_string(ClipboardError error) { return clipboard_error_to_string(error); }

class ClipboardWriter {
public:
    virtual ~ClipboardWriter() = default;
    virtual Result<void, ClipboardError> write_text(std::string_view text) const = 0;
    // PNG bytes: placed as "PNG" unchanged and as a 32-bit bitmap.
    virtual Result<void, ClipboardError> write_image(std::span<const std::uint8_t> bytes) const = 0;
    virtual Result<void, ClipboardError> write_files(const std::vector<std::string>& paths) const = 0;
};

// The writer over a clipboard system; keeps no state of its own.
std::shared_ptr<ClipboardWriter> make_clipboard_writer(std::shared_ptr<platform::ClipboardSystem> system);

}  // namespace brimvale::clipboard
