#include "store/settings_commands.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "store/settings.h"
#include "base/text.h"

namespace brimvale::store {

namespace {

constexpr std::array<std::string_view, 6> kPageKeys{
    "panel_scale", "island_hover_open", "mascot_name", "mascot_color", "weather_place", "weather_unit",
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Optional sign, digits with an optional fraction, optional exponent; the whole text.
std::optional<double> parse_float(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (ptr != end) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small to represent: either way outside the accepted range.
        return std::nullopt;
    }
    if (ec != std::errc{}) return std::nullopt;
    return value;
}

Result<std::string, std::string> validate_panel_scale(std::string_view value) {
    const std::string trimmed = trim_white_space(value);
    const auto number = parse_float(trimmed);
    if (!number || std::isnan(*number) || *number < 0.8 || *number > 1.6)
        return fail(std::string("panel size must be between 80% and 160%"));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", *number);
    return std::string(buf);
}

Result<std::string, std::string> validate_mascot_name(std::string_view value) {
    std::string joined;
    for (const auto& piece : split_white_space(value)) {
        if (!joined.empty()) joined.push_back(' ');
        joined += piece;
    }
    const auto chars = utf8_to_utf32(joined);
    if (chars.empty() || chars.size() > 20) return fail(std::string("name must be 1 to 20 characters"));
    for (char32_t c : chars) {
        const bool allowed = is_alphanumeric(c) || c == U' ' || c == U'\'' || c == U'-' || c == U'.' || c == U'_';
        if (!allowed) return fail(std::string("name can use letters, numbers, spaces and - _ ' ."));
    }
    return joined;
}

Result<std::string, std::string> validate_mascot_color(std::string_view value) {
    std::string trimmed = trim_white_space(value);
    bool ok = trimmed.size() == 7 && trimmed[0] == '#';
    for (std::size_t i = 1; ok && i < trimmed.size(); ++i) ok = is_hex(trimmed[i]);
    if (!ok) return fail(std::string("colour must look like #8fd0ff"));
    for (char& c : trimmed)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return trimmed;
}

}  // namespace

Result<void, std::string> check_setting_key(std::string_view key) {
    for (auto k : kPageKeys)
        if (k == key) return {};
    return fail(std::string("unknown setting"));
}

Result<std::string, std::string> validate_setting(std::string_view key, std::string_view value) {
    BRIMVALE_TRY_VOID(check_setting_key(key));
    if (key == "island_hover_open") {
        if (value != "1" && value != "0") return fail(std::string("value must be 0 or 1"));
        return std::string(value);
    }
    if (key == "mascot_color") return validate_mascot_color(value);
    if (key == "mascot_name") return validate_mascot_name(value);
    if (key == "panel_scale") return validate_panel_scale(value);
    if (scalar_count(value) > 200) return fail(std::string("value too long"));
    return std::string(value);
}

Result<std::optional<std::string>, std::string> settings_get(const StoreHandle& store, std::string key) {
    BRIMVALE_TRY_VOID(check_setting_key(key));
    auto value = settings_get_value(store, key);
    if (!value) return fail(database_error_to_string(std::move(value).error()));
    return std::move(*value);
}

Result<std::nullptr_t, std::string> settings_set(const StoreHandle& store, std::string key, std::string value) {
    BRIMVALE_TRY_VOID(check_setting_key(key));
    BRIMVALE_TRY(auto stored, validate_setting(key, value));
    auto written = settings_set_value(store, key, stored);
    if (!written) return fail(database_error_to_string(std::move(written).error()));
    return nullptr;
}

}  // namespace brimvale::store
