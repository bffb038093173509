#include "store/erase.h"

#include <array>
#include <string>

#include <nlohmann/json.hpp>

namespace brimvale::store {

namespace {
constexpr std::array<std::string_view, 8> kErasable{
    "todos", "snippets", "tasks", "launcher_usage", "clipboard_items", "memories", "settings", "secrets",
};
}  // namespace

nlohmann::ordered_json erase_counts_to_json(const EraseCounts& c) {
    nlohmann::ordered_json out;
    out["todos"] = c.todos;
    out["snippets"] = c.snippets;
    out["tasks"] = c.tasks;
    out["launcher_usage"] = c.launcher_usage;
    out["clipboard_items"] = c.clipboard_items;
    out["memories"] = c.memories;
    out["settings"] = c.settings;
    out["secrets"] = c.secrets;
    return out;
}

Result<std::uint64_t, DatabaseError> erase_table(const StoreHandle& store, std::string_view table) {
    // A table name cannot be bound, so the text is built only from the fixed list.
    bool known = false;
    for (auto name : kErasable) known = known || name == table;
    if (!known) return fail(DatabaseError{DatabaseErrorKind::invalid_argument, 0, 0, 0, {}, "unknown table"});
    const std::string sql = "DELETE FROM " + std::string(table);
    return store.run([&](Connection& conn) { return conn.execute(sql); });
}

Result<EraseCounts, DatabaseError> erase_local_tables(const StoreHandle& store, bool include_secrets) {
    EraseCounts counts;
    std::uint64_t* slots[] = {&counts.todos,           &counts.snippets, &counts.tasks,    &counts.launcher_usage,
                              &counts.clipboard_items, &counts.memories, &counts.settings, &counts.secrets};
    const std::size_t tables = include_secrets ? 8 : 7;
    for (std::size_t i = 0; i < tables; ++i) {
        BRIMVALE_TRY(*slots[i], erase_table(store, kErasable[i]));
    }
    (void)store.run([](Connection& conn) { return conn.execute_script("PRAGMA wal_checkpoint(TRUNCATE)"); });
    (void)store.run([](Connection& conn) { return conn.execute_script("VACUUM"); });
    return counts;
}

}  // namespace brimvale::store
