#pragma once
// The stored payload of a history item, the kinds, and the list item the page receives, with the
// pure rules that build it: link and code detection, the one-line preview, counts and cutting.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "clipboard/history_error.h"
#include "store/protector.h"

namespace brimvale::clipboard {

using Bytes = std::vector<std::uint8_t>;

struct ImageMeta {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t bytes = 0;  // the picture's PNG bytes before protection
    friend bool operator==(const ImageMeta&, const ImageMeta&) = default;
};

struct Meta {
    std::optional<std::string> text;
    std::optional<std::vector<std::string>> files;
    std::optional<ImageMeta> image;
    friend bool operator==(const Meta&, const Meta&) = default;
};

// Compact JSON with only the filled members, in the order text, files, image.
std::string meta_to_json(const Meta& meta);
// Members in any order, null as absent, other keys skipped; a repeated member, a partial image,
// a wrong type or trailing text make it unreadable.
std::optional<Meta> parse_meta(std::string_view json);

Result<Bytes, ClipboardHistoryError> seal_clip_payload(const store::Protector& protector, const Meta& meta);
std::optional<Meta> open_clip_payload(const store::Protector& protector, std::span<const std::uint8_t> sealed);

// Opens one payload after another through a single plain-text buffer, zeroed when the opener goes.
class ClipPayloadOpener {
public:
    explicit ClipPayloadOpener(const store::Protector& protector) : m_protector(protector) {}
    ~ClipPayloadOpener();
    ClipPayloadOpener(const ClipPayloadOpener&) = delete;
    ClipPayloadOpener& operator=(const ClipPayloadOpener&) = delete;

    std::optional<Meta> open(std::span<const std::uint8_t> sealed);

private:
    const store::Protector& m_protector;
    Bytes m_plain;
};

enum class ClipKind { text, link, code, image, files };

std::string_view clip_kind_text(ClipKind kind);
std::optional<ClipKind> parse_clip_kind(std::string_view text);
void to_json(nlohmann::json& out, ClipKind kind);
void to_json(nlohmann::ordered_json& out, ClipKind kind);

struct ClipRecord {
    std::int64_t id = 0;
    std::int64_t created_utc = 0;
    bool pinned = false;
    ClipKind kind = ClipKind::text;
    std::string preview;
    std::string text;
    bool truncated = false;
    std::uint64_t chars = 0;
    std::uint64_t words = 0;
    std::uint64_t lines = 0;
    std::optional<std::uint32_t> image_width;
    std::optional<std::uint32_t> image_height;
    std::optional<std::uint64_t> image_bytes;
    std::optional<std::uint64_t> file_count;
};

// Every field, absent values as null, in declaration order.
nlohmann::ordered_json clip_record_to_json(const ClipRecord& record);
// The same record written straight as compact text: the bytes dump_compact gives for its tree.
void append_json(std::string& out, const ClipRecord& record);
void to_json(nlohmann::json& out, const ClipRecord& record);
void to_json(nlohmann::ordered_json& out, const ClipRecord& record);

struct TextCounts {
    std::uint64_t chars = 0;
    std::uint64_t words = 0;
    std::uint64_t lines = 0;
    friend bool operator==(const TextCounts&, const TextCounts&) = default;
};

TextCounts text_counts(std::string_view text);
ClipKind classify_text(std::string_view text);

// The text is taken, not copied, when it needs no cutting.
ClipRecord text_clip_record(std::int64_t id, std::int64_t created_utc, bool pinned, std::string text);
ClipRecord files_clip_record(std::int64_t id, std::int64_t created_utc, bool pinned,
                             const std::vector<std::string>& paths);
ClipRecord image_clip_record(std::int64_t id, std::int64_t created_utc, bool pinned, const ImageMeta& image);

}  // namespace brimvale::clipboard
