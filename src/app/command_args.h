#pragma once
// Turning one JSON argument of a page call into a typed value, and the texts of a refused call.
//
// Each argument type has an `ArgConvert<T>` with `type_name()` (how the command catalogue names it)
// and `from_json(value)`, which gives the value or a description of the mismatch. Modules add
// their records and enumerations by specialising `ArgConvert` next to their command rows, using
// `convert_enum` and `read_field` below.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace brimvale::app {

using nlohmann::json;

// Refusal texts shared by every command.
std::string command_not_found_text(std::string_view command);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string invalid_value_text(std::string_view command, std::string_view key, std::string_view mismatch);
std::string state_missing_text(std::string_view command, std::string_view field);

// How a mismatch is described: what was found and what was expected.
std::string describe_found(const json& value);  // e.g. "integer `1`", "string \"true\"", "null"
std::string invalid_type(const json& value, std::string_view expected);
std::string invalid_value(const json& value, std::string_view expected);
std::string missing_field(std::string_view field);

template <class T>
struct ArgConvert;  // specialised per argument type

template <>
struct ArgConvert<bool> {
    static std::string type_name() { return "flag"; }
    static Result<bool> from_json(const json& v) {
        if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
        return v.get<bool>();
    }
};

template <>
struct ArgConvert<std::string> {
    static std::string type_name() { return "text"; }
    static Result<std::string> from_json(const json& v) {
        if (!v.is_string()) return fail(invalid_type(v, "a string"));
        return v.get<std::string>();
    }
};

template <>
struct ArgConvert<std::int64_t> {
    static std::string type_name() { return "i64"; }
    static Result<std::int64_t> from_json(const json& v) {
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return fail(invalid_value(v, "i64"));
            return static_cast<std::int64_t>(u);
        }
        if (v.is_number_integer()) return v.get<std::int64_t>();
        return fail(invalid_type(v, "i64"));
    }
};

template <>
struct ArgConvert<std::uint64_t> {
    static std::string type_name() { return "u64"; }
    static Result<std::uint64_t> from_json(const json& v) {
        if (v.is_number_unsigned()) return v.get<std::uint64_t>();
        if (v.is_number_integer()) return fail(invalid_value(v, "u64"));  // negative
        return fail(invalid_type(v, "u64"));
    }
};

template <>
struct ArgConvert<float> {
    static std::string type_name() { return "f32"; }
    static Result<float> from_json(const json& v) {
        if (!v.is_number()) return fail(invalid_type(v, "f32"));
        return to_nearest_float(v.get<double>());
    }
    // Round to nearest; beyond the largest float's rounding boundary the result is infinite
    // (a plain cast there is undefined behaviour).
    static float to_nearest_float(double d) {
        constexpr double max = std::numeric_limits<float>::max();
        const double boundary = max + std::ldexp(1.0, 103);  // half a unit in the last place
        if (std::abs(d) >= boundary) return d < 0 ? -std::numeric_limits<float>::infinity()
                                                  : std::numeric_limits<float>::infinity();
        if (std::abs(d) > max) return d < 0 ? -std::numeric_limits<float>::max()
                                            : std::numeric_limits<float>::max();
        return static_cast<float>(d);
    }
};

// `null` and an absent key both give none; see the dispatcher for the absent case.
template <class T>
struct ArgConvert<std::optional<T>> {
    static std::string type_name() { return "optional " + ArgConvert<T>::type_name(); }
    static Result<std::optional<T>> from_json(const json& v) {
        if (v.is_null()) return std::optional<T>{};
        auto inner = ArgConvert<T>::from_json(v);
        if (!inner) return fail(std::move(inner).error());
        return std::optional<T>(std::move(*inner));
    }
};

template <class T>
struct ArgConvert<std::vector<T>> {
    static std::string type_name() { return "list of " + ArgConvert<T>::type_name(); }
    static Result<std::vector<T>> from_json(const json& v) {
        if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& element : v) {
            auto item = ArgConvert<T>::from_json(element);
            if (!item) return fail(std::move(item).error());
            out.push_back(std::move(*item));
        }
        return out;
    }
};

template <class T>
inline constexpr bool is_optional_arg = false;
template <class T>
inline constexpr bool is_optional_arg<std::optional<T>> = true;

// One value of an enumeration and its snake_case text.
template <class E>
struct EnumText {
    std::string_view text;
    E value;
};

std::string unknown_variant(std::string_view found, const std::vector<std::string_view>& texts);

// An enumeration given as one of its snake_case texts, or as an object whose only key is that text
// and whose value is null (`{"gemini_api_key": null}`).
template <class E, std::size_t N>
Result<E> convert_enum(const json& v, const EnumText<E> (&texts)[N]) {
    const std::string* found = nullptr;
    if (v.is_string()) {
        found = &v.get_ref<const std::string&>();
    } else if (v.is_object()) {
        if (v.size() != 1) return fail(invalid_value(v, "map with a single key"));
        if (!v.begin().value().is_null()) return fail(invalid_type(v.begin().value(), "unit variant"));
        found = &v.begin().key();
    } else {
        return fail(invalid_type(v, "a snake_case text"));
    }
    const auto& s = *found;
    for (const auto& t : texts)
        if (t.text == s) return t.value;
    std::vector<std::string_view> names;
    for (const auto& t : texts) names.push_back(t.text);
    return fail(unknown_variant(s, names));
}

// One required field of a record argument.
template <class T>
Result<T> read_field(const json& object, std::string_view field) {
    auto it = object.find(field);
    if (it == object.end()) {
        if constexpr (is_optional_arg<T>) return T{};
        else return fail(missing_field(field));
    }
    return ArgConvert<T>::from_json(*it);
}

// A record argument must be a JSON object.
inline Result<void> expect_object(const json& v, std::string_view record) {
    if (!v.is_object()) return fail(invalid_type(v, "struct " + std::string(record)));
    return {};
}

}  // namespace brimvale::app
