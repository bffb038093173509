// Reading the tool arguments: the refusal order per tool, the reminder time against a fixed local
// now, finding a reminder, and the 32-bit percent rounding.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tools/tool_action.h"
#include "tools/tool_args.h"

using namespace brimvale;
using namespace brimvale::tools;

namespace {

LocalNow at(int y, unsigned m, unsigned d, int h, int mi, int s, int ms = 0) {
    const auto day = std::chrono::sys_days{std::chrono::year{y} / m / d}.time_since_epoch().count();
    return {((static_cast<std::int64_t>(day) * 24 + h) * 60 + mi) * 60'000 + s * 1000 + ms};
}

// What a call reads to: "ok" for an accepted call, else its refusal.
std::string outcome(std::string_view name, const std::string& args, LocalNow now = at(2026, 3, 10, 10, 0, 45)) {
    auto read = read_tool_call(name, Json::parse(args), now);
    return read ? "ok" : read.error();
}

TEST(ToolArguments, EachToolRefusesItsFirstBadArgument) {
    const std::string volume = "volume must be a number from 0 to 100";
    const std::string flag = "a required on/off value is missing";
    const std::string text = "a required text value is missing or too long";
    const std::string path = "a required path is missing or too long";
    struct Case {
        const char* name;
        std::string args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"set_volume", R"({"percent":0})", "ok"},
        {"set_volume", R"({"percent":100})", "ok"},
        {"set_volume", R"({"percent":50.5})", "ok"},
        {"set_volume", R"({"percent":100.01})", volume},
        {"set_volume", R"({"percent":-1})", volume},
        {"set_volume", R"({"percent":"50"})", volume},
        {"set_volume", R"({})", volume},
        {"set_mute", R"({"muted":"true"})", flag},
        {"set_mute", R"({"muted":1})", flag},
        {"set_mute", R"({"muted":false})", "ok"},
        {"media_control", R"({"action":"NEXT"})", "the media action must be play_pause, next or previous"},
        {"media_control", R"({"action":" next"})", "the media action must be play_pause, next or previous"},
        {"media_control", R"({"action":"next"})", "ok"},
        {"open_website", R"({"url":"  https://example.org/a  "})", "ok"},
        {"open_website", R"({"url":"ftp://example.org"})", "only http and https addresses can be opened"},
        {"open_website", R"({"url":"https://"})", "only http and https addresses can be opened"},
        {"open_website", R"({"url":"https://)" + std::string(1993, 'a') + R"("})", "only http and https addresses can be opened"},
        {"open_website", R"({"url":"https://)" + std::string(1992, 'a') + R"("})", "ok"},
        {"set_dark_mode", R"({"enabled":true})", "ok"},
        {"set_bluetooth", R"({})", flag},
        {"open_app", R"({"name":"   "})", text},
        {"add_todo", R"({"title":")" + std::string(200, 'x') + R"("})", "ok"},
        {"add_todo", R"({"title":")" + std::string(201, 'x') + R"("})", text},
        {"add_todo", R"({"title":"a\tb"})", text},
        {"add_todo", R"({"title":7})", text},
        {"cancel_reminder", R"({})", text},
        {"forget", R"({"memory":""})", text},
        {"remember", R"({"fact":"likes  green\ntea"})", "ok"},
        {"remember", R"({"fact":"likes\tgreen tea"})", "a memory must be one short line"},
        {"remember", R"({"fact":"my password is hunter2"})",
         "passwords, codes, card or account numbers are never remembered"},
        {"remember", R"({})", "a memory must be one short line"},
        {"web_search", R"({"objective":"why"})", text},
        {"list_folder", R"({"path":")" + std::string(401, 'p') + R"("})", path},
        {"find_files", R"({"within":"Documents"})", text},
        {"move_items", R"({"paths":"Downloads/a","destination":""})", "a list of paths is required"},
        {"move_items", R"({"paths":[],"destination":"Documents"})", "give between 1 and 50 paths"},
        {"move_items", R"({"paths":)" + Json(std::vector<std::string>(51, "Downloads/a")).dump() + "}",
         "give between 1 and 50 paths"},
        {"move_items", R"({"paths":[3],"destination":"Documents"})", "one of the paths is missing or too long"},
        {"move_items", R"({"paths":["Downloads/a"," "]})", "one of the paths is missing or too long"},
        {"move_items", R"({"paths":["Downloads/a"]})", path},
        {"copy_items", R"({"paths":["Downloads/a","Downloads/a"],"destination":"Music"})", "ok"},
        {"rename_item", R"({"new_name":"b.txt"})", path},
        {"rename_item", R"({"path":"Music/a.mp3"})", text},
        {"recycle_items", R"({})", "a list of paths is required"},
        {"window_action", R"({"action":"FOCUS"})", "that window action is not available"},
        {"window_action", R"({"action":"close"})", text},
        {"window_action", R"({"action":"snap_left","window":"chrome"})", "ok"},
        {"set_volume ", R"({"percent":5})", "that action is not available"},
        {"Set_volume", R"({"percent":5})", "that action is not available"},
        {"set_volumes", R"({"percent":5})", "that action is not available"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.name, c.args), c.expected) << c.name << " " << c.args.substr(0, 80);
    // Tools without arguments take whatever comes.
    for (const char* name : {"list_todos", "list_reminders", "list_memories", "undo_file_change", "list_windows", "get_status"})
        for (const char* args : {"{}", "[1]", R"({"x":1})", "null"}) EXPECT_EQ(outcome(name, args), "ok") << name;
}

TEST(ToolArguments, ActionsCarryTheCleanedValues) {
    const auto now = at(2026, 3, 10, 10, 0, 45);
    auto volume = read_tool_call("set_volume", Json::parse(R"({"percent":50.5})"), now);
    EXPECT_FLOAT_EQ(std::get<action::SetVolume>(*volume).level, 0.505f);
    auto site = read_tool_call("open_website", Json::parse(R"({"url":" https://a.org "})"), now);
    EXPECT_EQ(std::get<action::OpenWebsite>(*site).url, "https://a.org");
    auto fact = read_tool_call("remember", Json::parse(R"({"fact":"likes  green\ntea"})"), now);
    EXPECT_EQ(std::get<action::Remember>(*fact).fact, "likes green tea");
    // A missing, blank, long or control-holding objective is replaced by the query.
    for (const auto& objective : std::vector<std::string>{"", "   ", std::string(301, 'o'), "a\x07" "b"}) {
        auto search = read_tool_call("web_search", Json{{"query", " rain today "}, {"objective", objective}}, now);
        EXPECT_EQ(std::get<action::WebSearch>(*search).objective, "rain today");
    }
    auto search = read_tool_call("web_search", Json{{"query", "rain"}, {"objective", " will it rain "}}, now);
    EXPECT_EQ(std::get<action::WebSearch>(*search).objective, "will it rain");
    EXPECT_EQ(std::get<action::WebSearch>(*search).query, "rain");
    auto window = read_tool_call("window_action", Json{{"action", "other_display"}, {"window", " notes "}}, now);
    EXPECT_EQ(std::get<action::WindowAction>(*window).action, platform::WindowActionKind::other_display);
    EXPECT_EQ(std::get<action::WindowAction>(*window).window, "notes");
}

TEST(ToolArguments, SetReminderReadsItsArgumentsInOrder) {
    const auto now = at(2026, 3, 10, 10, 0, 45);
    struct Case {
        std::string args;
        std::string expected;  // "date time repeats" or the refusal
    };
    const std::vector<Case> cases = {
        {R"({"in_minutes":1})", "2026-03-10 10:01 none"},
        {R"({"in_minutes":0.4})", "reminders can be 1 to 1440 minutes ahead"},
        {R"({"in_minutes":0.5})", "2026-03-10 10:01 none"},
        {R"({"in_minutes":1440.4})", "2026-03-11 10:00 none"},
        {R"({"in_minutes":1440.5})", "reminders can be 1 to 1440 minutes ahead"},
        {R"({"in_minutes":"10"})", "say when the reminder should go off"},
        {R"({"in_minutes":5,"at_time":"23:00"})", "2026-03-10 10:05 none"},
        {R"({"at_time":"08:00","repeat":"daily"})", "2026-03-11 08:00 daily"},
        {R"({"at_time":"08:00","repeat":""})", "2026-03-11 08:00 none"},
        {R"({"at_time":"08:00","repeat":"Daily"})", "repeat must be none, daily, weekdays or weekly"},
        {R"({"in_minutes":5,"repeat":"weekly"})", "repeating reminders need an at_time"},
        {R"({"in_minutes":5000,"repeat":"weekly"})", "repeating reminders need an at_time"},
        {R"({"at_time":"12:00","on_date":"2026-03-12","repeat":"weekdays"})", "2026-03-12 12:00 weekdays"},
    };
    for (const auto& c : cases) {
        Json args = Json::parse(c.args);
        args["title"] = " Stretch ";
        auto read = read_tool_call("set_reminder", args, now);
        std::string got = read.has_value() ? "" : read.error();
        if (read) {
            const auto& r = std::get<action::SetReminder>(*read);
            EXPECT_EQ(r.title, "Stretch");
            got = r.date + " " + r.time + " " + std::string(tasks::recurrence_text(r.recurrence));
        }
        EXPECT_EQ(got, c.expected) << c.args;
    }
    EXPECT_EQ(outcome("set_reminder", R"({"in_minutes":5})"), "a required text value is missing or too long");
}

TEST(ReminderTime, FollowsTheRulesAgainstTheLocalNow) {
    using O = std::optional<std::string>;
    struct Case {
        LocalNow now;
        std::optional<std::int64_t> minutes;
        O at_time, on_date;
        std::string expected;
    };
    const auto morning = at(2026, 3, 10, 10, 0, 45);
    const std::vector<Case> cases = {
        {morning, 1, {}, {}, "2026-03-10 10:01"},
        {at(2026, 3, 10, 23, 50, 0), 20, {}, {}, "2026-03-11 00:10"},
        {at(2026, 12, 31, 23, 59, 59, 999), 1, {}, {}, "2027-01-01 00:00"},
        {morning, 1440, {}, {}, "2026-03-11 10:00"},
        {morning, 0, {}, {}, "reminders can be 1 to 1440 minutes ahead"},
        {morning, 1441, {}, {}, "reminders can be 1 to 1440 minutes ahead"},
        {morning, {}, {}, O("2026-03-11"), "say when the reminder should go off"},
        {at(2026, 3, 10, 6, 59, 59), {}, O("07:00"), {}, "2026-03-10 07:00"},
        {at(2026, 3, 10, 7, 0, 0), {}, O("07:00"), {}, "2026-03-11 07:00"},
        {at(2026, 3, 10, 7, 0, 0, 999), {}, O("07:01"), {}, "2026-03-10 07:01"},
        {morning, {}, O("+9:30"), {}, "2026-03-11 +9:30"},
        {morning, {}, O("7:00"), {}, "the time must look like 09:30"},
        {morning, {}, O("24:00"), {}, "the time must look like 09:30"},
        {morning, {}, O("12:60"), {}, "the time must look like 09:30"},
        {morning, {}, O(""), {}, "the time must look like 09:30"},
        {morning, {}, O("09:30 "), {}, "the time must look like 09:30"},
        {morning, {}, O("11:00"), O("2026-03-10"), "2026-03-10 11:00"},
        {morning, {}, O("09:00"), O("2026-03-10"), "that time has already passed"},
        {morning, {}, O("23:00"), O("2026-03-09"), "that time has already passed"},
        {morning, {}, O("08:00"), O(" 2027-03-11 "), "2027-03-11 08:00"},
        {morning, {}, O("08:00"), O("2027-03-12"), "reminders can be at most a year ahead"},
        {morning, {}, O("08:00"), O("2026-02-30"), "the date must look like 2026-10-14"},
        {morning, {}, O("08:00"), O("10/03/2026"), "the date must look like 2026-10-14"},
        {morning, {}, O("08:00"), O("  "), "2026-03-11 08:00"},
    };
    for (const auto& c : cases) {
        auto when = compute_reminder_time(c.now, c.minutes, c.at_time, c.on_date);
        EXPECT_EQ(when ? when->date + " " + when->time : when.error(), c.expected)
            << c.at_time.value_or("-") << " " << c.on_date.value_or("-");
    }
}

TEST(FindReminder, MatchesAnIdFirstThenEveryWord) {
    std::vector<tasks::Task> list(3);
    list[0].id = 7, list[0].title = "Call the dentist";
    list[1].id = 42, list[1].title = "Water the plants";
    list[2].id = 9, list[2].title = "Room 7 dentist appointment";
    EXPECT_EQ(find_reminder(list, " 42 ")->id, 42);
    EXPECT_EQ(find_reminder(list, "+7")->id, 7);
    // No reminder 3: the digits are a word, and none holds it.
    EXPECT_EQ(find_reminder(list, "3"), std::nullopt);
    list[1].title = "Water plant 3";
    EXPECT_EQ(find_reminder(list, "3")->id, 42);
    EXPECT_EQ(find_reminder(list, "DENTIST  room")->id, 9);
    EXPECT_EQ(find_reminder(list, "Dentist")->id, 7);
    EXPECT_EQ(find_reminder(list, "  "), std::nullopt);
    EXPECT_EQ(find_reminder(list, "-"), std::nullopt);
}

TEST(PercentRounding, RoundsTheThirtyTwoBitProductHalfAwayFromZero) {
    struct Case {
        float level;
        float percent;
    };
    for (auto [level, percent] : std::vector<Case>{
             {0.0f, 0.0f}, {1.0f, 100.0f}, {0.5f, 50.0f}, {0.345f, 35.0f}, {0.355f, 36.0f},
             {static_cast<float>(50.5 / 100.0), 51.0f}, {0.004f, 0.0f}})
        EXPECT_EQ(percent_of_level(level), percent) << level;
}

}  // namespace
