#include "clipboard/payload.h"

#include <algorithm>
#include <array>
#include <limits>
#include <type_traits>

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

// Every member of a record, in order, handed to `put(name, value)`: the one list that the trees and
// the written text are all made from.
template <class Put>
void put_record_members(const ClipRecord& r, Put&& put) {
    put("id", r.id);
    put("created_utc", r.created_utc);
    put("pinned", r.pinned);
    put("kind", clip_kind_text(r.kind));
    put("preview", std::string_view(r.preview));
    put("text", std::string_view(r.text));
    put("truncated", r.truncated);
    put("chars", r.chars);
    put("words", r.words);
    put("lines", r.lines);
    put("image_width", r.image_width);
    put("image_height", r.image_height);
    put("image_bytes", r.image_bytes);
    put("file_count", r.file_count);
}

template <class J, class T>
J member_json(const T& value) {
    if constexpr (std::is_same_v<T, std::string_view>) {
        return J(std::string(value));
    } else if constexpr (requires { value.has_value(); }) {
        return value ? J(*value) : J(nullptr);
    } else {
        return J(value);
    }
}

template <class J>
J record_json(const ClipRecord& r) {
    J out = J::object();
    put_record_members(r, [&](const char* name, const auto& value) { out[name] = member_json<J>(value); });
    return out;
}

char lower_ascii_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Most clips are plain ASCII: there a character is a byte and White_Space is the six ASCII
// spaces, so the counts, the trim and the preview need no decoding and no property look-ups.
bool is_ascii(std::string_view text) {
    unsigned char any = 0;
    for (char c : text) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trimmed_ascii(std::string_view text) {
    std::size_t first = 0, last = text.size();
    while (first < last && ascii_space(text[first])) ++first;
    while (last > first && ascii_space(text[last - 1])) --last;
    return text.substr(first, last - first);
}

bool has_white_space(std::string_view text) {
    if (is_ascii(text)) return std::any_of(text.begin(), text.end(), ascii_space);
    for (char32_t c : utf8_to_utf32(text)) {
        if (is_white_space(c)) return true;
    }
    return false;
}

// The words joined by single blanks, cut to `limit` characters.
std::string collapsed_preview(std::string_view text, bool ascii, std::size_t limit) {
    if (!ascii) {
        std::string out;
        for (const auto& piece : split_white_space(text)) {
            if (!out.empty()) out += ' ';
            out += piece;
        }
        return cut_scalars(out, limit);
    }
    std::string out;
    bool gap = false;
    for (char c : text) {
        if (ascii_space(c)) {
            gap = !out.empty();
            continue;
        }
        if (gap) {
            if (out.size() == limit) break;
            out += ' ';
            gap = false;
        }
        if (out.size() == limit) break;
        out += c;
    }
    return out;
}

TextCounts counts_of(std::string_view text, bool ascii) {
    TextCounts counts;
    if (ascii) {
        counts.chars = text.size();
        bool in_word = false;
        for (char c : text) {
            const bool space = ascii_space(c);
            counts.words += !space && !in_word;
            in_word = !space;
        }
    } else {
        counts.chars = scalar_count(text);
        counts.words = split_white_space(text).size();
    }
    if (!text.empty()) {
        std::uint64_t breaks = 0;
        for (char c : text) breaks += c == '\n';
        counts.lines = breaks + (text.back() == '\n' ? 0 : 1);
    }
    return counts;
}

// The first `n` characters.
std::string cut_text(std::string_view text, bool ascii, std::size_t n) {
    return ascii ? std::string(text.substr(0, n)) : cut_scalars(text, n);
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

// The payloads this program writes, read without building a JSON tree: one object with "text"
// (a string), "files" (an array of strings) or "image" (three plain unsigned integers), in any
// order, with white space between tokens. Strings are checked as strictly as the general reader
// checks them. Whatever else turns up (another key, null, a repeat, a number with a sign, fraction
// or exponent, anything malformed) makes it give up, and the general reader decides.
class PayloadReader {
public:
    explicit PayloadReader(std::string_view text) : m_text(text) {}

    std::optional<Meta> read() {
        Meta meta;
        if (!take('{')) return std::nullopt;
        if (!take('}')) {
            do {
                std::string key;
                if (!string(key) || !take(':')) return std::nullopt;
                if (key == "text" && !meta.text) {
                    meta.text.emplace();
                    if (!string(*meta.text)) return std::nullopt;
                } else if (key == "files" && !meta.files) {
                    if (!files(meta.files.emplace())) return std::nullopt;
                } else if (key == "image" && !meta.image) {
                    if (!image(meta.image.emplace())) return std::nullopt;
                } else {
                    return std::nullopt;
                }
            } while (take(','));
            if (!take('}')) return std::nullopt;
        }
        skip_space();
        if (m_at != m_text.size()) return std::nullopt;
        return meta;
    }

private:
    void skip_space() {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }
    bool take(char c) {
        skip_space();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool peek(char c) {
        skip_space();
        return m_at < m_text.size() && m_text[m_at] == c;
    }

    bool files(std::vector<std::string>& out) {
        if (!take('[')) return false;
        if (take(']')) return true;
        do {
            if (!string(out.emplace_back())) return false;
        } while (take(','));
        return take(']');
    }

    bool image(ImageMeta& out) {
        if (!take('{')) return false;
        bool width = false, height = false, bytes = false;
        do {
            std::string key;
            std::uint64_t value = 0;
            if (!string(key) || !take(':') || !number(value)) return false;
            if (key == "width" && !width && value <= 0xFFFF'FFFF) {
                out.width = static_cast<std::uint32_t>(value);
                width = true;
            } else if (key == "height" && !height && value <= 0xFFFF'FFFF) {
                out.height = static_cast<std::uint32_t>(value);
                height = true;
            } else if (key == "bytes" && !bytes) {
                out.bytes = value;
                bytes = true;
            } else {
                return false;
            }
        } while (take(','));
        return take('}') && width && height && bytes;
    }

    // "0" or digits without a leading zero, within 64 bits.
    bool number(std::uint64_t& out) {
        skip_space();
        const std::size_t start = m_at;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
            const auto digit = static_cast<std::uint64_t>(m_text[m_at] - '0');
            if (out > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
            out = out * 10 + digit;
            ++m_at;
        }
        if (m_at == start || (m_text[start] == '0' && m_at - start > 1)) return false;
        // A fraction or an exponent makes it a float.
        return m_at == m_text.size() || (m_text[m_at] != '.' && m_text[m_at] != 'e' && m_text[m_at] != 'E');
    }

    bool string(std::string& out) {
        if (!take('"')) return false;
        while (m_at < m_text.size()) {
            // Plain ASCII runs are copied whole.
            std::size_t run = m_at;
            while (run < m_text.size()) {
                const auto c = static_cast<unsigned char>(m_text[run]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++run;
            }
            out.append(m_text.substr(m_at, run - m_at));
            m_at = run;
            if (m_at == m_text.size()) return false;
            const auto c = static_cast<unsigned char>(m_text[m_at]);
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                if (!escape(out)) return false;
            } else if (!utf8_sequence(out)) {
                return false;
            }
        }
        return false;
    }

    bool escape(std::string& out) {
        if (m_text.size() - m_at < 2) return false;
        const char e = m_text[m_at + 1];
        m_at += 2;
        switch (e) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            default: return false;
        }
        std::uint32_t unit = 0;
        if (!hex4(unit)) return false;
        char32_t scalar = unit;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            if (m_text.size() - m_at < 2 || m_text[m_at] != '\\' || m_text[m_at + 1] != 'u') return false;
            m_at += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            scalar = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, scalar);
        return true;
    }

    bool hex4(std::uint32_t& out) {
        if (m_text.size() - m_at < 4) return false;
        for (int i = 0; i < 4; ++i) {
            const char h = m_text[m_at++];
            out <<= 4;
            if (h >= '0' && h <= '9') out |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') out |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') out |= static_cast<std::uint32_t>(h - 'A' + 10);
            else return false;
        }
        return true;
    }

    static void append_utf8(std::string& out, char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    // One well-formed UTF-8 sequence of two to four bytes: no overlong form, no surrogate,
    // nothing above U+10FFFF.
    bool utf8_sequence(std::string& out) {
        const auto b0 = static_cast<unsigned char>(m_text[m_at]);
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) length = 2;
        else if (b0 == 0xE0) length = 3, low = 0xA0;
        else if (b0 == 0xED) length = 3, high = 0x9F;
        else if (b0 >= 0xE1 && b0 <= 0xEF) length = 3;
        else if (b0 == 0xF0) length = 4, low = 0x90;
        else if (b0 >= 0xF1 && b0 <= 0xF3) length = 4;
        else if (b0 == 0xF4) length = 4, high = 0x8F;
        else return false;
        if (m_text.size() - m_at < length) return false;
        for (std::size_t i = 1; i < length; ++i) {
            const auto b = static_cast<unsigned char>(m_text[m_at + i]);
            if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return false;
        }
        out.append(m_text.substr(m_at, length));
        m_at += length;
        return true;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

// The general reading: members in any order, null as absent, other keys skipped.
std::optional<Meta> parse_meta_general(std::string_view json) {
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

}  // namespace

std::string meta_to_json(const Meta& meta) { return dump_compact(meta_json<OrderedJson>(meta)); }

std::optional<Meta> parse_meta(std::string_view json) {
    if (auto meta = PayloadReader(json).read()) return meta;
    return parse_meta_general(json);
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
    return ClipPayloadOpener(protector).open(sealed);
}

ClipPayloadOpener::~ClipPayloadOpener() { store::secure_zero(m_plain); }

std::optional<Meta> ClipPayloadOpener::open(std::span<const std::uint8_t> sealed) {
    if (!m_protector.unprotect_into(sealed, m_plain)) return std::nullopt;
    return parse_meta(std::string_view(reinterpret_cast<const char*>(m_plain.data()), m_plain.size()));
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

nlohmann::ordered_json clip_record_to_json(const ClipRecord& r) {
    // The members are placed in order directly, without a look-up per key: a list holds 600.
    OrderedJson out = OrderedJson::object();
    auto& members = *out.get_ptr<OrderedJson::object_t*>();
    members.reserve(14);
    put_record_members(r, [&](const char* name, const auto& value) {
        members.emplace_back(name, member_json<OrderedJson>(value));
    });
    return out;
}

void append_json(std::string& out, const ClipRecord& r) {
    char separator = '{';
    put_record_members(r, [&](std::string_view name, const auto& value) {
        using T = std::decay_t<decltype(value)>;
        out += separator;
        separator = ',';
        out += '"';
        out += name;  // plain names: nothing to escape
        out += "\":";
        if constexpr (std::is_same_v<T, bool>) {
            out += value ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::string_view>) {
            append_json_string(out, value);
        } else if constexpr (requires { value.has_value(); }) {
            if (value) append_json_integer(out, static_cast<std::uint64_t>(*value));
            else out += "null";
        } else if constexpr (std::is_signed_v<T>) {
            append_json_integer(out, static_cast<std::int64_t>(value));
        } else {
            append_json_integer(out, static_cast<std::uint64_t>(value));
        }
    });
    out += '}';
}

void to_json(nlohmann::json& out, const ClipRecord& record) { out = record_json<Json>(record); }
void to_json(nlohmann::ordered_json& out, const ClipRecord& record) { out = clip_record_to_json(record); }

TextCounts text_counts(std::string_view text) { return counts_of(text, is_ascii(text)); }

ClipKind classify_text(std::string_view text) {
    // Plain ASCII is trimmed in place; other text is trimmed by its White_Space into a copy.
    std::string trimmed;
    std::string_view t;
    if (is_ascii(text)) {
        t = trimmed_ascii(text);
    } else {
        trimmed = trim_white_space(text);
        t = trimmed;
    }
    // Whether the trimmed text starts with `prefix`, ASCII letters compared without case.
    auto lt_starts = [&](std::string_view prefix) {
        if (t.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            if (lower_ascii_char(t[i]) != lower_ascii_char(prefix[i])) return false;
        }
        return true;
    };

    if (!has_white_space(t) && t.size() >= 9 && (lt_starts("http://") || lt_starts("https://"))) return ClipKind::link;

    static constexpr std::array<std::string_view, 19> kKeywords = {
        "=>", "();", "{\n", "};", "</", "```", "function ", "const ", "let ", "def ",
        "import ", "#include", "fn ", "SELECT ", "npm ", "git ", "cargo ", "pnpm ", "cd "};
    bool hit = false;
    for (std::string_view k : kKeywords) {
        if (t.find(k) != std::string_view::npos || lt_starts(k)) {
            hit = true;
            break;
        }
    }
    if (!hit) return ClipKind::text;
    if (t.find('\n') != std::string_view::npos) return ClipKind::code;
    if (t.find('{') != std::string_view::npos && t.find('}') != std::string_view::npos) return ClipKind::code;
    if (t.size() >= 160) return ClipKind::text;
    if (t.find("--") != std::string_view::npos) return ClipKind::code;
    for (std::string_view shell : {"npm ", "git ", "cd ", "cargo ", "pnpm "}) {
        if (lt_starts(shell)) return ClipKind::code;
    }
    return ClipKind::text;
}

ClipRecord text_clip_record(std::int64_t id, std::int64_t created_utc, bool pinned, std::string text) {
    ClipRecord r;
    r.id = id;
    r.created_utc = created_utc;
    r.pinned = pinned;
    const bool ascii = is_ascii(text);
    const TextCounts counts = counts_of(text, ascii);
    r.chars = counts.chars;
    r.words = counts.words;
    r.lines = counts.lines;
    r.kind = classify_text(text);
    r.preview = collapsed_preview(text, ascii, kPreviewChars);
    r.truncated = counts.chars > kDetailChars;
    r.text = r.truncated ? cut_text(text, ascii, kDetailChars) : std::move(text);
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
    const bool ascii = is_ascii(joined);
    const TextCounts counts = counts_of(joined, ascii);
    r.chars = counts.chars;
    r.words = counts.words;
    r.lines = counts.lines;
    r.truncated = counts.chars > kDetailChars;
    r.text = r.truncated ? cut_text(joined, ascii, kDetailChars) : std::move(joined);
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
