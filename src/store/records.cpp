#include "store/records.h"

#include <nlohmann/json.hpp>

namespace brimvale::store {

namespace {

Result<std::int64_t, DatabaseError> int_column(const Statement& row, std::string_view name) {
    BRIMVALE_TRY(int index, row.column_index(name));
    return row.read_int64(index);
}
Result<std::optional<std::int64_t>, DatabaseError> optional_int_column(const Statement& row, std::string_view name) {
    BRIMVALE_TRY(int index, row.column_index(name));
    return row.read_optional_int64(index);
}
Result<bool, DatabaseError> flag_column(const Statement& row, std::string_view name) {
    BRIMVALE_TRY(int index, row.column_index(name));
    return row.read_flag(index);
}
Result<std::string, DatabaseError> text_column(const Statement& row, std::string_view name) {
    BRIMVALE_TRY(int index, row.column_index(name));
    return row.read_text(index);
}
Result<Bytes, DatabaseError> bytes_column(const Statement& row, std::string_view name) {
    BRIMVALE_TRY(int index, row.column_index(name));
    return row.read_bytes(index);
}

}  // namespace

Result<Todo, DatabaseError> decode_todo(const Statement& row) {
    Todo todo;
    BRIMVALE_TRY(todo.id, int_column(row, "id"));
    BRIMVALE_TRY(todo.title, text_column(row, "title"));
    BRIMVALE_TRY(todo.done, flag_column(row, "done"));
    BRIMVALE_TRY(todo.created_utc, int_column(row, "created_utc"));
    BRIMVALE_TRY(todo.completed_utc, optional_int_column(row, "completed_utc"));
    return todo;
}

Result<StoredMemory, DatabaseError> decode_stored_memory(const Statement& row) {
    StoredMemory memory;
    BRIMVALE_TRY(memory.id, int_column(row, "id"));
    BRIMVALE_TRY(memory.payload, bytes_column(row, "payload"));
    BRIMVALE_TRY(memory.created_utc, int_column(row, "created_utc"));
    BRIMVALE_TRY(memory.updated_utc, int_column(row, "updated_utc"));
    return memory;
}

Result<LauncherUsage, DatabaseError> decode_launcher_usage(const Statement& row) {
    LauncherUsage usage;
    BRIMVALE_TRY(usage.app_id, text_column(row, "app_id"));
    BRIMVALE_TRY(usage.launches, int_column(row, "launches"));
    BRIMVALE_TRY(usage.last_launch_utc, int_column(row, "last_launch_utc"));
    BRIMVALE_TRY(usage.starred, flag_column(row, "starred"));
    return usage;
}

nlohmann::ordered_json serialize_todo(const Todo& todo) {
    nlohmann::ordered_json out;
    out["id"] = todo.id;
    out["title"] = todo.title;
    out["done"] = todo.done;
    out["created_utc"] = todo.created_utc;
    out["completed_utc"] = todo.completed_utc ? nlohmann::ordered_json(*todo.completed_utc) : nlohmann::ordered_json();
    return out;
}

}  // namespace brimvale::store
