#pragma once
// The to-do list: short titles that can be ticked off.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "store/database_error.h"
#include "store/records.h"
#include "store/store_handle.h"

namespace brimvale::tasks {

inline constexpr std::size_t kMaxTodoTitle = 200;

enum class TodoRefusal { TitleEmpty, TitleTooLong };

struct TodoError {
    std::variant<TodoRefusal, store::DatabaseError> cause;
    // The refusal's text, or the database failure's own message.
    std::string text() const;
};

Result<std::int64_t, TodoError> todos_add(const store::StoreHandle& store, std::int64_t now, const std::string& title);
Result<std::vector<store::Todo>, store::DatabaseError> todos_list(const store::StoreHandle& store);
Result<bool, store::DatabaseError> todos_set_done(const store::StoreHandle& store, std::int64_t now, std::int64_t id,
                                                  bool done);
Result<bool, store::DatabaseError> todos_remove(const store::StoreHandle& store, std::int64_t id);

}  // namespace brimvale::tasks
