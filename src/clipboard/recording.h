#pragma once
// Turning one clipboard capture into history rows: repeats re-date the existing row, new content
// is stored protected, pictures stay within the byte budget.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "clipboard/history.h"
#include "clipboard/history_error.h"
#include "clipboard/image.h"

namespace brimvale::clipboard {

struct TextCapture {
    std::string text;  // as copied, untrimmed
};
struct ImageCapture {
    std::vector<std::uint8_t> png;
    // The stored thumbnail, when the capture was made from pixels it already had (a bitmap): the
    // recording then need not decode the PNG again.
    std::optional<std::vector<std::uint8_t>> thumbnail;
};
struct FilesCapture {
    std::vector<std::string> paths;  // in clipboard order
};
using ClipCapture = std::variant<TextCapture, ImageCapture, FilesCapture>;

// The thumbnail a recorded picture is stored with (240 × 150 at quality 72).
Result<std::vector<std::uint8_t>, ClipImageError> make_clip_thumbnail(const RgbaPicture& picture);

// Ordered: everything before `ignored` changed the history.
enum class RecordOutcome { inserted, redated, ignored };

inline constexpr std::size_t kMaxRecordedTextChars = 200'000;
inline constexpr std::int64_t kTextRepeatWindow = 100;
inline constexpr std::int64_t kFilesRepeatWindow = 30;

Result<RecordOutcome, ClipboardHistoryError> record_clip(const ClipboardHistory& history, const ClipCapture& capture,
                                                         std::int64_t now);
Result<RecordOutcome, ClipboardHistoryError> record_text_clip(const ClipboardHistory& history, const TextCapture& capture,
                                                              std::int64_t now);
Result<RecordOutcome, ClipboardHistoryError> record_files_clip(const ClipboardHistory& history,
                                                               const FilesCapture& capture, std::int64_t now);
Result<RecordOutcome, ClipboardHistoryError> record_image_clip(const ClipboardHistory& history,
                                                               const ImageCapture& capture, std::int64_t now);
// Deletes the oldest unpinned pictures while the stored total is above the budget.
Result<void, ClipboardHistoryError> enforce_image_budget(const ClipboardHistory& history);

// The SHA-256 of the captured bytes, 64 lower-case hex digits.
std::string picture_fingerprint(std::span<const std::uint8_t> bytes);

}  // namespace brimvale::clipboard
