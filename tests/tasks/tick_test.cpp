// The scheduler tick on a real database file: on-time and missed occurrences by policy, claims
// that another tick or a pause got to first, batches, and the outcome records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/sim/recording_opener.h"
#include "task_rig.h"
#include "tasks/executor.h"
#include "tasks/scheduler_tick.h"
#include "time_text.h"

namespace brimvale::tasks {
namespace {

using test::RecordingRunner;
using test::TaskRig;
using test::TaskRow;
using test::utc;

TaskRow daily_at_nine(std::int64_t next, std::string policy = "run_once") {
    TaskRow row;
    row.next_run_utc = next;
    row.missed_policy = std::move(policy);
    return row;
}

TEST(SchedulerTick, OnTimeWindowIsTwoMinutesWhateverThePolicy) {
    TaskRig rig;
    RecordingRunner runner;
    const auto due = utc("2027-03-01T09:00");
    const auto on_time = rig.insert(daily_at_nine(due, "skip"));
    auto runs = scheduler_tick(rig.store(), runner, due + 120);
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ((*runs)[0].task_id, on_time);
    EXPECT_EQ((*runs)[0].status, "ok");
    EXPECT_EQ((*runs)[0].id, 0);
    EXPECT_EQ(rig.task(on_time).next_run_utc, utc("2027-03-02T09:00"));

    TaskRig late_rig;
    RecordingRunner late_runner;
    const auto late = late_rig.insert(daily_at_nine(due, "skip"));
    runs = scheduler_tick(late_rig.store(), late_runner, due + 121);
    ASSERT_TRUE(runs);
    EXPECT_TRUE(runs->empty());
    EXPECT_TRUE(late_runner.calls().empty());
    auto rows = late_rig.runs();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, "skipped");
    EXPECT_EQ(rows[0].detail, "missed while Brimvale was not running");
    EXPECT_EQ(rows[0].scheduled_utc, due);
    EXPECT_EQ(late_rig.task(late).next_run_utc, utc("2027-03-02T09:00"));
}

TEST(SchedulerTick, DowntimeCatchesUpOnceOrSkipsByPolicy) {
    TaskRig rig;
    RecordingRunner runner;
    // Five daily occurrences passed while the computer was off.
    const auto stored = utc("2027-03-01T09:00");
    const auto now = utc("2027-03-05T15:00");
    const auto catch_up = rig.insert(daily_at_nine(stored, "run_once"));
    const auto skipped = rig.insert(daily_at_nine(stored, "skip"));

    auto runs = scheduler_tick(rig.store(), runner, now);
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ((*runs)[0].task_id, catch_up);
    EXPECT_EQ((*runs)[0].scheduled_utc, stored);
    EXPECT_EQ((*runs)[0].started_utc, now);
    EXPECT_EQ(runner.calls().size(), 1u);
    for (auto id : {catch_up, skipped}) {
        EXPECT_EQ(rig.task(id).next_run_utc, utc("2027-03-06T09:00"));
        EXPECT_TRUE(rig.task(id).enabled);
    }
    auto rows = rig.runs();
    ASSERT_EQ(rows.size(), 2u);
    std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.task_id < b.task_id; });
    EXPECT_EQ(rows[0].status, "ok");
    EXPECT_EQ(rows[0].detail, "done");
    EXPECT_EQ(rows[1].status, "skipped");

    // Nothing more until the next occurrence.
    runs = scheduler_tick(rig.store(), runner, now + 60);
    ASSERT_TRUE(runs);
    EXPECT_TRUE(runs->empty());
}

TEST(SchedulerTick, OneTimeTasksEndAfterTheirOccurrenceWhateverTheOutcome) {
    const auto due = utc("2027-03-01T09:00");
    const struct {
        const char* what;
        std::string policy;
        std::int64_t now;
        RunOutcome outcome;
        const char* status;
    } cases[] = {{"ran", "run_once", due, {true, "notified"}, "ok"},
                 {"failed", "run_once", due + 5, {false, "unknown app"}, "failed"},
                 {"skipped", "skip", due + 3600, {true, "x"}, "skipped"}};
    for (const auto& c : cases) {
        TaskRig rig;
        RecordingRunner runner;
        runner.set_outcome(c.outcome);
        auto row = daily_at_nine(due, c.policy);
        row.recurrence = "none";
        const auto id = rig.insert(row);
        ASSERT_TRUE(scheduler_tick(rig.store(), runner, c.now)) << c.what;
        const auto task = rig.task(id);
        EXPECT_FALSE(task.enabled) << c.what;
        EXPECT_EQ(task.next_run_utc, std::nullopt) << c.what;
        ASSERT_EQ(rig.runs().size(), 1u) << c.what;
        EXPECT_EQ(rig.runs()[0].status, c.status) << c.what;
        if (std::string(c.status) == "failed") {
            EXPECT_EQ(rig.runs()[0].detail, "unknown app");
        }
    }
}

TEST(SchedulerTick, AnUnreadableScheduleStillRunsItsDueOccurrenceThenStops) {
    TaskRig rig;
    RecordingRunner runner;
    const auto due = utc("2027-03-01T09:00");
    std::vector<std::int64_t> ids;
    for (auto [zone, anchor, recurrence] : {std::tuple{"Mars/Olympus", "2027-01-01", "daily"},
                                            std::tuple{"UTC", "01/01/2027", "daily"},
                                            std::tuple{"utc", "2027-01-01", "weekly"}}) {
        auto row = daily_at_nine(due);
        row.timezone = zone;
        row.anchor_date = anchor;
        row.recurrence = recurrence;
        ids.push_back(rig.insert(row));
    }
    auto runs = scheduler_tick(rig.store(), runner, due + 10);
    ASSERT_TRUE(runs);
    EXPECT_EQ(runs->size(), 3u);
    for (auto id : ids) {
        EXPECT_FALSE(rig.task(id).enabled);
        EXPECT_EQ(rig.task(id).next_run_utc, std::nullopt);
    }
}

TEST(SchedulerTick, HandlesFiftyDueTasksPerTickEarliestFirst) {
    TaskRig rig;
    RecordingRunner runner;
    const auto base = utc("2027-03-01T09:00");
    std::int64_t last = 0;
    for (int i = 0; i < 51; ++i) {
        auto row = daily_at_nine(base + i);
        row.recurrence = "none";
        row.title = "t" + std::to_string(i);
        last = rig.insert(row);
    }
    auto runs = scheduler_tick(rig.store(), runner, base + 60);
    ASSERT_TRUE(runs);
    EXPECT_EQ(runs->size(), 50u);
    EXPECT_TRUE(rig.task(last).enabled);
    runs = scheduler_tick(rig.store(), runner, base + 61);
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ((*runs)[0].task_id, last);
}

TEST(SchedulerTick, AnExistingRunRowMeansTheOccurrenceWasTakenButTheTaskStillMovesOn) {
    TaskRig rig;
    RecordingRunner runner;
    const auto due = utc("2027-03-01T09:00");
    const auto id = rig.insert(daily_at_nine(due));
    rig.exec("INSERT INTO task_runs (task_id, scheduled_utc, started_utc, status) VALUES (" + std::to_string(id) + ", " +
             std::to_string(due) + ", 1, 'claimed')");
    auto runs = scheduler_tick(rig.store(), runner, due + 1);
    ASSERT_TRUE(runs);
    EXPECT_TRUE(runs->empty());
    EXPECT_TRUE(runner.calls().empty());
    EXPECT_EQ(rig.task(id).next_run_utc, utc("2027-03-02T09:00"));
    EXPECT_EQ(rig.runs()[0].status, "claimed");
}

// A claim works from the row the due query read; by then the task may have been paused,
// rescheduled or removed.
TEST(ClaimTaskRun, OnlyAnEnabledTaskStillDueAtThatTimeIsClaimed) {
    TaskRig rig;
    const auto due = utc("2027-03-01T09:00");
    const auto next = utc("2027-03-02T09:00");

    const auto paused = rig.insert(daily_at_nine(due));
    rig.exec("UPDATE tasks SET enabled = 0 WHERE id = " + std::to_string(paused));
    auto claimed = claim_task_run(rig.store(), paused, due, due, "claimed", next);
    ASSERT_TRUE(claimed);
    EXPECT_FALSE(*claimed);
    EXPECT_FALSE(rig.task(paused).enabled) << "a paused task is not switched back on";
    EXPECT_EQ(rig.task(paused).next_run_utc, due);

    const auto moved = rig.insert(daily_at_nine(due + 600));
    claimed = claim_task_run(rig.store(), moved, due, due, "claimed", next);
    ASSERT_TRUE(claimed);
    EXPECT_FALSE(*claimed);
    EXPECT_EQ(rig.task(moved).next_run_utc, due + 600);

    // A removed task is no error: there is simply nothing to claim.
    claimed = claim_task_run(rig.store(), 999, due, due, "claimed", next);
    ASSERT_TRUE(claimed);
    EXPECT_FALSE(*claimed);
    EXPECT_TRUE(rig.runs().empty());

    const auto live = rig.insert(daily_at_nine(due));
    claimed = claim_task_run(rig.store(), live, due, due, "claimed", next);
    ASSERT_TRUE(claimed);
    EXPECT_TRUE(*claimed);
    EXPECT_EQ(rig.task(live).next_run_utc, next);
    claimed = claim_task_run(rig.store(), live, due, due, "claimed", next);
    EXPECT_FALSE(*claimed) << "the same occurrence is claimed once";
}

TEST(SchedulerTick, APausedTaskIsNotRun) {
    TaskRig rig;
    RecordingRunner runner;
    const auto due = utc("2027-03-01T09:00");
    auto row = daily_at_nine(due);
    row.enabled = false;
    const auto id = rig.insert(row);
    auto runs = scheduler_tick(rig.store(), runner, due + 30);
    ASSERT_TRUE(runs);
    EXPECT_TRUE(runs->empty());
    EXPECT_TRUE(runner.calls().empty());
    EXPECT_EQ(rig.task(id).next_run_utc, due);
    EXPECT_TRUE(rig.runs().empty());
}

TEST(SchedulerTick, OverlappingTicksRunEachDueOccurrenceOnce) {
    TaskRig rig;
    auto runner = std::make_shared<RecordingRunner>();
    const auto due = utc("2027-03-01T09:00");
    for (int i = 0; i < 12; ++i) rig.insert(daily_at_nine(due + i));
    std::atomic<int> go{0};
    std::vector<std::thread> ticks;
    std::atomic<std::size_t> reported{0};
    for (int t = 0; t < 4; ++t) {
        ticks.emplace_back([&] {
            go.fetch_add(1);
            while (go.load() < 4) std::this_thread::yield();
            auto runs = scheduler_tick(rig.store(), *runner, due + 20);
            ASSERT_TRUE(runs) << runs.error().message();
            reported += runs->size();
        });
    }
    for (auto& t : ticks) t.join();
    EXPECT_EQ(runner->calls().size(), 12u);
    EXPECT_EQ(reported.load(), 12u);
    EXPECT_EQ(rig.runs().size(), 12u);
}

// The launcher's answer for an id its catalogue no longer holds.
struct GoneApps final : AppStarter {
    Result<std::string, std::string> start_app(const std::string&, std::int64_t) override {
        return fail(std::string("unknown app"));
    }
};

TEST(SchedulerTick, AnAppThatIsGoneFailsWithItsTextAndIsLogged) {
    TaskRig rig;
    auto opener = std::make_shared<platform::sim::RecordingOpener>(std::make_shared<platform::sim::OpenerLog>());
    TaskExecutor executor(nullptr, opener, std::make_shared<GoneApps>(), nullptr);
    const auto due = utc("2027-03-01T09:00");
    auto row = daily_at_nine(due);
    row.action_kind = "open_app";
    row.action_payload = "org.example.Gone";
    const auto id = rig.insert(row);
    auto runs = scheduler_tick(rig.store(), executor, due);
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ((*runs)[0].status, "failed");
    EXPECT_EQ((*runs)[0].detail, "unknown app");
    const auto rows = rig.runs();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].task_id, id);
    EXPECT_EQ(rows[0].status, "failed");
    EXPECT_EQ(rows[0].detail, "unknown app");
}

TEST(SchedulerTick, ADatabaseFailureEndsTheTick) {
    TaskRig rig;
    RecordingRunner runner;
    rig.insert(daily_at_nine(utc("2027-03-01T09:00")));
    rig.exec("DROP TABLE task_runs");
    auto runs = scheduler_tick(rig.store(), runner, utc("2027-03-01T09:00"));
    ASSERT_FALSE(runs);
    EXPECT_NE(runs.error().message().find("task_runs"), std::string::npos) << runs.error().message();
    EXPECT_TRUE(runner.calls().empty());
}

// An executor whose outcome comes later (a reminder waiting for the page): the tick holds no thread
// meanwhile, records the run once the outcome comes, and only then takes the next task.
class LaterRunner final : public TaskRunner {
public:
    RunOutcome execute_task_action(const std::string&, const std::string&, const std::string&) override {
        return {false, "not used"};
    }
    void execute_task_action_then(const std::string&, const std::string&, const std::string& title,
                                  OutcomeDone done) override {
        titles.push_back(title);
        waiting.push_back(std::move(done));
    }
    std::vector<std::string> titles;
    std::vector<OutcomeDone> waiting;
};

TEST(SchedulerTick, AnOutcomeThatComesLaterTakesTheTickOn) {
    TaskRig rig;
    const auto due = utc("2027-03-01T09:00");
    auto first = daily_at_nine(due);
    first.title = "first";
    auto second = daily_at_nine(due + 1);
    second.title = "second";
    const auto first_id = rig.insert(first);
    rig.insert(second);
    auto runner = std::make_shared<LaterRunner>();
    std::optional<TickResult> result;
    scheduler_tick_then(rig.store(), runner, due + 60, [&result](TickResult r) { result = std::move(r); });
    // Returned with the first action under way, its run claimed.
    EXPECT_FALSE(result);
    ASSERT_EQ(runner->titles, std::vector<std::string>{"first"});
    EXPECT_EQ(rig.runs().at(0).status, "claimed");

    auto done = std::exchange(runner->waiting, {});
    done.at(0)(RunOutcome{false, "the page was not there"});
    EXPECT_EQ(runner->titles, (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(result);
    done = std::exchange(runner->waiting, {});
    done.at(0)(RunOutcome{true, "notified"});
    ASSERT_TRUE(result && *result);
    ASSERT_EQ((*result)->size(), 2u);
    EXPECT_EQ((**result)[0].task_id, first_id);
    EXPECT_EQ((**result)[0].status, "failed");
    EXPECT_EQ((**result)[0].detail, "the page was not there");
    EXPECT_EQ((**result)[1].status, "ok");
}

}  // namespace
}  // namespace brimvale::tasks
