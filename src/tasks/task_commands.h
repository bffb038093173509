#pragma once
// The page's task commands. Each runs its statements one at a time through the pool, without a
// transaction; the scheduler's tick changes the same rows meanwhile.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "store/database_error.h"
#include "store/store_handle.h"
#include "tasks/new_task.h"
#include "tasks/task_model.h"

namespace brimvale::tasks {

// The clock the task and to-do commands read "now" from (the harness moves it in tests).
struct TaskClock {
    std::shared_ptr<const WallClock> clock = std::make_shared<SystemWallClock>();
    std::int64_t now_utc() const { return clock->now_utc(); }
};

inline constexpr std::int64_t kMaxRunsListed = 100;

// Validates, anchors to `zone` and stores a new task enabled; the new id.
Result<std::int64_t, TaskError> tasks_add(const store::StoreHandle& store, std::int64_t now, Zone zone,
                                          const NewTask& input);
Result<std::vector<Task>, store::DatabaseError> tasks_list(const store::StoreHandle& store);
Result<std::optional<Task>, store::DatabaseError> tasks_next(const store::StoreHandle& store);
Result<bool, store::DatabaseError> tasks_remove(const store::StoreHandle& store, std::int64_t id);
// Resuming schedules from `now`; pausing keeps the stored next run.
Result<bool, store::DatabaseError> tasks_set_enabled(const store::StoreHandle& store, std::int64_t now,
                                                     std::int64_t id, bool enabled);
Result<std::vector<TaskRun>, store::DatabaseError> tasks_runs(const store::StoreHandle& store, std::int64_t limit);

}  // namespace brimvale::tasks
