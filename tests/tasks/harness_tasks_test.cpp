// Reminders and scheduled tasks through the whole program on the harness's test clock.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "support/harness.h"
#include "task_rig.h"
#include "temp_dir.h"

namespace brimvale {
namespace {

using testing::Harness;
using nlohmann::json;

std::string two(std::int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// "HH:MM" and "YYYY-MM-DD" of a UTC instant.
std::pair<std::string, std::string> wall_clock(std::int64_t t) {
    const auto day = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(t)));
    const std::chrono::year_month_day ymd(day);
    const auto rest = t - std::chrono::sys_seconds(day).time_since_epoch().count();
    return {two(rest / 3600) + ":" + two(rest / 60 % 60),
            std::to_string(static_cast<int>(ymd.year())) + "-" + two(static_cast<unsigned>(ymd.month())) + "-" +
                two(static_cast<unsigned>(ymd.day()))};
}

class HarnessTasks : public ::testing::Test {
protected:
    test::TempDir m_dir;
    Harness m_harness{m_dir.path(), {"TZ=UTC"}};
    int m_id = 0;

    std::int64_t advance(std::int64_t seconds) {
        return m_harness.control({{"op", "clock_advance"}, {"seconds", seconds}})["now_utc"].get<std::int64_t>();
    }

    json add(const std::string& title, const std::string& kind, const std::string& payload, std::int64_t at) {
        auto [time, date] = wall_clock(at);
        return m_harness.call(++m_id, "tasks_add",
                              {{"input",
                                {{"title", title},
                                 {"action_kind", kind},
                                 {"action_payload", payload},
                                 {"recurrence", "none"},
                                 {"time", time},
                                 {"date", date},
                                 {"missed_policy", "run_once"}}}});
    }

    // The next reply, as sent.
    std::string next_reply() {
        while (true) {
            auto text = m_harness.ipc().receive_text();
            if (!json::parse(text).contains("event")) return text;
        }
    }

    // The events up to and including the next "tasks-ran", as sent.
    std::vector<std::string> events_until_tasks_ran() {
        std::vector<std::string> seen;
        while (true) {
            auto text = m_harness.ipc().receive_text();
            auto m = json::parse(text);
            if (!m.contains("event")) continue;
            const auto name = m["event"].get<std::string>();
            if (name != "reminder-fired" && name != "tasks-ran") continue;
            seen.push_back(text);
            if (name == "tasks-ran") return seen;
        }
    }
};

TEST_F(HarnessTasks, ARemindersFiresOnceAtItsMinuteAndTasksRunInTurn) {
    ASSERT_TRUE(m_harness.ready());
    const auto now = advance(0);
    const auto minute = (now / 60 + 2) * 60;
    auto stretch = add("Stretch", "reminder", "", minute);
    ASSERT_TRUE(stretch["ok"].get<bool>()) << stretch.dump();
    ASSERT_TRUE(add("Docs", "open_url", "https://example.org/docs", minute + 60)["ok"].get<bool>());
    auto paused = add("Paused", "reminder", "", minute + 60);
    ASSERT_TRUE(paused["ok"].get<bool>());
    const int pause_id = ++m_id;
    ASSERT_EQ(m_harness.call_text(pause_id, "tasks_set_enabled", {{"id", paused["value"]}, {"enabled", false}}),
              R"({"id":)" + std::to_string(pause_id) + R"(,"ok":true,"value":true})");
    ASSERT_TRUE(add("Gone", "open_app", "org.example.Gone", minute + 120)["ok"].get<bool>());

    // Its minute comes: the reminder goes to the page, then the tick's count.
    advance(minute + 1 - now);
    EXPECT_EQ(events_until_tasks_ran(), (std::vector<std::string>{R"({"event":"reminder-fired","payload":{"title":"Stretch"}})",
                                                                 R"({"event":"tasks-ran","payload":1})"}));
    // A minute later only the link runs: the reminder is done and the paused task waits.
    advance(60);
    EXPECT_EQ(events_until_tasks_ran(), std::vector<std::string>{R"({"event":"tasks-ran","payload":1})"});
    auto opened = m_harness.control({{"op", "opener_log"}});
    ASSERT_EQ(opened.size(), 1u) << opened.dump();
    EXPECT_EQ(opened[0]["target"], "https://example.org/docs");

    // The app is not in the launcher's catalogue: the run fails with its text and is logged.
    advance(60);
    EXPECT_EQ(events_until_tasks_ran(), std::vector<std::string>{R"({"event":"tasks-ran","payload":1})"});

    auto runs = m_harness.call(++m_id, "tasks_runs", {{"limit", 10}})["value"];
    ASSERT_EQ(runs.size(), 3u) << runs.dump();
    EXPECT_EQ(runs[0]["status"], "failed");
    EXPECT_EQ(runs[0]["detail"], "unknown app");
    EXPECT_EQ(runs[1]["detail"], "opened link");
    EXPECT_EQ(runs[2]["detail"], "notified");
    EXPECT_EQ(runs[2]["scheduled_utc"], minute);
    EXPECT_GE(runs[2]["started_utc"].get<std::int64_t>(), minute) << "not before its minute";
    EXPECT_LE(runs[2]["started_utc"].get<std::int64_t>(), minute + 20);

    auto next = m_harness.call(++m_id, "tasks_next");
    EXPECT_TRUE(next["value"].is_null()) << next.dump();
}

// Commands past the task pool's cap wait their turn; the scheduler's tick does not wait with them.
// With 600 calls held on a stalled read, a reminder due in 10 s fires on time, and each held call
// answers once after the release.
TEST_F(HarnessTasks, AReminderFiresOnTimeWhileCallsPastTheCapWait) {
    ASSERT_TRUE(m_harness.ready());
    const auto now = advance(0);
    const auto minute = (now / 60 + 2) * 60;
    ASSERT_TRUE(add("Stretch", "reminder", "", minute)["ok"].get<bool>());
    advance(minute - 10 - now);

    m_harness.control({{"op", "controls_sim_fault"}, {"operation", "sound.default_output"}, {"fault", "stall"}});
    testing::WsClient busy(m_harness.ipc_url());
    constexpr int kHeld = 600;
    for (int id = 1000; id < 1000 + kHeld; ++id)
        busy.send({{"id", id}, {"cmd", "controls_state"}, {"args", json::object()}});
    // The held calls reach the dispatcher and take up the task pool meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    advance(11);
    auto fired = std::async(std::launch::async, [&] { return events_until_tasks_ran(); });
    // A reader still waiting is ended with the harness (the future waits for it as it goes).
    auto in_time = [&](auto& pending, std::chrono::seconds limit) {
        if (pending.wait_for(limit) == std::future_status::ready) return true;
        m_harness.process().signal(SIGKILL);
        return false;
    };
    ASSERT_TRUE(in_time(fired, std::chrono::seconds(10))) << "the reminder waited";
    EXPECT_EQ(fired.get(), (std::vector<std::string>{R"({"event":"reminder-fired","payload":{"title":"Stretch"}})",
                                                     R"({"event":"tasks-ran","payload":1})"}));

    m_harness.control({{"op", "controls_sim_release"}});
    auto answers = std::async(std::launch::async, [&] {
        std::map<int, int> answered;
        while (answered.size() < static_cast<std::size_t>(kHeld)) {
            const auto message = busy.receive();
            if (message.contains("id")) ++answered[message["id"].get<int>()];
        }
        return answered;
    });
    ASSERT_TRUE(in_time(answers, std::chrono::seconds(120))) << "not every held call answered";
    const auto answered = answers.get();
    EXPECT_EQ(answered.begin()->first, 1000);
    EXPECT_EQ(answered.rbegin()->first, 1000 + kHeld - 1);
    for (const auto& [call, times] : answered) EXPECT_EQ(times, 1) << call;
    auto runs = m_harness.call(++m_id, "tasks_runs", {{"limit", 10}})["value"];
    ASSERT_EQ(runs.size(), 1u) << runs.dump();
    EXPECT_EQ(runs[0]["detail"], "notified");
    EXPECT_LE(runs[0]["started_utc"].get<std::int64_t>(), minute + 20);
}

TEST_F(HarnessTasks, RefusalsAndBadInputAnswerTheirTexts) {
    ASSERT_TRUE(m_harness.ready());
    const auto now = advance(0);
    auto [time, date] = wall_clock(now);
    const struct {
        json input;
        std::string error;
    } cases[] = {
        {{{"title", "x"}, {"action_kind", "reminder"}, {"action_payload", ""}, {"recurrence", "none"}, {"time", time},
          {"date", date}, {"missed_policy", "run_once"}},
         "that time has already passed"},
        {{{"title", "x"}, {"actionKind", "reminder"}},
         "invalid args `input` for command `tasks_add`: missing field `action_kind`"},
        {{{"title", "x"}, {"action_kind", "reminder"}, {"action_payload", ""}, {"recurrence", "Daily"}, {"time", "09:00"},
          {"date", date}, {"missed_policy", "run_once"}},
         "invalid args `input` for command `tasks_add`: unknown variant `Daily`, expected one of `none`, `daily`, "
         "`weekdays`, `weekly`"},
        {json::array({"x", "open_url", "ftp://a", "daily", "09:00", date, "run_once"}), "link must be an http or https address"},
        {"a text", "invalid args `input` for command `tasks_add`: invalid type: string \"a text\", expected struct NewTask"},
    };
    for (const auto& c : cases) {
        auto reply = m_harness.call(++m_id, "tasks_add", {{"input", c.input}});
        EXPECT_EQ(reply.value("error", ""), c.error) << c.input.dump();
    }
    // A field given twice is refused; a repeated key the record does not know is ignored like the key.
    const std::string fields = R"("action_kind":"reminder","action_payload":"","recurrence":"daily","time":"09:00",)"
                               R"("date":")" + date + R"(","missed_policy":"skip")";
    const std::pair<std::string, std::string> raw_cases[] = {
        {R"({"title":"a","title":"b",)" + fields + "}",
         R"({"id":"dup","ok":false,"error":"invalid args `input` for command `tasks_add`: duplicate field `title`"})"},
        {R"({"title":"a",)" + fields + R"(,"missed_policy":"run_once"})",
         R"({"id":"dup","ok":false,"error":"invalid args `input` for command `tasks_add`: duplicate field `missed_policy`"})"},
    };
    for (const auto& [input, reply] : raw_cases) {
        m_harness.ipc().send_text(R"({"id":"dup","cmd":"tasks_add","args":{"input":)" + input + "}}");
        EXPECT_EQ(next_reply(), reply) << input;
    }
    m_harness.ipc().send_text(R"({"id":"extra","cmd":"tasks_add","args":{"input":{"title":"a","note":1,"note":2,)" +
                              fields + "}}}");
    EXPECT_TRUE(json::parse(next_reply())["ok"].get<bool>());
    auto added = m_harness.call(++m_id, "tasks_add",
                                {{"input", json::array({"x", "reminder", "", {{"daily", nullptr}}, "09:00", date, "skip"})}});
    EXPECT_TRUE(added["ok"].get<bool>()) << added.dump();
    EXPECT_EQ(m_harness.call(++m_id, "todos_add", {{"title", "  "}})["error"], "title is empty");
}

// A reminder that came due while the program was closed, with "run once": the start-up tick runs it
// before any page is there. It waits for the page, and its run counts as notified only once the page
// has it; a page that never comes makes it a failed run, not shown later.
class StartUpReminder : public ::testing::Test {
protected:
    test::TaskRig m_rig;

    void SetUp() override {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        test::TaskRow row;
        row.title = "Call the bank";
        row.recurrence = "none";
        row.next_run_utc = now - 60;
        m_rig.insert(row);
    }

    // The run row once its status is no longer `from`.
    tasks::TaskRun run_after(const std::string& from) {
        for (int i = 0; i < 6000; ++i) {
            auto runs = m_rig.runs();
            if (!runs.empty() && runs[0].status != from) return runs[0];
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the run stayed " << (from.empty() ? "unclaimed" : from);
        return {};
    }

    static std::vector<std::string> task_events(const std::vector<std::string>& texts) {
        std::vector<std::string> out;
        for (const auto& t : texts) {
            const auto name = json::parse(t)["event"].get<std::string>();
            if (name == "reminder-fired" || name == "tasks-ran") out.push_back(t);
        }
        return out;
    }
};

TEST_F(StartUpReminder, ShowsOnceThePageIsReadyAndCountsAsNotified) {
    Harness harness(m_rig.db_path().parent_path(), {"TZ=UTC"}, {}, /*say_ready=*/false);
    ASSERT_TRUE(harness.ready());
    // Claimed at start, and waiting for the page meanwhile.
    EXPECT_EQ(run_after("").status, "claimed");

    auto held = task_events(harness.say_page_ready());
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held[0], R"({"event":"reminder-fired","payload":{"title":"Call the bank"}})");
    if (held.size() < 2) {
        while (true) {
            auto text = harness.ipc().receive_text();
            if (json::parse(text).value("event", "") == "tasks-ran") {
                held.push_back(text);
                break;
            }
        }
    }
    EXPECT_EQ(held[1], R"({"event":"tasks-ran","payload":1})");
    const auto run = run_after("claimed");
    EXPECT_EQ(run.status, "ok");
    EXPECT_EQ(run.detail, "notified");
}

TEST_F(StartUpReminder, APageThatNeverComesMakesTheRunFailed) {
    Harness harness(m_rig.db_path().parent_path(), {"TZ=UTC"}, {}, /*say_ready=*/false);
    ASSERT_TRUE(harness.ready());
    EXPECT_EQ(run_after("").status, "claimed");
    // A minute on the harness's clock: the wait for the page ends.
    harness.control({{"op", "clock_advance"}, {"seconds", 61}});
    const auto run = run_after("claimed");
    EXPECT_EQ(run.status, "failed");
    EXPECT_EQ(run.detail, "the island's page was not ready to show it");

    // A page that comes later is not shown the reminder given up on; the tick's count still comes.
    auto held = task_events(harness.say_page_ready());
    EXPECT_EQ(held, std::vector<std::string>{R"({"event":"tasks-ran","payload":1})"});
}

}  // namespace
}  // namespace brimvale
