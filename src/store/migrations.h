#pragma once
// The schema of brimvale.db as ordered forward-only migrations, and the runner that applies them.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/database_error.h"
#include "store/store_handle.h"

namespace brimvale::store {

struct Migration {
    std::int64_t version;
    std::string_view description;
    std::string_view sql;
};

// The seven migrations of the program, in version order. Their texts must never change once
// shipped: the runner compares each applied script's SHA-384 with the recorded one.
std::span<const Migration> embedded_migrations();

// The 48-byte SHA-384 digest of a script text.
std::vector<std::uint8_t> migration_checksum(std::string_view sql);

// The runner's bookkeeping table.
inline constexpr std::string_view kMigrationTable = "_brimvale_migrations";

// Brings the database up to date on one pooled connection.
Result<void, DatabaseError> run_migrations(const StoreHandle& store, std::span<const Migration> migrations);

// Opens the pool on the database file (created when absent) and applies the migrations.
Result<StoreHandle, DatabaseError> open_store(const std::filesystem::path& path);
Result<StoreHandle, DatabaseError> open_store(const std::filesystem::path& path, std::span<const Migration> migrations,
                                              PoolOptions options, int busy_timeout_ms = 5000);

}  // namespace brimvale::store
