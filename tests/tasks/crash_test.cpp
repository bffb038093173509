// A tick killed at any point and started again never runs an occurrence twice, and what was
// missed while it was down is caught up or skipped by each task's policy.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "support/process.h"
#include "task_rig.h"
#include "time_text.h"

namespace brimvale::tasks {
namespace {

using namespace std::chrono_literals;
using Occurrence = std::pair<std::int64_t, std::int64_t>;

std::vector<Occurrence> read_log(const std::filesystem::path& path) {
    std::vector<Occurrence> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Occurrence o;
        if (fields >> o.first >> o.second) out.push_back(o);
    }
    return out;
}

TEST(SchedulerCrash, KilledTicksNeverRunAnOccurrenceTwice) {
    test::TaskRig rig;
    const auto base = test::utc("2027-03-01T00:00");
    std::map<std::int64_t, std::string> policy;
    for (int i = 0; i < 24; ++i) {
        test::TaskRow row;
        row.local_minutes = i * 60 + (i * 7) % 60;
        row.missed_policy = i % 3 == 0 ? "skip" : "run_once";
        row.next_run_utc = base + row.local_minutes * 60;
        const auto id = rig.insert(row);
        rig.exec("UPDATE tasks SET action_payload = '" + std::to_string(id) + "' WHERE id = " + std::to_string(id));
        policy[id] = row.missed_policy;
    }
    const auto log = rig.db_path().parent_path() / "actions.log";

    std::mt19937 random(20270301);
    std::uniform_int_distribution<int> delay_us(20'000, 250'000);
    for (int round = 0; round < 10; ++round) {
        testing::ChildProcess child({BRIMVALE_CRASH_CHILD, rig.db_path().string(), log.string(), std::to_string(base)});
        ASSERT_TRUE(child.started());
        ASSERT_EQ(child.read_line(30s), "ready");
        // A loaded machine may take longer than the whole delay to open the store and run the
        // first tick: let each round run at least one action, then kill it at a random point.
        const auto before = read_log(log).size();
        for (auto waited = 0ms; read_log(log).size() == before && waited < 30s; waited += 5ms)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        child.signal(SIGKILL);
        const auto status = child.wait(10s);
        ASSERT_TRUE(status);
        ASSERT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "the child ended by itself: " << *status;
    }

    const auto ran = read_log(log);
    ASSERT_GE(ran.size(), 10u) << "every round should have run at least one action";
    const std::set<Occurrence> unique(ran.begin(), ran.end());
    EXPECT_EQ(unique.size(), ran.size()) << "an occurrence ran twice";

    // Every action followed a committed claim of that occurrence.
    std::set<Occurrence> claimed;
    for (const auto& r : rig.runs()) {
        EXPECT_NE(r.status, "failed");
        if (r.status != "skipped") claimed.insert({r.task_id, r.scheduled_utc});
        if (r.status == "ok") {
            EXPECT_TRUE(unique.count({r.task_id, r.scheduled_utc})) << "recorded but not run";
        }
    }
    for (const auto& o : unique) EXPECT_TRUE(claimed.count(o)) << "ran without a claim: " << o.first;

    // Then the computer is off for three days; one tick after start-up catches up by policy.
    std::int64_t newest = base;
    for (const auto& r : rig.runs()) newest = std::max(newest, r.started_utc);
    const auto now = newest + 3 * 86'400;
    test::RecordingRunner runner;
    auto runs = scheduler_tick(rig.store(), runner, now);
    ASSERT_TRUE(runs);
    std::set<std::int64_t> caught_up;
    for (const auto& r : *runs) {
        EXPECT_TRUE(caught_up.insert(r.task_id).second) << "caught up twice";
        EXPECT_EQ(policy[r.task_id], "run_once");
        EXPECT_FALSE(unique.count({r.task_id, r.scheduled_utc})) << "ran again after the restart";
    }
    std::size_t run_once = 0;
    for (const auto& [id, p] : policy) run_once += p == "run_once";
    EXPECT_EQ(caught_up.size(), run_once);
    const auto listed = tasks_list(rig.store()).value();
    for (const auto& t : listed) {
        EXPECT_TRUE(t.enabled);
        EXPECT_GT(*t.next_run_utc, now);
        EXPECT_LE(*t.next_run_utc, now + 86'400);
    }
    std::size_t skipped_now = 0;
    for (const auto& r : rig.runs())
        if (r.started_utc == now) skipped_now += r.status == "skipped";
    EXPECT_EQ(skipped_now, policy.size() - run_once);
}

}  // namespace
}  // namespace brimvale::tasks
