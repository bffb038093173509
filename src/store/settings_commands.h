#pragma once
// The page's own settings: six keys it may read and write, each value validated and normalised.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "store/store_handle.h"

namespace brimvale::store {

// Succeeds for exactly the six page keys (byte for byte); otherwise "unknown setting".
Result<void, std::string> check_setting_key(std::string_view key);

// The text to store for `key`, or the key's message.
Result<std::string, std::string> validate_setting(std::string_view key, std::string_view value);

// Command bodies. Database failures answer the database layer's text.
Result<std::optional<std::string>, std::string> settings_get(const StoreHandle& store, std::string key);
Result<std::nullptr_t, std::string> settings_set(const StoreHandle& store, std::string key, std::string value);

}  // namespace brimvale::store
