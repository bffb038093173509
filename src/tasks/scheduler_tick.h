#pragma once
// One scheduler tick: claim each due occurrence once in the database, move its task on, skip or
// run it by its missed-run policy, and record the outcome. Ticks may overlap; the unique run row
// per task and due time and the guarded move keep an occurrence from running twice.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/database_error.h"
#include "store/store_handle.h"
#include "tasks/task_model.h"

namespace brimvale::tasks {

inline constexpr std::int64_t kDueBatch = 50;
// An occurrence at most this many seconds late is on time, whatever its policy.
inline constexpr std::int64_t kOnTimeWindowSeconds = 120;
inline constexpr std::string_view kMissedDetail = "missed while Brimvale was not running";

struct RunOutcome {
    bool ok = false;
    std::string detail;
};

using OutcomeDone = std::function<void(RunOutcome)>;

// Carries out a task's action; never touches the task tables.
class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    virtual RunOutcome execute_task_action(const std::string& action_kind, const std::string& action_payload,
                                           const std::string& title) = 0;
    // The same for a tick that does not wait: `done` gets the outcome once, on any thread but the
    // host's (a reminder's outcome comes when the page has it, and no thread waits meanwhile).
    virtual void execute_task_action_then(const std::string& action_kind, const std::string& action_payload,
                                          const std::string& title, OutcomeDone done) {
        done(execute_task_action(action_kind, action_payload, title));
    }
};

Result<std::vector<Task>, store::DatabaseError> due_tasks(const store::StoreHandle& store, std::int64_t now,
                                                          std::int64_t limit);

// One transaction: the run row, then the move to the next run. Both happen only while the task is
// still enabled and still due at `scheduled_utc`. True when this claim wrote the run row.
Result<bool, store::DatabaseError> claim_task_run(const store::StoreHandle& store, std::int64_t task_id,
                                                  std::int64_t scheduled_utc, std::int64_t started_utc,
                                                  std::string_view status, std::optional<std::int64_t> next_run);

Result<void, store::DatabaseError> finish_task_run(const store::StoreHandle& store, std::int64_t task_id,
                                                   std::int64_t scheduled_utc, std::string_view status,
                                                   std::string_view detail);

using TickResult = Result<std::vector<TaskRun>, store::DatabaseError>;
using TickDone = std::function<void(TickResult)>;

// The runs carried out and recorded, in order; the first database error ends the tick. Waits for
// each action's outcome.
TickResult scheduler_tick(const store::StoreHandle& store, TaskRunner& runner, std::int64_t now);

// The same without waiting: each action's outcome takes the tick on (on the thread that brings
// it), and `done` gets the result once.
void scheduler_tick_then(store::StoreHandle store, std::shared_ptr<TaskRunner> runner, std::int64_t now,
                         TickDone done);

}  // namespace brimvale::tasks
