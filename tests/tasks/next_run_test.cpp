// The next run on a task's wall clock: daylight-saving gaps and repeats, the candidate window,
// recurrences, and what makes a stored task unschedulable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "tasks/task_model.h"
#include "tasks/zone.h"
#include "time_text.h"

namespace brimvale::tasks {
namespace {

using test::utc;
using test::utc_text;

CalendarDate ymd(const std::string& text) { return *parse_calendar_date(text); }

TaskSchedule schedule(const std::string& zone, Recurrence r, const std::string& anchor, int hh, int mm) {
    Zone z = find_zone(zone);
    EXPECT_NE(z, nullptr) << zone;
    return TaskSchedule{ymd(anchor), static_cast<std::uint32_t>(hh * 60 + mm), z, r};
}

std::string next_text(const TaskSchedule& s, std::int64_t now) {
    auto next = compute_next_run(s, now);
    return next ? utc_text(*next) : "none";
}

struct DstCase {
    const char* what;
    const char* zone;
    const char* day;  // a daily task anchored here
    int hh, mm;
    const char* now;
    const char* expected;
    const char* once;  // a one-time task on the same day
};

TEST(NextRun, DaylightSavingGapsAndRepeatsInBothHemispheres) {
    const DstCase cases[] = {
        // New York: 2027-03-14 02:00 jumps to 03:00; 2027-11-07 02:00 falls back to 01:00.
        {"skipped hour runs an hour later", "America/New_York", "2027-03-14", 2, 30, "2027-03-13T12:00", "2027-03-14T07:30", "2027-03-14T07:30"},
        {"after the jump the offset is daylight time", "America/New_York", "2027-03-14", 9, 0, "2027-03-13T12:00", "2027-03-14T13:00", "2027-03-14T13:00"},
        {"repeated hour takes the first", "America/New_York", "2027-11-07", 1, 30, "2027-11-06T12:00", "2027-11-07T05:30", "2027-11-07T05:30"},
        {"the second occurrence is not a run", "America/New_York", "2027-11-07", 1, 30, "2027-11-07T05:30", "2027-11-08T06:30", "none"},
        {"spring 2026 gap", "America/New_York", "2026-03-08", 2, 30, "2026-03-07T12:00", "2026-03-08T07:30", "2026-03-08T07:30"},
        {"autumn 2026 repeat", "America/New_York", "2026-11-01", 1, 30, "2026-10-31T12:00", "2026-11-01T05:30", "2026-11-01T05:30"},
        // Sydney: 2027-10-03 02:00 jumps to 03:00; 2027-04-04 03:00 falls back to 02:00.
        {"southern skipped hour", "Australia/Sydney", "2027-10-03", 2, 30, "2027-10-02T00:00", "2027-10-02T16:30", "2027-10-02T16:30"},
        {"southern repeated hour", "Australia/Sydney", "2027-04-04", 2, 30, "2027-04-03T00:00", "2027-04-03T15:30", "2027-04-03T15:30"},
        {"southern day after the repeat", "Australia/Sydney", "2027-04-04", 2, 30, "2027-04-03T15:30", "2027-04-04T16:30", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(next_text(schedule(c.zone, Recurrence::daily, c.day, c.hh, c.mm), utc(c.now)), c.expected) << c.what;
        EXPECT_EQ(next_text(schedule(c.zone, Recurrence::none, c.day, c.hh, c.mm), utc(c.now)), c.once)
            << c.what << " (once)";
    }
}

TEST(NextRun, NowOnTheInstantItselfIsNotTaken) {
    const auto at = utc("2027-05-10T09:00");
    EXPECT_EQ(next_text(schedule("UTC", Recurrence::daily, "2027-05-01", 9, 0), at), "2027-05-11T09:00");
    EXPECT_EQ(next_text(schedule("UTC", Recurrence::none, "2027-05-10", 9, 0), at), "none");
    EXPECT_EQ(next_text(schedule("UTC", Recurrence::none, "2027-05-10", 9, 0), at - 1), "2027-05-10T09:00");
}

TEST(NextRun, WindowOfFourHundredCandidateDaysFromYesterday) {
    // Today is 2027-01-10 on the wall clock; the last candidate day is today + 398.
    const auto now = utc("2027-01-10T12:00");
    const struct {
        Recurrence r;
        const char* anchor;
        const char* expected;
    } cases[] = {
        {Recurrence::none, "2027-01-10", "2027-01-10T13:00"},
        {Recurrence::none, "2027-01-08", "none"},
        {Recurrence::none, "2028-02-12", "2028-02-12T13:00"},  // today + 398
        {Recurrence::none, "2028-02-13", "none"},              // today + 399
        {Recurrence::none, "2028-05-24", "none"},              // 500 days ahead
        {Recurrence::daily, "2028-02-12", "2028-02-12T13:00"},
        {Recurrence::daily, "2028-02-13", "none"},
        {Recurrence::daily, "2027-04-20", "2027-04-20T13:00"},  // 100 days ahead
        {Recurrence::daily, "2028-05-24", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_text(schedule("UTC", c.r, c.anchor, 13, 0), now), c.expected) << c.anchor;
    // A one-time task for today whose time has passed.
    EXPECT_EQ(next_text(schedule("UTC", Recurrence::none, "2027-01-10", 11, 0), now), "none");
}

TEST(NextRun, WindowFollowsTheZonesCalendarNotUtcs) {
    // 2027-01-01T12:00Z is already 2027-01-02 02:00 at UTC+14, so the window ends a day later.
    const auto now = utc("2027-01-01T12:00");
    EXPECT_EQ(next_text(schedule("Pacific/Kiritimati", Recurrence::none, "2028-02-04", 10, 0), now), "2028-02-03T20:00");
    EXPECT_EQ(next_text(schedule("Pacific/Kiritimati", Recurrence::none, "2028-02-05", 10, 0), now), "none");
    EXPECT_EQ(next_text(schedule("UTC", Recurrence::none, "2028-02-04", 10, 0), now), "none");
}

TEST(NextRun, WeeklyAndWeekdays) {
    // 2027-06-02 is a Wednesday, 2027-06-05 a Saturday.
    EXPECT_EQ(next_text(schedule("UTC", Recurrence::weekly, "2027-06-02", 8, 0), utc("2027-06-01T00:00")), "2027-06-02T08:00");
    EXPECT_EQ(next_text(schedule("UTC", Recurrence::weekly, "2027-06-02", 8, 0), utc("2027-06-02T08:00")), "2027-06-09T08:00");
    EXPECT_EQ(next_text(schedule("UTC", Recurrence::weekly, "2027-06-02", 8, 0), utc("2027-06-20T00:00")), "2027-06-23T08:00");
    EXPECT_EQ(next_text(schedule("UTC", Recurrence::weekdays, "2027-06-05", 8, 0), utc("2027-06-01T00:00")), "2027-06-07T08:00");
    // Friday evening: the next weekday run is Monday.
    EXPECT_EQ(next_text(schedule("UTC", Recurrence::weekdays, "2027-06-01", 8, 0), utc("2027-06-11T20:00")), "2027-06-14T08:00");
    EXPECT_EQ(next_text(schedule("UTC", Recurrence::weekdays, "2027-06-01", 8, 0), utc("2027-06-08T07:00")), "2027-06-08T08:00");
    // The weekday is the zone's: Monday 00:30 in Sydney is still Sunday in UTC.
    EXPECT_EQ(next_text(schedule("Australia/Sydney", Recurrence::weekdays, "2027-06-01", 0, 30), utc("2027-06-05T00:00")),
              "2027-06-06T14:30");
}

TEST(NextRun, NothingForMinutesPastTheDayOrATimeOutsideTheCalendar) {
    for (auto r : {Recurrence::none, Recurrence::daily, Recurrence::weekdays, Recurrence::weekly}) {
        auto s = schedule("UTC", r, "2027-06-02", 0, 0);
        s.local_minutes = 1440;
        EXPECT_EQ(compute_next_run(s, utc("2027-06-01T00:00")), std::nullopt);
    }
    auto daily = schedule("UTC", Recurrence::daily, "2027-06-02", 9, 0);
    EXPECT_EQ(compute_next_run(daily, std::numeric_limits<std::int64_t>::max()), std::nullopt);
    EXPECT_EQ(compute_next_run(daily, std::numeric_limits<std::int64_t>::min()), std::nullopt);
}

Task stored(std::string recurrence, std::int64_t minutes, std::string anchor, std::string zone) {
    Task t;
    t.recurrence = std::move(recurrence);
    t.local_minutes = minutes;
    t.anchor_date = std::move(anchor);
    t.timezone = std::move(zone);
    return t;
}

TEST(ScheduleFromTask, ConvertsOnlyExactTexts) {
    EXPECT_TRUE(schedule_from_task(stored("daily", 570, "2026-10-14", "Europe/Berlin")));
    EXPECT_TRUE(schedule_from_task(stored("weekly", 0, "2026-10-14", "US/Pacific")));  // a link name
    const Task refused[] = {
        stored("Daily", 570, "2026-10-14", "UTC"),         stored("daily", -1, "2026-10-14", "UTC"),
        stored("daily", 570, "2026-10-14 ", "UTC"),        stored("daily", 570, "2026-02-30", "UTC"),
        stored("daily", 570, "2026-10-14", "utc"),         stored("daily", 570, "2026-10-14", "Mars/Olympus"),
        stored("daily", 570, "2026-10-14", "localtime"),
    };
    for (const auto& t : refused)
        EXPECT_FALSE(schedule_from_task(t)) << t.recurrence << " " << t.local_minutes << " [" << t.anchor_date << "] "
                                            << t.timezone;
}

TEST(LocalTimeZone, ReadsTzThenFallsBackToUtc) {
    const char* saved = std::getenv("TZ");
    const std::string keep = saved ? saved : "";
    const struct {
        const char* tz;
        const char* zone;
    } cases[] = {{"Europe/Berlin", "Europe/Berlin"},
                 {":America/New_York", "America/New_York"},
                 {"/usr/share/zoneinfo/Australia/Sydney", "Australia/Sydney"},
                 {"No/Such_Zone", "UTC"},
                 {"EST5EDT,M3.2.0,M11.1.0", "UTC"}};
    for (const auto& c : cases) {
        ::setenv("TZ", c.tz, 1);
        EXPECT_EQ(zone_name(local_time_zone()), c.zone) << c.tz;
    }
    if (saved) ::setenv("TZ", keep.c_str(), 1);
    else ::unsetenv("TZ");
    EXPECT_NE(local_time_zone(), nullptr);
}

TEST(TaskJson, KeepsColumnOrderAndWritesFlagsAsBooleans) {
    Task t = stored("none", 570, "2026-10-14", "UTC");
    t.id = 7;
    t.title = "Call";
    t.action_kind = "reminder";
    t.missed_policy = "skip";
    t.enabled = true;
    t.created_utc = 5;
    EXPECT_EQ(serialize_task(t).dump(),
              R"({"id":7,"title":"Call","action_kind":"reminder","action_payload":"","recurrence":"none",)"
              R"("local_minutes":570,"anchor_date":"2026-10-14","timezone":"UTC","missed_policy":"skip",)"
              R"("enabled":true,"next_run_utc":null,"created_utc":5})");
    EXPECT_EQ(serialize_task_run({1, 7, 100, 101, "ok", "notified"}).dump(),
              R"({"id":1,"task_id":7,"scheduled_utc":100,"started_utc":101,"status":"ok","detail":"notified"})");
}

TEST(ReminderListEntry, ShowsTheNextRunOnTheGivenClockAndHowItRepeats) {
    Task t = stored("none", 570, "2026-10-14", "UTC");
    t.id = 3;
    t.title = "Stretch";
    EXPECT_EQ(reminder_list_entry(t, find_zone("UTC")).dump(), R"({"id":3,"title":"Stretch","next":null,"repeats":"once"})");
    t.next_run_utc = utc("2026-10-14T07:30");
    t.recurrence = "weekdays";
    EXPECT_EQ(reminder_list_entry(t, find_zone("Europe/Berlin")).dump(),
              R"({"id":3,"title":"Stretch","next":"Wednesday 2026-10-14 09:30","repeats":"every weekday"})");
    t.recurrence = "whenever";
    EXPECT_EQ(reminder_list_entry(t, find_zone("UTC"))["repeats"], "once");
}

}  // namespace
}  // namespace brimvale::tasks
