#include "tasks/scheduler_tick.h"

#include <future>
#include <memory>
#include <string>
#include <utility>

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

namespace {

// One tick's way through its due tasks: an action's outcome takes it on to the next task.
class TickRun : public std::enable_shared_from_this<TickRun> {
public:
    TickRun(store::StoreHandle store, std::shared_ptr<TaskRunner> keep, TaskRunner& runner, std::int64_t now,
            TickDone done)
        : m_store(std::move(store)), m_keep(std::move(keep)), m_runner(runner), m_now(now), m_done(std::move(done)) {}

    void start() {
        auto due = due_tasks(m_store, m_now, kDueBatch);
        if (!due) return end(std::unexpected(std::move(due).error()));
        m_due = std::move(*due);
        step();
    }

private:
    void step() {
        while (m_next < m_due.size()) {
            const Task& task = m_due[m_next++];
            if (!task.next_run_utc) continue;
            const std::int64_t scheduled = *task.next_run_utc;
            const bool on_time = m_now - scheduled <= kOnTimeWindowSeconds;
            const bool skip = !on_time && task.missed_policy == "skip";
            const std::string_view claim_status = skip ? "skipped" : "claimed";
            // Always from now: however many occurrences were missed, the task moves past them at once.
            const auto next = next_run_after(task, m_now);

            auto inserted = claim_task_run(m_store, task.id, scheduled, m_now, claim_status, next);
            if (!inserted) return end(std::unexpected(std::move(inserted).error()));
            if (!*inserted) continue;
            if (skip) {
                auto finished = finish_task_run(m_store, task.id, scheduled, "skipped", kMissedDetail);
                if (!finished) return end(std::unexpected(std::move(finished).error()));
                continue;
            }
            m_runner.execute_task_action_then(
                task.action_kind, task.action_payload, task.title,
                [self = shared_from_this(), id = task.id, scheduled](RunOutcome outcome) {
                    self->record(id, scheduled, std::move(outcome));
                });
            return;
        }
        end(std::move(m_runs));
    }

    void record(std::int64_t task_id, std::int64_t scheduled, RunOutcome outcome) {
        const std::string status = outcome.ok ? "ok" : "failed";
        auto finished = finish_task_run(m_store, task_id, scheduled, status, outcome.detail);
        if (!finished) return end(std::unexpected(std::move(finished).error()));
        m_runs.push_back(TaskRun{0, task_id, scheduled, m_now, status, std::move(outcome.detail)});
        step();
    }

    void end(TickResult result) {
        if (auto done = std::exchange(m_done, nullptr)) done(std::move(result));
    }

    store::StoreHandle m_store;
    std::shared_ptr<TaskRunner> m_keep;
    TaskRunner& m_runner;
    std::int64_t m_now;
    TickDone m_done;
    std::vector<Task> m_due;
    std::size_t m_next = 0;
    std::vector<TaskRun> m_runs;
};

}  // namespace

TickResult scheduler_tick(const store::StoreHandle& store, TaskRunner& runner, std::int64_t now) {
    std::promise<TickResult> result;
    auto future = result.get_future();
    std::make_shared<TickRun>(store, nullptr, runner, now, [&result](TickResult r) { result.set_value(std::move(r)); })
        ->start();
    return future.get();
}

void scheduler_tick_then(store::StoreHandle store, std::shared_ptr<TaskRunner> runner, std::int64_t now,
                         TickDone done) {
    if (!runner) return done(std::vector<TaskRun>{});
    TaskRunner& ref = *runner;
    std::make_shared<TickRun>(std::move(store), std::move(runner), ref, now, std::move(done))->start();
}

}  // namespace brimvale::tasks
