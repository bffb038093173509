#include "store/settings.h"

#include <limits>

namespace brimvale::store {

Result<std::optional<std::string>, DatabaseError> settings_get_value(const StoreHandle& store, std::string_view key) {
    return store.run([&](Connection& conn) {
        return conn.query_optional(
            "SELECT value FROM settings WHERE key = ?", [](Statement& row) { return row.read_text(0); }, key);
    });
}

Result<void, DatabaseError> settings_set_value(const StoreHandle& store, std::string_view key, std::string_view value) {
    return store.run([&](Connection& conn) -> Result<void, DatabaseError> {
        BRIMVALE_TRY_VOID(conn.execute("INSERT INTO settings (key, value) VALUES (?, ?) "
                                       "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                                       key, value));
        return {};
    });
}

Result<std::string, DatabaseError> settings_get_or(const StoreHandle& store, std::string_view key,
                                                   std::string_view fallback) {
    BRIMVALE_TRY(auto value, settings_get_value(store, key));
    if (value) return std::move(*value);
    return std::string(fallback);
}

Result<std::int64_t, DatabaseError> settings_get_int_or(const StoreHandle& store, std::string_view key,
                                                        std::int64_t fallback) {
    BRIMVALE_TRY(auto value, settings_get_value(store, key));
    if (!value) return fallback;
    return parse_setting_int(*value).value_or(fallback);
}

Result<std::string, DatabaseError> settings_get_at_startup(const StoreHandle& store, std::string_view key,
                                                           std::string_view fallback) {
    // The store's calls already complete on the calling thread.
    return settings_get_or(store, key, fallback);
}

std::optional<std::int64_t> parse_setting_int(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate towards the negative side so the most negative value fits.
    std::int64_t value = 0;
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == kMin) return std::nullopt;
    return -value;
}

}  // namespace brimvale::store
