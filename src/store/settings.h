#pragma once
// Settings rows: one text value per key. Reading never writes; a database error always reaches
// the caller and is never replaced by a default.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "store/database_error.h"
#include "store/store_handle.h"

namespace brimvale::store {

Result<std::optional<std::string>, DatabaseError> settings_get_value(const StoreHandle& store, std::string_view key);
Result<void, DatabaseError> settings_set_value(const StoreHandle& store, std::string_view key, std::string_view value);
Result<std::string, DatabaseError> settings_get_or(const StoreHandle& store, std::string_view key,
                                                   std::string_view fallback);
Result<std::int64_t, DatabaseError> settings_get_int_or(const StoreHandle& store, std::string_view key,
                                                        std::int64_t fallback);
// For set-up only, on its own thread: the same as settings_get_or.
Result<std::string, DatabaseError> settings_get_at_startup(const StoreHandle& store, std::string_view key,
                                                           std::string_view fallback);

// A signed 64-bit decimal with one optional sign; nothing trimmed.
std::optional<std::int64_t> parse_setting_int(std::string_view text);

// The two flag rules: off only for exactly "0", or on only for exactly "1".
inline bool flag_on_unless_zero(std::string_view text) { return text != "0"; }
inline bool flag_on_only_if_one(std::string_view text) { return text == "1"; }
inline const char* flag_text(bool on) { return on ? "1" : "0"; }

}  // namespace brimvale::store
