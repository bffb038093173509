#include "store/secrets.h"

#include <nlohmann/json.hpp>

#include "base/redact.h"
#include "base/text.h"

namespace brimvale::store {

namespace {

bool key_char(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

}  // namespace

std::optional<SecretName> parse_secret_name(std::string_view text) {
    if (text == "gemini_api_key") return SecretName::gemini_api_key;
    return std::nullopt;
}

std::string_view secret_name_text(SecretName name) {
    return name == SecretName::remote_desktop_token ? "remote_desktop_token" : "gemini_api_key";
}

std::string_view describe_secret_error(SecretError error) {
    switch (error) {
    case SecretError::database: return "database error";
    case SecretError::key_empty: return "the key is empty";
    case SecretError::key_length: return "a key has between 20 and 128 characters";
    case SecretError::key_characters: return "a key contains only letters, numbers, dots, dashes and underscores";
    case SecretError::protection: return "could not protect the key";
    }
    return "database error";
}

std::string secret_error_to_string(SecretError error) { return std::string(describe_secret_error(error)); }

nlohmann::ordered_json secret_status_to_json(const SecretStatus& status) {
    nlohmann::ordered_json out;
    out["saved"] = status.saved;
    out["updated_utc"] = status.updated_utc ? nlohmann::ordered_json(*status.updated_utc) : nlohmann::ordered_json();
    return out;
}

Result<std::string, SecretError> check_secret_key(std::string_view text) {
    std::size_t begin = text.size(), end = 0;
    // Walked in place, so no extra plain copy of a key is made.
    for_each_scalar(text, [&](char32_t c, std::size_t from, std::size_t to) {
        if (!is_white_space(c)) {
            begin = std::min(begin, from);
            end = to;
        }
        return true;
    });
    if (begin >= end) return fail(SecretError::key_empty);
    const std::string_view trimmed = text.substr(begin, end - begin);
    std::size_t count = 0;
    bool clean = true;
    for_each_scalar(trimmed, [&](char32_t c, std::size_t, std::size_t) {
        ++count;
        clean = clean && key_char(c);
        return true;
    });
    if (count < 20 || count > 128) return fail(SecretError::key_length);
    if (!clean) return fail(SecretError::key_characters);
    return std::string(trimmed);
}

SecretStore::SecretStore(StoreHandle store, std::shared_ptr<const Protector> protector,
                         std::shared_ptr<const WallClock> clock)
    : m_store(std::move(store)), m_protector(std::move(protector)), m_clock(std::move(clock)) {}

Result<void, SecretError> SecretStore::secrets_put(SecretName slot, std::string_view key, std::int64_t updated_utc) const {
    BRIMVALE_TRY(std::string accepted, check_secret_key(key));
    auto sealed = m_protector->protect(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(accepted.data()), accepted.size()));
    secure_zero(accepted);
    if (!sealed) return fail(SecretError::protection);
    auto written = m_store.run([&](Connection& conn) {
        return conn.execute("INSERT INTO secrets (name, payload, updated_utc) VALUES (?, ?, ?) "
                            "ON CONFLICT(name) DO UPDATE SET payload = excluded.payload, updated_utc = excluded.updated_utc",
                            secret_name_text(slot), *sealed, updated_utc);
    });
    if (!written) return fail(SecretError::database);
    return {};
}

Result<std::optional<std::string>, SecretError> SecretStore::secrets_get_payload(SecretName slot) const {
    auto payload = m_store.run([&](Connection& conn) {
        return conn.query_optional(
            "SELECT payload FROM secrets WHERE name = ?", [](Statement& row) { return row.read_bytes(0); },
            secret_name_text(slot));
    });
    if (!payload) return fail(SecretError::database);
    if (!*payload) return std::optional<std::string>{};
    auto plain = m_protector->unprotect(**payload);
    if (!plain) return fail(SecretError::protection);
    const std::string_view view(reinterpret_cast<const char*>(plain->data()), plain->size());
    std::optional<std::string> key;
    if (is_valid_utf8(view)) key.emplace(view);
    secure_zero(*plain);
    if (!key) return fail(SecretError::protection);
    return key;
}

Result<SecretStatus, SecretError> SecretStore::secrets_get_updated(SecretName slot) const {
    auto updated = m_store.run([&](Connection& conn) {
        return conn.query_optional(
            "SELECT updated_utc FROM secrets WHERE name = ?", [](Statement& row) { return row.read_int64(0); },
            secret_name_text(slot));
    });
    if (!updated) return fail(SecretError::database);
    return SecretStatus{updated->has_value(), *updated};
}

Result<bool, SecretError> SecretStore::secrets_remove(SecretName slot) const {
    auto removed = m_store.run(
        [&](Connection& conn) { return conn.execute("DELETE FROM secrets WHERE name = ?", secret_name_text(slot)); });
    if (!removed) return fail(SecretError::database);
    return *removed > 0;
}

std::optional<std::string> SecretStore::api_key() const {
    auto key = secrets_get_payload(SecretName::gemini_api_key);
    if (!key) return std::nullopt;
    return std::move(*key);
}

Result<nlohmann::ordered_json, std::string> secret_status(const SecretStore& store, SecretName name) {
    auto status = store.secrets_get_updated(name);
    if (!status) return fail(secret_error_to_string(status.error()));
    return secret_status_to_json(*status);
}

Result<std::nullptr_t, std::string> secret_save(const SecretStore& store, SecretName name, std::string value) {
    auto saved = store.secrets_put(name, value, store.clock().now_utc());
    Result<std::nullptr_t, std::string> answer = nullptr;
    if (!saved) answer = fail(redact_secret(describe_secret_error(saved.error()), value));
    secure_zero(value);
    return answer;
}

Result<bool, std::string> secret_remove(const SecretStore& store, SecretName name) {
    auto removed = store.secrets_remove(name);
    if (!removed) return fail(secret_error_to_string(removed.error()));
    return *removed;
}

}  // namespace brimvale::store
