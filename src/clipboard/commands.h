#pragma once
// The page's clipboard commands as plain typed bodies: listing, status and settings, the single
// item commands, and copying an item back.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/runtime.h"
#include "clipboard/history.h"
#include "clipboard/payload.h"
#include "clipboard/writer.h"

namespace brimvale::clipboard {

inline constexpr std::size_t kMaxQueryChars = 200;
inline constexpr std::int64_t kListLimit = 600;

struct ClipboardStatus {
    bool enabled = true;
    std::int64_t retention_days = 30;
    std::int64_t count = 0;
    std::int64_t image_bytes = 0;
};
nlohmann::ordered_json clipboard_status_to_json(const ClipboardStatus& status);
void to_json(nlohmann::ordered_json& out, const ClipboardStatus& status);

Result<std::vector<ClipRecord>, std::string> clipboard_list(const ClipboardHistory& history, const std::string& query,
                                                           std::optional<ClipKind> kind);
// A database failure answers with the database layer's own text.
Result<ClipboardStatus, std::string> clipboard_status(const ClipboardHistory& history);
Result<void, std::string> clipboard_set_enabled(const ClipboardHistory& history, bool enabled);
Result<void, ClipboardHistoryError> clipboard_set_retention(const ClipboardHistory& history, std::int64_t days);

// A JPEG data URL: "data:image/jpeg;base64,…".
Result<std::string, ClipboardHistoryError> clipboard_thumb(const ClipboardHistory& history, std::int64_t id);
Result<std::string, ClipboardHistoryError> clipboard_preview(const ClipboardHistory& history, std::int64_t id);
Result<bool, ClipboardHistoryError> clipboard_pin(const ClipboardHistory& history, std::int64_t id, bool pinned);
Result<bool, ClipboardHistoryError> clipboard_delete(const ClipboardHistory& history, std::int64_t id);
Result<std::uint64_t, ClipboardHistoryError> clipboard_clear(const ClipboardHistory& history, bool include_pinned);

// What copying back hands to the writer.
struct CopyText {
    std::string text;
};
struct CopyPicture {
    std::vector<std::uint8_t> bytes;
};
struct CopyFiles {
    std::vector<std::string> paths;
};
using CopyContent = std::variant<CopyText, CopyPicture, CopyFiles>;

Result<CopyContent, ClipboardHistoryError> copy_source(const ClipboardHistory& history, std::int64_t id);
// Blocking: files that no longer exist are left out, none left is "those files no longer exist".
Result<void, std::string> write_copy_content(const ClipboardWriter& writer, const CopyContent& content);
// Writes on the runtime's blocking pool, then moves the item to the top of its group.
Result<void, std::string> clipboard_copy(Runtime& runtime, const ClipboardHistory& history,
                                         const std::shared_ptr<ClipboardWriter>& writer, std::int64_t id);

}  // namespace brimvale::clipboard
