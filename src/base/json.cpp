#include "base/json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "base/text.h"

namespace brimvale {
namespace {

// Builds the value from SAX events. Never recurses, so any depth is safe to read. Optionally
// refuses a member name seen before in the same object, or notes where one was; and leaves out
// (while still reading past) arrays and objects nested deeper than a limit.
class Builder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Builder(bool refuse_duplicates, std::size_t max_depth, std::vector<std::string>* repeated = nullptr)
        : m_refuse_duplicates(refuse_duplicates), m_max_depth(max_depth), m_repeated(repeated) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& v) { return put(Json(std::move(v))); }
    bool binary(binary_t&) { return fail_with("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    bool key(string_t& name) {
        if (m_skipped > 0) return true;
        Json& object = *m_stack.back();
        if (object.contains(name)) {
            if (m_refuse_duplicates) return fail_with("duplicate member \"" + name + "\"");
            if (m_repeated) {
                std::string pointer;
                for (const auto& step : m_path) pointer += step;
                m_repeated->push_back(pointer + pointer_step(name));
            }
        }
        m_key = std::move(name);
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        if (!m_error.empty()) return false;
        // The byte position is one past the token that went wrong.
        const std::size_t at = position > 0 ? position - 1 : 0;
        if (m_done && m_stack.empty() && m_skipped == 0) {
            m_error = "unexpected data after the JSON value at byte " + std::to_string(at);
        } else {
            std::string what = ex.what();
            // nlohmann's text starts with "[json.exception.parse_error.101] parse error at ...: ".
            if (auto colon = what.find(": "); colon != std::string::npos) what = what.substr(colon + 2);
            m_error = "invalid JSON at byte " + std::to_string(at) + ": " + what;
        }
        return false;
    }

    Json take() { return std::move(m_root); }
    const std::string& error() const { return m_error; }
    bool too_deep() const { return m_too_deep; }

private:
    bool open(Json container) {
        if (m_skipped > 0 || m_stack.size() >= m_max_depth) {
            ++m_skipped;
            m_too_deep = true;
            return true;
        }
        if (m_repeated) m_path.push_back(path_step());
        if (!put(std::move(container))) return false;
        m_stack.push_back(m_last);
        return true;
    }
    bool close() {
        if (m_skipped > 0) {
            --m_skipped;
        } else {
            m_stack.pop_back();
            if (m_repeated) m_path.pop_back();
        }
        return true;
    }
    // The JSON pointer step to the value about to be put: empty for the root.
    std::string path_step() const {
        if (m_stack.empty()) return {};
        const Json& parent = *m_stack.back();
        return parent.is_array() ? "/" + std::to_string(parent.size()) : pointer_step(m_key);
    }
    static std::string pointer_step(const std::string& name) {
        std::string step = "/";
        for (char c : name) {
            if (c == '~') step += "~0";
            else if (c == '/') step += "~1";
            else step += c;
        }
        return step;
    }
    bool put(Json value) {
        if (m_skipped > 0) return true;
        if (m_stack.empty()) {
            m_root = std::move(value);
            m_last = &m_root;
            m_done = true;
            return true;
        }
        Json& parent = *m_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            m_last = &parent.back();
        } else {
            m_last = &(parent[m_key] = std::move(value));
        }
        return true;
    }
    bool fail_with(std::string message) {
        m_error = std::move(message);
        return false;
    }

    bool m_refuse_duplicates;
    std::size_t m_max_depth;
    std::vector<std::string>* m_repeated;
    std::vector<std::string> m_path;  // the pointer steps of the open containers, when noting repeats
    Json m_root;
    Json* m_last = nullptr;
    std::vector<Json*> m_stack;
    std::size_t m_skipped = 0;  // open containers below the depth limit
    bool m_too_deep = false;
    std::string m_key;
    std::string m_error;
    bool m_done = false;
};

// Runs the builder over the text; false with the builder's error when the text is not JSON.
Result<void, std::string> run_builder(std::string_view text, Builder& builder) {
    try {
        const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
        if (!ok) {
            if (builder.error().empty()) return fail(std::string("invalid JSON"));
            return fail(builder.error());
        }
    } catch (const std::exception& ex) {
        return fail(std::string("invalid JSON: ") + ex.what());
    }
    return {};
}

}  // namespace

double f32_json(float value) {
    if (!std::isfinite(value)) return static_cast<double>(value);
    char buf[64];
    const auto printed = std::to_chars(buf, buf + sizeof buf, value);
    double out = 0;
    std::from_chars(buf, printed.ptr, out);
    return out;
}

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0 when it is ill-formed.
std::size_t utf8_sequence_at(std::string_view s, std::size_t at) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::size_t next = at;
    const char32_t c = next_scalar(s, next);
    // The walker answers U+FFFD for an ill-formed sequence; only its own encoding is the real one.
    if (c == 0xFFFD && s.substr(at, kReplacement.size()) != kReplacement) return 0;
    return next - at;
}

// A string as nlohmann writes it without ensure_ascii: the two-letter escapes, the other control
// characters as "\\u00" and two lower-case hex digits, everything else as it is. A string that is
// not valid UTF-8 is left to nlohmann, whose repair is the one every reader of ours has seen.
void write_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    const std::size_t start = out.size();
    out += '"';
    std::size_t at = 0;
    while (at < s.size()) {
        std::size_t run = at;
        while (run < s.size()) {
            const auto c = static_cast<unsigned char>(s[run]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++run;
        }
        out.append(s, at, run - at);
        at = run;
        if (at == s.size()) break;
        const auto c = static_cast<unsigned char>(s[at]);
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence_at(s, at);
            if (length == 0) {
                out.resize(start);
                out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
                return;
            }
            out.append(s, at, length);
            at += length;
            continue;
        }
        out += '\\';
        switch (c) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '\b': out += 'b'; break;
            case '\t': out += 't'; break;
            case '\n': out += 'n'; break;
            case '\f': out += 'f'; break;
            case '\r': out += 'r'; break;
            default:
                out += "u00";
                out += hex[c >> 4];
                out += hex[c & 15];
        }
        ++at;
    }
    out += '"';
}

template <class Number>
void write_integer(std::string& out, Number n) {
    char buf[24];
    const auto printed = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, printed.ptr);
}

// The same text as nlohmann's compact dump with the replacing error handler, written straight into
// one string: nlohmann's own writer goes through a virtual call per piece and a decoder step per
// byte, which shows on replies of hundreds of records. Floats (and the values JSON text never
// holds) are still written by nlohmann.
template <class J>
void write_value(std::string& out, const J& value) {
    using nlohmann::detail::value_t;
    switch (value.type()) {
        case value_t::null: out += "null"; return;
        case value_t::boolean: out += value.template get<bool>() ? "true" : "false"; return;
        case value_t::number_integer: write_integer(out, value.template get<typename J::number_integer_t>()); return;
        case value_t::number_unsigned: write_integer(out, value.template get<typename J::number_unsigned_t>()); return;
        case value_t::string: write_string(out, *value.template get_ptr<const typename J::string_t*>()); return;
        case value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : *value.template get_ptr<const typename J::array_t*>()) {
                if (!first) out += ',';
                first = false;
                write_value(out, item);
            }
            out += ']';
            return;
        }
        case value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : *value.template get_ptr<const typename J::object_t*>()) {
                if (!first) out += ',';
                first = false;
                write_string(out, key);
                out += ':';
                write_value(out, item);
            }
            out += '}';
            return;
        }
        case value_t::number_float:
        case value_t::binary:
        case value_t::discarded: out += value.dump(-1, ' ', false, J::error_handler_t::replace); return;
    }
}

// About the length of the text, without escapes: reserved up front, so a long reply is written into
// one allocation instead of being copied and faulted in again at every doubling.
template <class J>
std::size_t text_size_hint(const J& value) {
    using nlohmann::detail::value_t;
    switch (value.type()) {
        case value_t::string: return value.template get_ptr<const typename J::string_t*>()->size() + 2;
        case value_t::array: {
            std::size_t size = 2;
            for (const auto& item : *value.template get_ptr<const typename J::array_t*>()) size += text_size_hint(item) + 1;
            return size;
        }
        case value_t::object: {
            std::size_t size = 2;
            for (const auto& [key, item] : *value.template get_ptr<const typename J::object_t*>())
                size += key.size() + 4 + text_size_hint(item);
            return size;
        }
        default: return 8;
    }
}

template <class J>
std::string dump_compact_of(const J& value) {
    std::string out;
    out.reserve(text_size_hint(value));
    write_value(out, value);
    return out;
}

}  // namespace

std::string dump_compact(const Json& value) { return dump_compact_of(value); }
std::string dump_compact(const OrderedJson& value) { return dump_compact_of(value); }

void append_json_string(std::string& out, std::string_view text) { write_string(out, text); }
void append_json_integer(std::string& out, std::int64_t value) { write_integer(out, value); }
void append_json_integer(std::string& out, std::uint64_t value) { write_integer(out, value); }

Result<Json, std::string> parse_json_strict(std::string_view text) {
    if (const auto bad = invalid_utf8_at(text); bad != std::string_view::npos)
        return fail("invalid UTF-8 in JSON text at byte " + std::to_string(bad));
    Builder builder(true, std::numeric_limits<std::size_t>::max());
    BRIMVALE_TRY_VOID(run_builder(text, builder));
    return builder.take();
}

std::string too_deep_text(std::size_t max_depth) {
    return "nested deeper than " + std::to_string(max_depth) + " levels";
}

Result<Json, JsonReadFailure> parse_json_bounded(std::string_view text, std::size_t max_depth,
                                                 std::vector<std::string>* repeated) {
    Builder builder(false, max_depth, repeated);
    if (auto read = run_builder(text, builder); !read) return fail(JsonReadFailure{read.error(), false, nullptr});
    if (builder.too_deep()) return fail(JsonReadFailure{too_deep_text(max_depth), true, builder.take()});
    return builder.take();
}

}  // namespace brimvale
