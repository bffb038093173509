#include "tasks/task_commands.h"

#include <algorithm>
#include <string>

#include "store/records.h"

namespace brimvale::tasks {

namespace {

using store::Connection;
using store::DatabaseError;

const std::string kListQuery = "SELECT " + std::string(kTaskColumns) +
                               " FROM tasks ORDER BY enabled DESC, next_run_utc IS NULL, next_run_utc ASC, id ASC";
const std::string kNextQuery = "SELECT " + std::string(kTaskColumns) +
                               " FROM tasks WHERE enabled = 1 AND next_run_utc IS NOT NULL ORDER BY next_run_utc ASC LIMIT 1";
const std::string kOneQuery = "SELECT " + std::string(kTaskColumns) + " FROM tasks WHERE id = ?";
constexpr std::string_view kInsert =
    "INSERT INTO tasks (title, action_kind, action_payload, recurrence, local_minutes, anchor_date, timezone, "
    "missed_policy, enabled, next_run_utc, created_utc) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?)";
constexpr std::string_view kRunsQuery =
    "SELECT id, task_id, scheduled_utc, started_utc, status, detail FROM task_runs ORDER BY started_utc DESC, id DESC "
    "LIMIT ?";

Result<std::optional<Task>, DatabaseError> one_task(Connection& conn, const std::string& sql, auto... args) {
    BRIMVALE_TRY(auto stmt, conn.prepare(sql));
    BRIMVALE_TRY_VOID(stmt.bind_all(args...));
    BRIMVALE_TRY(bool row, stmt.step());
    if (!row) return std::optional<Task>{};
    BRIMVALE_TRY(Task task, deserialize_task(stmt));
    return std::optional<Task>(std::move(task));
}

}  // namespace

Result<std::int64_t, TaskError> tasks_add(const store::StoreHandle& store, std::int64_t now, Zone zone,
                                          const NewTask& input) {
    auto valid = validate_new_task(input);
    if (!valid) return fail(TaskError{valid.error()});
    if (!zone) zone = utc_zone();
    const TaskSchedule schedule{valid->anchor_date, valid->local_minutes, zone, valid->recurrence};
    const auto next = compute_next_run(schedule, now);
    if (!next) return fail(TaskError{TaskInputError::AlreadyPassed});

    auto inserted = store.run([&](Connection& conn) -> Result<std::int64_t, DatabaseError> {
        BRIMVALE_TRY_VOID(conn.execute(kInsert, valid->title, valid->action_kind, valid->action_payload,
                                       recurrence_text(valid->recurrence), std::int64_t{valid->local_minutes},
                                       format_calendar_date(valid->anchor_date), zone_name(zone), valid->missed_policy,
                                       *next, now));
        return conn.last_insert_rowid();
    });
    if (!inserted) return fail(TaskError{std::move(inserted).error()});
    return *inserted;
}

Result<std::vector<Task>, DatabaseError> tasks_list(const store::StoreHandle& store) {
    return store.run([&](Connection& conn) -> Result<std::vector<Task>, DatabaseError> {
        BRIMVALE_TRY(auto stmt, conn.prepare(kListQuery));
        return store::collect_rows(stmt, deserialize_task);
    });
}

Result<std::optional<Task>, DatabaseError> tasks_next(const store::StoreHandle& store) {
    return store.run([&](Connection& conn) { return one_task(conn, kNextQuery); });
}

Result<bool, DatabaseError> tasks_remove(const store::StoreHandle& store, std::int64_t id) {
    return store.run([&](Connection& conn) -> Result<bool, DatabaseError> {
        BRIMVALE_TRY(auto changed, conn.execute("DELETE FROM tasks WHERE id = ?", id));
        return changed > 0;
    });
}

Result<bool, DatabaseError> tasks_set_enabled(const store::StoreHandle& store, std::int64_t now, std::int64_t id,
                                              bool enabled) {
    BRIMVALE_TRY(auto task, store.run([&](Connection& conn) { return one_task(conn, kOneQuery, id); }));
    if (!task) return false;
    std::int64_t store_enabled = 0;
    std::optional<std::int64_t> next = task->next_run_utc;
    if (enabled) {
        next.reset();
        if (auto schedule = schedule_from_task(*task)) next = compute_next_run(*schedule, now);
        store_enabled = next ? 1 : 0;
    }
    return store.run([&](Connection& conn) -> Result<bool, DatabaseError> {
        BRIMVALE_TRY(auto changed,
                     conn.execute("UPDATE tasks SET enabled = ?, next_run_utc = ? WHERE id = ?", store_enabled, next, id));
        return changed > 0;
    });
}

Result<std::vector<TaskRun>, DatabaseError> tasks_runs(const store::StoreHandle& store, std::int64_t limit) {
    const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, kMaxRunsListed);
    return store.run([&](Connection& conn) -> Result<std::vector<TaskRun>, DatabaseError> {
        BRIMVALE_TRY(auto stmt, conn.prepare(kRunsQuery));
        BRIMVALE_TRY_VOID(stmt.bind_all(clamped));
        return store::collect_rows(stmt, deserialize_task_run);
    });
}

}  // namespace brimvale::tasks
