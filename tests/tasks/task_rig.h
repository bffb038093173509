#pragma once
// A real database file in a fresh folder, tasks written straight into it, and a runner that
// records what it was asked to do.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/migrations.h"
#include "store/records.h"
#include "store/store_handle.h"
#include "tasks/scheduler_tick.h"
#include "tasks/task_commands.h"
#include "temp_dir.h"

namespace brimvale::test {

class RecordingRunner final : public tasks::TaskRunner {
public:
    struct Call {
        std::string kind, payload, title;
    };
    tasks::RunOutcome execute_task_action(const std::string& kind, const std::string& payload,
                                          const std::string& title) override {
        std::lock_guard lock(m_mutex);
        m_calls.push_back({kind, payload, title});
        return m_outcome;
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    void set_outcome(tasks::RunOutcome outcome) {
        std::lock_guard lock(m_mutex);
        m_outcome = std::move(outcome);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    tasks::RunOutcome m_outcome{true, "done"};
};

struct TaskRow {
    std::string title = "task";
    std::string action_kind = "reminder";
    std::string action_payload;
    std::string recurrence = "daily";
    std::int64_t local_minutes = 9 * 60;
    std::string anchor_date = "2027-01-01";
    std::string timezone = "UTC";
    std::string missed_policy = "run_once";
    bool enabled = true;
    std::optional<std::int64_t> next_run_utc;
};

class TaskRig {
public:
    TaskRig() {
        auto opened = store::open_store(m_dir / "brimvale.db");
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().message());
        if (opened) m_store = std::move(*opened);
    }
    const store::StoreHandle& store() const { return m_store; }
    std::filesystem::path db_path() const { return m_dir / "brimvale.db"; }

    std::int64_t insert(const TaskRow& row) {
        auto id = m_store.run([&](store::Connection& conn) -> Result<std::int64_t, store::DatabaseError> {
            BRIMVALE_TRY_VOID(conn.execute(
                "INSERT INTO tasks (title, action_kind, action_payload, recurrence, local_minutes, anchor_date, "
                "timezone, missed_policy, enabled, next_run_utc, created_utc) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)",
                row.title, row.action_kind, row.action_payload, row.recurrence, row.local_minutes, row.anchor_date,
                row.timezone, row.missed_policy, std::int64_t{row.enabled ? 1 : 0}, row.next_run_utc));
            return conn.last_insert_rowid();
        });
        EXPECT_TRUE(id);
        return id ? *id : 0;
    }

    void exec(const std::string& sql) {
        auto done = m_store.run([&](store::Connection& conn) { return conn.execute_script(sql); });
        EXPECT_TRUE(done) << sql << ": " << (done ? "" : done.error().message());
    }

    tasks::Task task(std::int64_t id) {
        auto all = tasks::tasks_list(m_store);
        EXPECT_TRUE(all);
        for (const auto& t : *all)
            if (t.id == id) return t;
        ADD_FAILURE() << "no task " << id;
        return {};
    }

    // Every run row, newest start first.
    std::vector<tasks::TaskRun> runs() {
        auto all = m_store.run([](store::Connection& conn) -> Result<std::vector<tasks::TaskRun>, store::DatabaseError> {
            BRIMVALE_TRY(auto stmt, conn.prepare("SELECT id, task_id, scheduled_utc, started_utc, status, detail FROM "
                                                 "task_runs ORDER BY started_utc DESC, id DESC"));
            return store::collect_rows(stmt, tasks::deserialize_task_run);
        });
        EXPECT_TRUE(all);
        return all ? *all : std::vector<tasks::TaskRun>{};
    }

private:
    TempDir m_dir;
    store::StoreHandle m_store;
};

}  // namespace brimvale::test
