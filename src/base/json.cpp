#include "base/json.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "base/text.h"

namespace brimvale {
namespace {

// Builds the value from SAX events, refusing a member name seen before in the same object.
class StrictBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& v) { return put(Json(std::move(v))); }
    bool binary(binary_t&) { return fail_with("binary values are not JSON"); }

    bool start_object(std::size_t) {
        if (!put(Json::object())) return false;
        m_stack.push_back(m_last);
        return true;
    }
    bool end_object() {
        m_stack.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        if (!put(Json::array())) return false;
        m_stack.push_back(m_last);
        return true;
    }
    bool end_array() {
        m_stack.pop_back();
        return true;
    }
    bool key(string_t& name) {
        Json& object = *m_stack.back();
        if (object.contains(name)) return fail_with("duplicate member \"" + name + "\"");
        m_key = std::move(name);
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        if (!m_error.empty()) return false;
        // The byte position is one past the token that went wrong.
        const std::size_t at = position > 0 ? position - 1 : 0;
        if (m_done && m_stack.empty()) {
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

private:
    bool put(Json value) {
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

    Json m_root;
    Json* m_last = nullptr;
    std::vector<Json*> m_stack;
    std::string m_key;
    std::string m_error;
    bool m_done = false;
};

}  // namespace

double f32_json(float value) {
    if (!std::isfinite(value)) return static_cast<double>(value);
    char buf[64];
    const auto printed = std::to_chars(buf, buf + sizeof buf, value);
    double out = 0;
    std::from_chars(buf, printed.ptr, out);
    return out;
}

std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_compact(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<Json, std::string> parse_json_strict(std::string_view text) {
    if (const auto bad = invalid_utf8_at(text); bad != std::string_view::npos)
        return fail("invalid UTF-8 in JSON text at byte " + std::to_string(bad));
    StrictBuilder builder;
    try {
        const bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                                        Json::input_format_t::json, true, false);
        if (!ok) {
            if (builder.error().empty()) return fail(std::string("invalid JSON"));
            return fail(builder.error());
        }
    } catch (const std::exception& ex) {
        return fail(std::string("invalid JSON: ") + ex.what());
    }
    return builder.take();
}

}  // namespace brimvale
