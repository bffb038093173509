#pragma once
// Protection of personal payloads for the current user. On this platform a random per-user key,
// kept outside the data folder, seals each payload with AES-256-GCM. Failures carry no text.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace brimvale::store {

enum class ProtectError { protect_failed, unprotect_failed, too_large };

class Protector {
public:
    virtual ~Protector() = default;
    virtual Result<std::vector<std::uint8_t>, ProtectError> protect(std::span<const std::uint8_t> plain) const = 0;
    virtual Result<std::vector<std::uint8_t>, ProtectError> unprotect(std::span<const std::uint8_t> sealed) const = 0;
    // The same into the caller's buffer, so that opening many payloads in a row reuses one
    // allocation. It holds the plain bytes on success and nothing on failure; the caller zeroes it
    // (secure_zero) once done with it.
    virtual Result<void, ProtectError> unprotect_into(std::span<const std::uint8_t> sealed,
                                                      std::vector<std::uint8_t>& plain) const;
};

// $XDG_CONFIG_HOME/brimvale/protector.key, else ~/.config/brimvale/protector.key.
std::optional<std::filesystem::path> default_protector_key_path();

// The key file is created (folder 0700, file 0600) on first use when absent. `entropy` is bound
// to every blob; a blob sealed under other entropy or another key does not open.
std::shared_ptr<Protector> make_key_file_protector(std::filesystem::path key_path);
std::shared_ptr<Protector> make_key_file_protector(std::filesystem::path key_path, std::span<const std::uint8_t> entropy);
// The default key path; protection fails when there is no home folder.
std::shared_ptr<Protector> make_user_protector();

// Overwrites a buffer's whole allocation with zeros.
void secure_zero(std::vector<std::uint8_t>& bytes);
void secure_zero(std::string& text);

}  // namespace brimvale::store
