#include "tasks/scheduler_tick.h"

#include <string>

#include "store/records.h"

namespace brimvale::tasks {

namespace {

const std::string kDueQuery = "SELECT " + std::string(kTaskColumns) +
                              " FROM tasks WHERE enabled = 1 AND next_run_utc IS NOT NULL AND next_run_utc <= ? "
                              "ORDER BY next_run_utc ASC LIMIT ?";

// A paused or already moved task gets no run row: the occurrence is no longer due.
constexpr std::string_view kClaimInsert =
    "INSERT OR IGNORE INTO task_runs (task_id, scheduled_utc, started_utc, status) "
    "SELECT ?, ?, ?, ? WHERE EXISTS (SELECT 1 FROM tasks WHERE id = ? AND next_run_utc = ? AND enabled = 1)";
constexpr std::string_view kClaimMove =
    "UPDATE tasks SET next_run_utc = ?, enabled = ? WHERE id = ? AND next_run_utc = ? AND enabled = 1";
constexpr std::string_view kFinish =
    "UPDATE task_runs SET status = ?, detail = ? WHERE task_id = ? AND scheduled_utc = ?";

std::optional<std::int64_t> next_run_after(const Task& task, std::int64_t now) {
    auto schedule = schedule_from_task(task);
    if (!schedule || schedule->recurrence == Recurrence::none) return std::nullopt;
    return compute_next_run(*schedule, now);
}

}  // namespace

Result<std::vector<Task>, store::DatabaseError> due_tasks(const store::StoreHandle& store, std::int64_t now,
                                                          std::int64_t limit) {
    return store.run([&](store::Connection& conn) -> Result<std::vector<Task>, store::DatabaseError> {
        BRIMVALE_TRY(auto stmt, conn.prepare(kDueQuery));
        BRIMVALE_TRY_VOID(stmt.bind_all(now, limit));
        return store::collect_rows(stmt, deserialize_task);
    });
}

Result<bool, store::DatabaseError> claim_task_run(const store::StoreHandle& store, std::int64_t task_id,
                                                  std::int64_t scheduled_utc, std::int64_t started_utc,
                                                  std::string_view status, std::optional<std::int64_t> next_run) {
    return store.run([&](store::Connection& conn) -> Result<bool, store::DatabaseError> {
        // Immediate: the write lock is taken (or waited for) before anything is read.
        BRIMVALE_TRY_VOID(conn.execute_script("BEGIN IMMEDIATE"));
        auto body = [&]() -> Result<bool, store::DatabaseError> {
            BRIMVALE_TRY(auto inserted,
                         conn.execute(kClaimInsert, task_id, scheduled_utc, started_utc, status, task_id, scheduled_utc));
            const std::int64_t enabled = next_run ? 1 : 0;
            BRIMVALE_TRY_VOID(conn.execute(kClaimMove, next_run, enabled, task_id, scheduled_utc));
            BRIMVALE_TRY_VOID(conn.execute_script("COMMIT"));
            return inserted > 0;
        };
        auto result = body();
        if (!result && conn.in_transaction()) (void)conn.execute_script("ROLLBACK");
        return result;
    });
}

Result<void, store::DatabaseError> finish_task_run(const store::StoreHandle& store, std::int64_t task_id,
                                                   std::int64_t scheduled_utc, std::string_view status,
                                                   std::string_view detail) {
    return store.run([&](store::Connection& conn) -> Result<void, store::DatabaseError> {
        BRIMVALE_TRY_VOID(conn.execute(kFinish, status, detail, task_id, scheduled_utc));
        return {};
    });
}

Result<std::vector<TaskRun>, store::DatabaseError> scheduler_tick(const store::StoreHandle& store, TaskRunner& runner,
                                                                  std::int64_t now) {
    BRIMVALE_TRY(auto due, due_tasks(store, now, kDueBatch));
    std::vector<TaskRun> runs;
    for (const auto& task : due) {
        if (!task.next_run_utc) continue;
        const std::int64_t scheduled = *task.next_run_utc;
        const bool on_time = now - scheduled <= kOnTimeWindowSeconds;
        const bool skip = !on_time && task.missed_policy == "skip";
        const std::string_view claim_status = skip ? "skipped" : "claimed";
        // Always from now: however many occurrences were missed, the task moves past them at once.
        const auto next = next_run_after(task, now);

        BRIMVALE_TRY(bool inserted, claim_task_run(store, task.id, scheduled, now, claim_status, next));
        if (!inserted) continue;
        if (skip) {
            BRIMVALE_TRY_VOID(finish_task_run(store, task.id, scheduled, "skipped", kMissedDetail));
            continue;
        }
        auto outcome = runner.execute_task_action(task.action_kind, task.action_payload, task.title);
        const std::string status = outcome.ok ? "ok" : "failed";
        BRIMVALE_TRY_VOID(finish_task_run(store, task.id, scheduled, status, outcome.detail));
        runs.push_back(TaskRun{0, task.id, scheduled, now, status, std::move(outcome.detail)});
    }
    return runs;
}

}  // namespace brimvale::tasks
