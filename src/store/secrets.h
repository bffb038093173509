#pragma once
// The saved API key: checked for shape, protected for the current user, never handed back to the
// page. Plain copies held here are wiped before they are released.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "store/protector.h"
#include "store/store_handle.h"

namespace brimvale::store {

// The remote-desktop portal's restore token lets typing in without asking the user again: it is
// kept sealed like the key, and the page has no name for it.
enum class SecretName { gemini_api_key, remote_desktop_token };

std::optional<SecretName> parse_secret_name(std::string_view text);
std::string_view secret_name_text(SecretName name);

enum class SecretError { database, key_empty, key_length, key_characters, protection };

std::string_view describe_secret_error(SecretError error);
std::string secret_error_to_string(SecretError error);

struct SecretStatus {
    bool saved = false;
    std::optional<std::int64_t> updated_utc;
};

// {"saved": …, "updated_utc": … or null}
nlohmann::ordered_json secret_status_to_json(const SecretStatus& status);

// What the assistant reads the key through; any failure reads as no key.
class KeySource {
public:
    virtual ~KeySource() = default;
    virtual std::optional<std::string> api_key() const = 0;
};

// Trims Unicode white space, then wants 20 to 128 characters of A-Z a-z 0-9 - . _
Result<std::string, SecretError> check_secret_key(std::string_view text);

class SecretStore final : public KeySource {
public:
    SecretStore(StoreHandle store, std::shared_ptr<const Protector> protector,
                std::shared_ptr<const WallClock> clock = std::make_shared<SystemWallClock>());

    Result<void, SecretError> secrets_put(SecretName slot, std::string_view key, std::int64_t updated_utc) const;
    Result<std::optional<std::string>, SecretError> secrets_get_payload(SecretName slot) const;
    Result<SecretStatus, SecretError> secrets_get_updated(SecretName slot) const;
    Result<bool, SecretError> secrets_remove(SecretName slot) const;

    std::optional<std::string> api_key() const override;

    const WallClock& clock() const { return *m_clock; }

private:
    StoreHandle m_store;
    std::shared_ptr<const Protector> m_protector;
    std::shared_ptr<const WallClock> m_clock;
};

// Command bodies.
Result<nlohmann::ordered_json, std::string> secret_status(const SecretStore& store, SecretName name);
// The submitted value is wiped before return; error texts are redacted against it.
Result<std::nullptr_t, std::string> secret_save(const SecretStore& store, SecretName name, std::string value);
Result<bool, std::string> secret_remove(const SecretStore& store, SecretName name);

}  // namespace brimvale::store
