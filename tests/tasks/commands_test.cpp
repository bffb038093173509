// The task and to-do commands on a real database file.
#include <gtest/gtest.h>

#include <string>

#include "task_rig.h"
#include "tasks/task_commands.h"
#include "tasks/todos.h"
#include "time_text.h"

namespace brimvale::tasks {
namespace {

using test::TaskRig;
using test::utc;

NewTask reminder(std::string date, std::string time, Recurrence r = Recurrence::none) {
    return {"Stand up", "reminder", "", r, std::move(time), std::move(date), "run_once"};
}

TEST(TasksAdd, StoresTheAnchoredTaskAndAnswersGrowingIds) {
    TaskRig rig;
    const auto now = utc("2027-06-01T10:00");
    auto id = tasks_add(rig.store(), now, find_zone("Europe/Berlin"), reminder("2027-06-01", "12:01"));
    ASSERT_TRUE(id) << id.error().text();
    const auto task = rig.task(*id);
    EXPECT_EQ(serialize_task(task).dump(),
              R"({"id":)" + std::to_string(*id) +
                  R"(,"title":"Stand up","action_kind":"reminder","action_payload":"","recurrence":"none",)"
                  R"("local_minutes":721,"anchor_date":"2027-06-01","timezone":"Europe/Berlin","missed_policy":"run_once",)"
                  R"("enabled":true,"next_run_utc":)" +
                  std::to_string(utc("2027-06-01T10:01")) + R"(,"created_utc":)" + std::to_string(now) + "}");

    ASSERT_TRUE(tasks_remove(rig.store(), *id).value());
    auto next_id = tasks_add(rig.store(), now, find_zone("UTC"), reminder("2027-06-02", "09:00"));
    ASSERT_TRUE(next_id);
    EXPECT_GT(*next_id, *id) << "ids are never reused";
}

TEST(TasksAdd, RefusesATimeThatCanNoLongerOccurAndStoresNothing) {
    TaskRig rig;
    const auto now = utc("2027-06-01T10:00:30");
    const struct {
        NewTask input;
        const char* expected;
    } cases[] = {
        {reminder("2027-06-01", "10:00"), "that time has already passed"},  // the current minute
        {reminder("2027-05-31", "23:00"), "that time has already passed"},
        {reminder("2028-10-13", "09:00"), "that time has already passed"},  // 500 days ahead
        {reminder("2028-10-13", "09:00", Recurrence::daily), "that time has already passed"},
        {reminder("2027-06-01", "25:00"), "time must look like 09:30"},
    };
    for (const auto& c : cases) {
        auto id = tasks_add(rig.store(), now, find_zone("UTC"), c.input);
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error().text(), c.expected);
    }
    EXPECT_TRUE(tasks_list(rig.store())->empty());
    EXPECT_TRUE(tasks_add(rig.store(), now, find_zone("UTC"), reminder("2027-06-01", "10:01")));
}

TEST(TasksCommands, ListNextPauseAndResume) {
    TaskRig rig;
    const auto now = utc("2027-06-01T10:00");
    const auto utc_zone = find_zone("UTC");
    const auto late = *tasks_add(rig.store(), now, utc_zone, reminder("2027-06-01", "15:00", Recurrence::daily));
    const auto soon = *tasks_add(rig.store(), now, utc_zone, reminder("2027-06-01", "11:00", Recurrence::daily));
    const auto once = *tasks_add(rig.store(), now, utc_zone, reminder("2027-06-01", "12:00"));
    EXPECT_EQ(tasks_next(rig.store())->value().id, soon);

    // Pausing keeps the stored run but hides the task from "next" and lists it after the enabled ones.
    ASSERT_TRUE(tasks_set_enabled(rig.store(), now, soon, false).value());
    EXPECT_EQ(rig.task(soon).next_run_utc, utc("2027-06-01T11:00"));
    EXPECT_EQ(tasks_next(rig.store())->value().id, once);
    std::vector<std::int64_t> order;
    const auto listed = tasks_list(rig.store()).value();
    for (const auto& t : listed) order.push_back(t.id);
    EXPECT_EQ(order, (std::vector<std::int64_t>{once, late, soon}));

    // Resuming the next afternoon schedules from then; the skipped day leaves no run.
    const auto later = utc("2027-06-02T16:00");
    ASSERT_TRUE(tasks_set_enabled(rig.store(), later, soon, true).value());
    EXPECT_EQ(rig.task(soon).next_run_utc, utc("2027-06-03T11:00"));
    EXPECT_TRUE(rig.runs().empty());

    // A one-time task whose time has gone stays off without a next run.
    ASSERT_TRUE(tasks_set_enabled(rig.store(), later, once, false).value());
    ASSERT_TRUE(tasks_set_enabled(rig.store(), later, once, true).value());
    EXPECT_FALSE(rig.task(once).enabled);
    EXPECT_EQ(rig.task(once).next_run_utc, std::nullopt);

    EXPECT_FALSE(tasks_set_enabled(rig.store(), later, 999, true).value());
    EXPECT_FALSE(tasks_remove(rig.store(), 999).value());
}

TEST(TasksCommands, NextIsNullWithoutAnEnabledScheduledTask) {
    TaskRig rig;
    EXPECT_EQ(tasks_next(rig.store()).value(), std::nullopt);
    EXPECT_TRUE(tasks_list(rig.store())->empty());
    test::TaskRow row;
    row.next_run_utc = std::nullopt;
    rig.insert(row);
    row.enabled = false;
    row.next_run_utc = 5;
    rig.insert(row);
    EXPECT_EQ(tasks_next(rig.store()).value(), std::nullopt);
}

TEST(TasksCommands, RunsAreClampedAndGoWithTheirTask) {
    TaskRig rig;
    test::TaskRow row;
    row.next_run_utc = 1;
    const auto id = rig.insert(row);
    for (int i = 0; i < 120; ++i)
        rig.exec("INSERT INTO task_runs (task_id, scheduled_utc, started_utc, status) VALUES (" + std::to_string(id) +
                 ", " + std::to_string(i) + ", " + std::to_string(i / 2) + ", 'ok')");
    EXPECT_EQ(tasks_runs(rig.store(), 0)->size(), 1u);
    EXPECT_EQ(tasks_runs(rig.store(), -5)->size(), 1u);
    EXPECT_EQ(tasks_runs(rig.store(), 1000)->size(), 100u);
    const auto first = tasks_runs(rig.store(), 2).value();
    EXPECT_EQ(first[0].started_utc, 59);
    EXPECT_GT(first[0].id, first[1].id) << "ties by descending id";
    ASSERT_TRUE(tasks_remove(rig.store(), id).value());
    EXPECT_TRUE(tasks_runs(rig.store(), 100)->empty());
}

TEST(TasksCommands, ReadFailuresAnswerTheDatabasesOwnMessage) {
    TaskRig rig;
    rig.exec("INSERT INTO tasks (title, action_kind, recurrence, local_minutes, anchor_date, timezone, missed_policy, "
             "next_run_utc, created_utc) VALUES ('t', 'reminder', 'daily', 1, '2027-01-01', 'UTC', 'skip', 'soon', 0)");
    auto listed = tasks_list(rig.store());
    ASSERT_FALSE(listed);
    EXPECT_NE(listed.error().message().find("next_run_utc"), std::string::npos) << listed.error().message();
}

TEST(Todos, AddListTickAndRemove) {
    TaskRig rig;
    const std::string two_hundred(200, 'a');
    const struct {
        std::string title;
        const char* refusal;
    } refused[] = {{"", "title is empty"}, {" \t\u3000", "title is empty"}, {std::string(201, 'a'), "title is too long"}};
    for (const auto& r : refused) {
        auto id = todos_add(rig.store(), 1, r.title);
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error().text(), r.refusal);
    }
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += "\u00e9";
    const auto a = todos_add(rig.store(), 10, "  " + two_hundred + "  ").value();
    const auto b = todos_add(rig.store(), 20, accents).value();
    const auto c = todos_add(rig.store(), 30, "third").value();
    EXPECT_LT(a, b);
    EXPECT_EQ(todos_list(rig.store())->at(2).title, two_hundred);

    ASSERT_TRUE(todos_set_done(rig.store(), 40, c, true).value());
    ASSERT_TRUE(todos_set_done(rig.store(), 50, c, true).value());
    auto list = todos_list(rig.store()).value();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, b);
    EXPECT_EQ(list[2].id, c);
    EXPECT_EQ(list[2].completed_utc, 50);
    EXPECT_EQ(store::serialize_todo(list[0]).dump(),
              R"({"id":)" + std::to_string(b) + R"(,"title":")" + accents + R"(","done":false,"created_utc":20,"completed_utc":null})");

    ASSERT_TRUE(todos_set_done(rig.store(), 60, c, false).value());
    EXPECT_EQ(todos_list(rig.store())->at(0).completed_utc, std::nullopt);
    EXPECT_FALSE(todos_set_done(rig.store(), 60, 999, true).value());
    EXPECT_FALSE(todos_remove(rig.store(), 999).value());
    ASSERT_TRUE(todos_remove(rig.store(), c).value());
    EXPECT_GT(todos_add(rig.store(), 70, "again").value(), c) << "ids are never reused";
}

}  // namespace
}  // namespace brimvale::tasks
