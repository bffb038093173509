#include "clipboard/payload.h"

#include <array>
#include <limits>

#include "base/hash.h"
#include "base/json.h"
#include "base/text.h"

namespace brimvale::clipboard {

namespace {

constexpr std::size_t kPreviewChars = 160;
constexpr std::size_t kDetailChars = 6000;

template <class J>
J meta_json(const Meta& meta) {
    J out = J::object();
    if (meta.text) out["text"] = *meta.text;
    if (meta.files) out["files"] = *meta.files;
    if (meta.image) {
        J image = J::object();
        image["width"] = meta.image->width;
        image["height"] = meta.image->height;
        image["bytes"] = meta.image->bytes;
        out["image"] = std::move(image);
    }
    return out;
}

template <class T>
std::optional<T> read_unsigned(const Json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > std::numeric_limits<T>::max()) return std::nullopt;
        return static_cast<T>(v);
    }
    const auto v = value.get<std::int64_t>();
    if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(v);
}

template <class J>
J record_json(const ClipRecord& r) {
    auto opt = [](const auto& v) { return v ? J(*v) : J(nullptr); };
    J out = J::object();
    out["id"] = r.id;
    out["created_utc"] = r.created_utc;
    out["pinned"] = r.pinned;
    out["kind"] = std::string(clip_kind_text(r.kind));
    out["preview"] = r.preview;
    out["text"] = r.text;
    out["truncated"] = r.truncated;
    out["chars"] = r.chars;
    out["words"] = r.words;
    out["lines"] = r.lines;
    out["image_width"] = opt(r.image_width);
    out["image_height"] = opt(r.image_height);
    out["image_bytes"] = opt(r.image_bytes);
    out["file_count"] = opt(r.file_count);
    return out;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool has_white_space(std::string_view text) {
    for (char32_t c : utf8_to_utf32(text)) {
        if (is_white_space(c)) return true;
    }
    return false;
}

std::string collapse_white_space(std::string_view text) {
    std::string out;
    for (const auto& piece : split_white_space(text)) {
        if (!out.empty()) out += ' ';
        out += piece;
    }
    return out;
}

std::string file_name_of(std::string_view path) {
    std::string_view last;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '\\' || path[i] == '/') {
            if (i > start) last = path.substr(start, i - start);
            start = i + 1;
        }
    }
    return std::string(last.empty() ? path : last);
}

}  // namespace

std::string meta_to_json(const Meta& meta) { return dump_compact(meta_json<OrderedJson>(meta)); }

std::optional<Meta> parse_meta(std::string_view json) {
    auto parsed = parse_json_strict(json);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    Meta meta;
    for (const auto& [key, value] : parsed->items()) {
        if (value.is_null()) continue;
        if (key == "text") {
            if (!value.is_string()) return std::nullopt;
            meta.text = value.get<std::string>();
        } else if (key == "files") {
            if (!value.is_array()) return std::nullopt;
            std::vector<std::string> files;
            for (const auto& item : value) {
                if (!item.is_string()) return std::nullopt;
                files.push_back(item.get<std::string>());
            }
            meta.files = std::move(files);
        } else if (key == "image") {
            if (!value.is_object() || !value.contains("width") || !value.contains("height") || !value.contains("bytes"))
                return std::nullopt;
            auto width = read_unsigned<std::uint32_t>(value["width"]);
            auto height = read_unsigned<std::uint32_t>(value["height"]);
            auto bytes = read_unsigned<std::uint64_t>(value["bytes"]);
            if (!width || !height || !bytes) return std::nullopt;
            meta.image = ImageMeta{*width, *height, *bytes};
        }
    }
    return meta;
}

Result<Bytes, ClipboardHistoryError> seal_clip_payload(const store::Protector& protector, const Meta& meta) {
    std::string json;
    try {
        json = meta_to_json(meta);
    } catch (...) {
        return fail(ClipboardHistoryError::protect_failed);
    }
    auto sealed = protector.protect(brimvale::as_bytes(json));
    store::secure_zero(json);
    if (!sealed) return fail(ClipboardHistoryError::protect_failed);
    return std::move(*sealed);
}

std::optional<Meta> open_clip_payload(const store::Protector& protector, std::span<const std::uint8_t> sealed) {
    auto plain = protector.unprotect(sealed);
    if (!plain) return std::nullopt;
    auto meta = parse_meta(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    store::secure_zero(*plain);
    return meta;
}

std::string_view clip_kind_text(ClipKind kind) {
    switch (kind) {
        case ClipKind::text: return "text";
        case ClipKind::link: return "link";
        case ClipKind::code: return "code";
        case ClipKind::image: return "image";
        case ClipKind::files: return "files";
    }
    return "text";
}

std::optional<ClipKind> parse_clip_kind(std::string_view text) {
    for (ClipKind kind : {ClipKind::text, ClipKind::link, ClipKind::code, ClipKind::image, ClipKind::files}) {
        if (clip_kind_text(kind) == text) return kind;
    }
    return std::nullopt;
}

void to_json(nlohmann::json& out, ClipKind kind) { out = std::string(clip_kind_text(kind)); }
void to_json(nlohmann::ordered_json& out, ClipKind kind) { out = std::string(clip_kind_text(kind)); }

nlohmann::ordered_json clip_record_to_json(const ClipRecord& record) { return record_json<OrderedJson>(record); }
void to_json(nlohmann::json& out, const ClipRecord& record) { out = record_json<Json>(record); }
void to_json(nlohmann::ordered_json& out, const ClipRecord& record) { out = record_json<OrderedJson>(record); }

TextCounts text_counts(std::string_view text) {
    TextCounts counts;
    counts.chars = scalar_count(text);
    counts.words = split_white_space(text).size();
    if (!text.empty()) {
        std::uint64_t breaks = 0;
        for (char c : text) breaks += c == '\n';
        counts.lines = breaks + (text.back() == '\n' ? 0 : 1);
    }
    return counts;
}

ClipKind classify_text(std::string_view text) {
    const std::string t = trim_white_space(text);
    const std::string lt = lower_ascii(t);
    auto lt_starts = [&](std::string_view prefix) { return std::string_view(lt).starts_with(prefix); };

    if (!has_white_space(t) && t.size() >= 9 && (lt_starts("http://") || lt_starts("https://"))) return ClipKind::link;

    static constexpr std::array<std::string_view, 19> kKeywords = {
        "=>", "();", "{\n", "};", "</", "```", "function ", "const ", "let ", "def ",
        "import ", "#include", "fn ", "SELECT ", "npm ", "git ", "cargo ", "pnpm ", "cd "};
    bool hit = false;
    for (std::string_view k : kKeywords) {
        if (t.find(k) != std::string::npos || lt_starts(lower_ascii(k))) {
            hit = true;
            break;
        }
    }
    if (!hit) return ClipKind::text;
    if (t.find('\n') != std::string::npos) return ClipKind::code;
    if (t.find('{') != std::string::npos && t.find('}') != std::string::npos) return ClipKind::code;
    if (t.size() >= 160) return ClipKind::text;
    if (t.find("--") != std::string::npos) return ClipKind::code;
    for (std::string_view shell : {"npm ", "git ", "cd ", "cargo ", "pnpm "}) {
        if (lt_starts(shell)) return ClipKind::code;
    }
    return ClipKind::text;
}

ClipRecord text_clip_record(std::int64_t id, std::int64_t created_utc, bool pinned, std::string_view text) {
    ClipRecord r;
    r.id = id;
    r.created_utc = created_utc;
    r.pinned = pinned;
    const TextCounts counts = text_counts(text);
    r.chars = counts.chars;
    r.words = counts.words;
    r.lines = counts.lines;
    r.kind = classify_text(text);
    r.preview = cut_scalars(collapse_white_space(text), kPreviewChars);
    r.text = cut_scalars(text, kDetailChars);
    r.truncated = counts.chars > kDetailChars;
    return r;
}

ClipRecord files_clip_record(std::int64_t id, std::int64_t created_utc, bool pinned,
                             const std::vector<std::string>& paths) {
    std::string joined;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i) joined += '\n';
        joined += paths[i];
    }
    ClipRecord r;
    r.id = id;
    r.created_utc = created_utc;
    r.pinned = pinned;
    r.kind = ClipKind::files;
    const TextCounts counts = text_counts(joined);
    r.chars = counts.chars;
    r.words = counts.words;
    r.lines = counts.lines;
    r.text = cut_scalars(joined, kDetailChars);
    r.truncated = counts.chars > kDetailChars;
    if (paths.empty()) r.preview = "No files";
    else if (paths.size() == 1) r.preview = file_name_of(paths[0]);
    else r.preview = file_name_of(paths[0]) + " and " + std::to_string(paths.size() - 1) + " more";
    r.file_count = paths.size();
    return r;
}

ClipRecord image_clip_record(std::int64_t id, std::int64_t created_utc, bool pinned, const ImageMeta& image) {
    ClipRecord r;
    r.id = id;
    r.created_utc = created_utc;
    r.pinned = pinned;
    r.kind = ClipKind::image;
    r.preview = "Image \u00B7 " + std::to_string(image.width) + "\u00D7" + std::to_string(image.height);
    r.image_width = image.width;
    r.image_height = image.height;
    r.image_bytes = image.bytes;
    return r;
}

}  // namespace brimvale::clipboard
