#pragma once
// Emptying the user tables one by one, then compacting the file.
#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "store/database_error.h"
#include "store/store_handle.h"

namespace brimvale::store {

struct EraseCounts {
    std::uint64_t todos = 0;
    std::uint64_t snippets = 0;
    std::uint64_t tasks = 0;
    std::uint64_t launcher_usage = 0;
    std::uint64_t clipboard_items = 0;
    std::uint64_t memories = 0;
    std::uint64_t settings = 0;
    std::uint64_t secrets = 0;
};

// Keys in the order above.
nlohmann::ordered_json erase_counts_to_json(const EraseCounts& counts);

// Runs "DELETE FROM <table>" once; only the program's own table names are accepted.
Result<std::uint64_t, DatabaseError> erase_table(const StoreHandle& store, std::string_view table);

// Deletes todos … settings (and secrets when asked), each in its own statement, stopping at the
// first failure; then a TRUNCATE checkpoint and VACUUM, whose failures are ignored.
Result<EraseCounts, DatabaseError> erase_local_tables(const StoreHandle& store, bool include_secrets);

}  // namespace brimvale::store
