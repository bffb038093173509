#include "clipboard/writer.h"

#include <utility>

#include "base/text.h"
#include "clipboard/clipboard_access.h"
#include "clipboard/image.h"

namespace brimvale::clipboard {

namespace {

using platform::ClipFormat;

struct Placement {
    ClipFormat format;  // 0: registered by `name` at write time
    std::string_view name;
    std::vector<std::uint8_t> bytes;
};

class SystemClipboardWriter final : public ClipboardWriter {
public:
    explicit SystemClipboardWriter(std::shared_ptr<platform::ClipboardSystem> system) : m_system(std::move(system)) {}

    Result<void, ClipboardError> write_text(std::string_view text) const override {
        if (scalar_count(text) > kMaxWrittenTextChars) return fail(ClipboardError::too_large);
        std::vector<std::uint8_t> block;
        for (char16_t u : utf8_to_utf16(text)) {
            block.push_back(static_cast<std::uint8_t>(u & 0xFF));
            block.push_back(static_cast<std::uint8_t>(u >> 8));
        }
        block.push_back(0);
        block.push_back(0);
        std::vector<Placement> formats;
        formats.push_back({platform::kFormatUnicodeText, {}, std::move(block)});
        return write(std::move(formats));
    }

    Result<void, ClipboardError> write_image(std::span<const std::uint8_t> bytes) const override {
        if (!probe_picture(bytes)) return fail(ClipboardError::invalid);
        auto dib = png_to_dib(bytes);
        if (!dib) return fail(ClipboardError::invalid);
        std::vector<Placement> formats;
        formats.push_back({0, "PNG", {bytes.begin(), bytes.end()}});
        formats.push_back({platform::kFormatDib, {}, std::move(*dib)});
        return write(std::move(formats));
    }

    Result<void, ClipboardError> write_files(const std::vector<std::string>& paths) const override {
        if (paths.empty() || paths.size() > kMaxDropPaths) return fail(ClipboardError::invalid);
        std::vector<Placement> formats;
        formats.push_back({platform::kFormatHdrop, {}, build_drop_list(paths)});
        return write(std::move(formats));
    }

private:
    Result<void, ClipboardError> write(std::vector<Placement> formats) const {
        auto& system = *m_system;
        if (!open_clipboard_with_retry(system, 0)) return fail(ClipboardError::busy);
        ClipboardGuard guard(system);
        if (!system.empty()) return fail(ClipboardError::failed);
        for (auto& placement : formats) {
            const ClipFormat format = placement.format ? placement.format : system.register_format(placement.name);
            if (format == 0 || !system.set_data(format, placement.bytes)) return fail(ClipboardError::failed);
        }
        if (const ClipFormat marker = system.register_format(kOperationMarker); marker != 0) {
            static constexpr std::uint8_t kOne[4] = {1, 0, 0, 0};
            system.set_data(marker, kOne);  // a missing marker only means the change is recorded
        }
        if (!guard.close()) return fail(ClipboardError::failed);
        return {};
    }

    std::shared_ptr<platform::ClipboardSystem> m_system;
};

}  // namespace

std::string_view describe_clipboard_error(ClipboardError error) {
    switch (error) {
        case ClipboardError::busy: return "the clipboard is busy";
        case ClipboardError::failed: return "the clipboard operation failed";
        case ClipboardError::too_large: return "the content is too large";
        case ClipboardError::invalid: return "the content is not valid";
    }
    return "the clipboard operation failed";
}

std::string clipboard_error_to_string(ClipboardError error) { return std::string(describe_clipboard_error(error)); }

std::shared_ptr<ClipboardWriter> make_clipboard_writer(std::shared_ptr<platform::ClipboardSystem> system) {
    return std::make_shared<SystemClipboardWriter>(std::move(system));
}

}  // namespace brimvale::clipboard
