#pragma once
// Strict reading of the outside services' JSON replies: one value, no trailing text, bounded
// nesting, and none of the fields we read given twice.
#include <initializer_list>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brimvale::controls {

// Nothing when the text is not one JSON value, nests deeper than 64 levels or repeats one of
// `watched` within an object.
std::optional<nlohmann::json> parse_service_json(std::string_view text, std::initializer_list<std::string_view> watched);

// A JSON integer within the signed 64-bit range (3.0 and 1e2 are not integers).
std::optional<std::int64_t> json_i64(const nlohmann::json& value);

// application/x-www-form-urlencoded: letters, digits and "*-._" kept, space as "+", the rest %XX.
std::string form_encode(std::string_view text);

}  // namespace brimvale::controls
