#pragma once
// Typed records read from rows, and the row stream every listing goes through.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "store/sqlite.h"

namespace brimvale::store {

struct Todo {
    std::int64_t id = 0;
    std::string title;
    bool done = false;
    std::int64_t created_utc = 0;
    std::optional<std::int64_t> completed_utc;
};

struct StoredMemory {
    std::int64_t id = 0;
    Bytes payload;
    std::int64_t created_utc = 0;
    std::int64_t updated_utc = 0;
};

struct LauncherUsage {
    std::string app_id;
    std::int64_t launches = 0;
    std::int64_t last_launch_utc = 0;
    bool starred = false;
};

// By column name; NULL only in optional fields, and no other storage type.
Result<Todo, DatabaseError> decode_todo(const Statement& row);
Result<StoredMemory, DatabaseError> decode_stored_memory(const Statement& row);
Result<LauncherUsage, DatabaseError> decode_launcher_usage(const Statement& row);

nlohmann::ordered_json serialize_todo(const Todo& todo);

// Steps `stmt` to the end, decoding each row; the first failure fails the whole listing.
template <class Decode>
auto collect_rows(Statement& stmt, Decode&& decode)
    -> Result<std::vector<typename std::invoke_result_t<Decode, const Statement&>::value_type>, DatabaseError> {
    using T = typename std::invoke_result_t<Decode, const Statement&>::value_type;
    std::vector<T> out;
    while (true) {
        BRIMVALE_TRY(bool row, stmt.step());
        if (!row) return out;
        BRIMVALE_TRY(T value, decode(std::as_const(stmt)));
        out.push_back(std::move(value));
    }
}

// Calls `visit(record)` for each decoded row, in order; `visit` returns false to stop early.
template <class Decode, class Visit>
Result<void, DatabaseError> for_each_row(Statement& stmt, Decode&& decode, Visit&& visit) {
    while (true) {
        BRIMVALE_TRY(bool row, stmt.step());
        if (!row) return {};
        BRIMVALE_TRY(auto value, decode(std::as_const(stmt)));
        if (!visit(std::move(value))) return {};
    }
}

}  // namespace brimvale::store
