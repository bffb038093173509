// The start-up tick and the 20-second job on a test clock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/runtime.h"
#include "task_rig.h"
#include "tasks/scheduler.h"
#include "time_text.h"

namespace brimvale::tasks {
namespace {

using namespace std::chrono_literals;

struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> counts;

    TasksRanCallback callback() {
        return std::make_shared<const std::function<void(const std::vector<TaskRun>&)>>([this](const std::vector<TaskRun>& runs) {
            std::lock_guard lock(mutex);
            counts.push_back(runs.size());
            changed.notify_all();
        });
    }
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return counts.size() >= n; });
    }
};

TEST(Scheduler, StartUpTickCatchesUpThenTheJobFiresOnTheTwentySecondMarks) {
    test::TaskRig rig;
    auto clock = std::make_shared<ManualClock>(test::utc("2027-03-01T10:00:05") * 1000);
    auto runner = std::make_shared<test::RecordingRunner>();
    test::TaskRow overdue;
    overdue.next_run_utc = test::utc("2027-02-27T09:00");
    rig.insert(overdue);
    test::TaskRow second = overdue;
    second.missed_policy = "skip";
    rig.insert(second);
    second.missed_policy = "run_once";
    rig.insert(second);

    auto runtime = Runtime::create({2, 2});
    Reports reports;
    auto handle = run_scheduler(runtime, rig.store(), runner, reports.callback(), clock, {.max_wait = 2ms});
    ASSERT_TRUE(handle) << handle.error();
    // The start-up tick has run before the job exists.
    {
        std::lock_guard lock(reports.mutex);
        EXPECT_EQ(reports.counts, std::vector<std::size_t>{2});
    }
    EXPECT_EQ((*handle)->next_firing_utc_ms(), test::utc("2027-03-01T10:00:20") * 1000);

    // A task due at 10:00:05 runs at the 10:00:20 firing.
    test::TaskRow due;
    due.next_run_utc = test::utc("2027-03-01T10:00:05");
    due.title = "due";
    rig.insert(due);
    clock->advance(15s);
    ASSERT_TRUE(reports.wait_for(2));
    EXPECT_EQ(runner->calls().back().title, "due");
    EXPECT_EQ(rig.runs().front().started_utc, test::utc("2027-03-01T10:00:20"));
    EXPECT_EQ((*handle)->next_firing_utc_ms(), test::utc("2027-03-01T10:00:40") * 1000);

    // A jump of an hour is one firing, not 180.
    clock->advance(1h);
    for (int i = 0; i < 2000 && (*handle)->next_firing_utc_ms() < test::utc("2027-03-01T11:00:40") * 1000; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ((*handle)->next_firing_utc_ms(), test::utc("2027-03-01T11:00:40") * 1000);
    handle->reset();
    runtime->shutdown();
}

// A clock that tells of its moves is not polled: a move is looked at once, however long the job
// would otherwise sleep (here 15 s of real time until the next firing, and no shorter look).
TEST(Scheduler, AMoveOfAClockThatTellsOfItIsSeenAtOnce) {
    test::TaskRig rig;
    auto clock = std::make_shared<ManualClock>(test::utc("2027-03-01T10:00:05") * 1000);
    auto runner = std::make_shared<test::RecordingRunner>();
    auto runtime = Runtime::create({2, 2});
    Reports reports;
    auto handle = run_scheduler(runtime, rig.store(), runner, reports.callback(), clock, {.max_wait = 1h});
    ASSERT_TRUE(handle) << handle.error();
    test::TaskRow due;
    due.next_run_utc = test::utc("2027-03-01T10:00:10");
    rig.insert(due);
    const auto start = std::chrono::steady_clock::now();
    clock->advance(15s);
    ASSERT_TRUE(reports.wait_for(1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(rig.runs().front().started_utc, test::utc("2027-03-01T10:00:20"));
    handle->reset();
    runtime->shutdown();
}

template <class P>
bool eventually(P done) {
    for (int i = 0; i < 10'000 && !done(); ++i) std::this_thread::sleep_for(1ms);
    return done();
}

TEST(Scheduler, AfterTheWallClockIsSetTheJobFiresAtTheNextMarkOfTheNewTime) {
    test::TaskRig rig;
    auto clock = std::make_shared<ManualClock>(test::utc("2027-03-01T10:00:05") * 1000);
    auto runner = std::make_shared<test::RecordingRunner>();
    auto runtime = Runtime::create({2, 2});
    Reports reports;
    auto handle = run_scheduler(runtime, rig.store(), runner, reports.callback(), clock, {.max_wait = 2ms});
    ASSERT_TRUE(handle) << handle.error();
    const auto next = [&] { return (*handle)->next_firing_utc_ms(); };
    EXPECT_EQ(next(), test::utc("2027-03-01T10:00:20") * 1000);

    // Set back an hour: the job waits for 09:00:20, not for 10:00:20.
    clock->set_utc_ms(test::utc("2027-03-01T09:00:05") * 1000);
    ASSERT_TRUE(eventually([&] { return next() == test::utc("2027-03-01T09:00:20") * 1000; })) << next();
    test::TaskRow due;
    due.recurrence = "none";
    due.anchor_date = "2027-03-01";
    due.next_run_utc = test::utc("2027-03-01T09:00:15");
    due.title = "due";
    rig.insert(due);
    clock->advance(15s);
    ASSERT_TRUE(reports.wait_for(1));
    EXPECT_EQ(runner->calls().size(), 1u);
    EXPECT_EQ(rig.runs().front().started_utc, test::utc("2027-03-01T09:00:20"));
    // The next marks come and go without running it again.
    clock->advance(20s);
    ASSERT_TRUE(eventually([&] { return next() == test::utc("2027-03-01T09:01:00") * 1000; })) << next();
    clock->advance(20s);
    ASSERT_TRUE(eventually([&] { return next() == test::utc("2027-03-01T09:01:20") * 1000; })) << next();
    EXPECT_EQ(runner->calls().size(), 1u);

    // Set forward past several marks: no firing at once, the next mark of the new time.
    clock->set_utc_ms(test::utc("2027-03-01T11:30:07") * 1000);
    ASSERT_TRUE(eventually([&] { return next() == test::utc("2027-03-01T11:30:20") * 1000; })) << next();
    {
        std::lock_guard lock(reports.mutex);
        EXPECT_EQ(reports.counts.size(), 1u);
    }
    handle->reset();
    runtime->shutdown();
}

// Every task thread taken and more tasks queued behind them: the job still fires on its mark.
TEST(Scheduler, TheJobFiresWhileTheTaskPoolIsFull) {
    test::TaskRig rig;
    auto clock = std::make_shared<ManualClock>(test::utc("2027-03-01T10:00:05") * 1000);
    auto runner = std::make_shared<test::RecordingRunner>();
    auto runtime = Runtime::create({.workers = 1, .task_threads = 2});
    std::mutex held_mutex;
    std::condition_variable held_changed;
    bool released = false;
    for (int i = 0; i < 10; ++i) runtime->spawn([&] {
        std::unique_lock lock(held_mutex);
        held_changed.wait(lock, [&] { return released; });
    });
    Reports reports;
    auto handle = run_scheduler(runtime, rig.store(), runner, reports.callback(), clock, {.max_wait = 2ms});
    ASSERT_TRUE(handle) << handle.error();
    test::TaskRow due;
    due.next_run_utc = test::utc("2027-03-01T10:00:10");
    rig.insert(due);
    clock->advance(15s);
    EXPECT_TRUE(reports.wait_for(1));
    EXPECT_EQ(rig.runs().size(), 1u);
    {
        std::lock_guard lock(held_mutex);
        released = true;
    }
    held_changed.notify_all();
    handle->reset();
    runtime->shutdown();
}

// The system refused every thread while the runtime was made (a pids limit at log-in), and again
// while the job armed its first wait, or only then: a reminder due two seconds later still fires.
TEST(Scheduler, AReminderFiresAfterAStartInWhichNoThreadCouldBeMade) {
    for (const bool first_arm_refused : {false, true}) {
        SCOPED_TRACE(first_arm_refused ? "the first arm refused too" : "the runtime's start refused");
        test::TaskRig rig;
        auto clock = std::make_shared<ManualClock>(test::utc("2027-03-01T10:00:18") * 1000);
        auto runner = std::make_shared<test::RecordingRunner>();
        auto refusing = std::make_shared<std::atomic<bool>>(true);
        auto runtime = Runtime::create({
            .workers = 1,
            .start_thread = [refusing](std::string_view, std::function<void()> body) -> std::expected<std::thread, std::error_code> {
                if (refusing->load()) return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
                return std::thread(std::move(body));
            },
            .log = [](std::string_view) {},
        });
        ASSERT_EQ(runtime->pool_threads(), 0u);
        if (!first_arm_refused) refusing->store(false);
        Reports reports;
        auto handle = run_scheduler(runtime, rig.store(), runner, reports.callback(), clock, {.max_wait = 1h});
        ASSERT_TRUE(handle) << handle.error();
        refusing->store(false);
        test::TaskRow reminder;
        reminder.title = "stand up";
        reminder.next_run_utc = test::utc("2027-03-01T10:00:20");
        rig.insert(reminder);
        clock->advance(2s);
        ASSERT_TRUE(reports.wait_for(1));
        EXPECT_EQ(runner->calls().back().title, "stand up");
        EXPECT_EQ(rig.runs().front().started_utc, test::utc("2027-03-01T10:00:20"));
        handle->reset();
        runtime->shutdown();
    }
}

TEST(Scheduler, TasksRanCarriesTheNumberOfRuns) {
    std::vector<std::string> pushed;
    auto callback = tasks_ran_callback([&](std::string_view event, nlohmann::ordered_json payload) -> Result<void, std::string> {
        pushed.push_back(std::string(event) + " " + payload.dump());
        return fail(std::string("ignored"));
    });
    (*callback)(std::vector<TaskRun>(3));
    EXPECT_EQ(pushed, std::vector<std::string>{"tasks-ran 3"});
}

}  // namespace
}  // namespace brimvale::tasks
