// The next run of 10,000 tasks, and one tick over 10,000 tasks of which 100 are due.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

#include "store/migrations.h"
#include "tasks/scheduler_tick.h"
#include "tasks/task_model.h"

using namespace brimvale;

namespace {

constexpr std::int64_t kNow = 1'814'400'000;  // 2027-07-01T00:00Z

void BM_NextRunOfTenThousandTasks(benchmark::State& state) {
    const char* zones[] = {"America/New_York", "Australia/Sydney", "Europe/Berlin", "UTC"};
    std::vector<tasks::TaskSchedule> schedules;
    for (int i = 0; i < 10'000; ++i)
        schedules.push_back({*tasks::parse_calendar_date("2027-06-01"), static_cast<std::uint32_t>(i % 1440),
                             tasks::find_zone(zones[i % 4]), static_cast<tasks::Recurrence>(i % 4)});
    for (auto _ : state)
        for (const auto& s : schedules) benchmark::DoNotOptimize(tasks::compute_next_run(s, kNow));
}
BENCHMARK(BM_NextRunOfTenThousandTasks)->Unit(benchmark::kMillisecond);

struct NoAction final : tasks::TaskRunner {
    tasks::RunOutcome execute_task_action(const std::string&, const std::string&, const std::string&) override {
        return {true, "notified"};
    }
};

void BM_TickOverTenThousandTasksWithHundredDue(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("brimvale-bench-tasks-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto store = *store::open_store(dir / "brimvale.db");
    NoAction runner;
    auto reset = [&] {
        (void)store.run([](store::Connection& conn) -> Result<void, store::DatabaseError> {
            BRIMVALE_TRY_VOID(conn.execute_script("BEGIN; DELETE FROM task_runs; DELETE FROM tasks;"));
            for (int i = 0; i < 10'000; ++i) {
                // 100 due now, the rest later today.
                const std::int64_t next = i < 100 ? kNow - 30 : kNow + 60 + i;
                BRIMVALE_TRY_VOID(conn.execute(
                    "INSERT INTO tasks (title, action_kind, recurrence, local_minutes, anchor_date, timezone, "
                    "missed_policy, next_run_utc, created_utc) VALUES ('t', 'reminder', 'daily', 0, '2027-06-01', "
                    "'Europe/Berlin', 'run_once', ?, 0)",
                    next));
            }
            return conn.execute_script("COMMIT");
        });
    };
    for (auto _ : state) {
        state.PauseTiming();
        reset();
        state.ResumeTiming();
        // Two ticks take the 100 due in batches of 50.
        benchmark::DoNotOptimize(tasks::scheduler_tick(store, runner, kNow));
        benchmark::DoNotOptimize(tasks::scheduler_tick(store, runner, kNow));
    }
    store.close();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TickOverTenThousandTasksWithHundredDue)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
