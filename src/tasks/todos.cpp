#include "tasks/todos.h"

#include <optional>

#include "base/text.h"

namespace brimvale::tasks {

using store::Connection;
using store::DatabaseError;

std::string TodoError::text() const {
    if (const auto* refusal = std::get_if<TodoRefusal>(&cause))
        return *refusal == TodoRefusal::TitleEmpty ? "title is empty" : "title is too long";
    return std::get<DatabaseError>(cause).message();
}

Result<std::int64_t, TodoError> todos_add(const store::StoreHandle& store, std::int64_t now, const std::string& title) {
    const std::string trimmed = trim_white_space(title);
    if (trimmed.empty()) return fail(TodoError{TodoRefusal::TitleEmpty});
    if (scalar_count(trimmed) > kMaxTodoTitle) return fail(TodoError{TodoRefusal::TitleTooLong});
    auto id = store.run([&](Connection& conn) -> Result<std::int64_t, DatabaseError> {
        BRIMVALE_TRY_VOID(conn.execute("INSERT INTO todos (title, done, created_utc) VALUES (?, 0, ?)", trimmed, now));
        return conn.last_insert_rowid();
    });
    if (!id) return fail(TodoError{std::move(id).error()});
    return *id;
}

Result<std::vector<store::Todo>, DatabaseError> todos_list(const store::StoreHandle& store) {
    return store.run([&](Connection& conn) -> Result<std::vector<store::Todo>, DatabaseError> {
        BRIMVALE_TRY(auto stmt, conn.prepare("SELECT id, title, done, created_utc, completed_utc FROM todos "
                                             "ORDER BY done ASC, created_utc DESC, id DESC"));
        return store::collect_rows(stmt, store::decode_todo);
    });
}

Result<bool, DatabaseError> todos_set_done(const store::StoreHandle& store, std::int64_t now, std::int64_t id, bool done) {
    const std::optional<std::int64_t> completed = done ? std::optional<std::int64_t>(now) : std::nullopt;
    return store.run([&](Connection& conn) -> Result<bool, DatabaseError> {
        BRIMVALE_TRY(auto changed, conn.execute("UPDATE todos SET done = ?, completed_utc = ? WHERE id = ?",
                                                std::int64_t{done ? 1 : 0}, completed, id));
        return changed > 0;
    });
}

Result<bool, DatabaseError> todos_remove(const store::StoreHandle& store, std::int64_t id) {
    return store.run([&](Connection& conn) -> Result<bool, DatabaseError> {
        BRIMVALE_TRY(auto changed, conn.execute("DELETE FROM todos WHERE id = ?", id));
        return changed > 0;
    });
}

}  // namespace brimvale::tasks
