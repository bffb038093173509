// New-task input: every refusal with its text, the order in which rules are tried, and what an
// accepted task is normalised to.
#include <gtest/gtest.h>

#include <string>

#include "tasks/new_task.h"

namespace brimvale::tasks {
namespace {

NewTask good() { return {"Water the plants", "reminder", "", Recurrence::daily, "09:30", "2026-10-14", "run_once"}; }

std::string verdict(const NewTask& input) {
    auto result = validate_new_task(input);
    return result ? "ok" : std::string(describe_task_error(result.error()));
}

std::string repeat(const std::string& unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
}

TEST(NewTaskInput, RefusalsAndTheirTexts) {
    const struct {
        const char* what;
        NewTask input;
        const char* expected;
    } cases[] = {
        {"spaces-only title", {"   ", "reminder", "", Recurrence::none, "09:30", "2026-10-14", "run_once"}, "title must be 1 to 120 characters"},
        {"empty title", {"", "reminder", "", Recurrence::none, "09:30", "2026-10-14", "run_once"}, "title must be 1 to 120 characters"},
        {"121 characters", {repeat("a", 121), "reminder", "", Recurrence::none, "09:30", "2026-10-14", "run_once"}, "title must be 1 to 120 characters"},
        {"kind in capitals", {"t", "Reminder", "", Recurrence::none, "09:30", "2026-10-14", "run_once"}, "unknown action"},
        {"kind with a blank", {"t", " reminder", "", Recurrence::none, "09:30", "2026-10-14", "run_once"}, "unknown action"},
        {"501-character payload", {"t", "reminder", repeat("x", 501), Recurrence::none, "09:30", "2026-10-14", "run_once"}, "unknown action"},
        {"nothing after the scheme", {"t", "open_url", "https://", Recurrence::none, "09:30", "2026-10-14", "run_once"}, "link must be an http or https address"},
        {"hyphen after the scheme", {"t", "open_url", "https://-x.org", Recurrence::none, "09:30", "2026-10-14", "run_once"}, "link must be an http or https address"},
        {"space inside the link", {"t", "open_url", "https://a b.org", Recurrence::none, "09:30", "2026-10-14", "run_once"}, "link must be an http or https address"},
        {"another scheme", {"t", "open_url", "ftp://a.org", Recurrence::none, "09:30", "2026-10-14", "run_once"}, "link must be an http or https address"},
        {"bare host", {"t", "open_url", "example.org", Recurrence::none, "09:30", "2026-10-14", "run_once"}, "link must be an http or https address"},
        {"app of spaces", {"t", "open_app", "   ", Recurrence::none, "09:30", "2026-10-14", "run_once"}, "choose an app"},
        {"policy in capitals, time bad too", {"t", "reminder", "", Recurrence::none, "9:30", "2026-10-14", "Skip"}, "unknown missed-run policy"},
        {"24:00", {"t", "reminder", "", Recurrence::none, "24:00", "2026-10-14", "run_once"}, "time must look like 09:30"},
        {"12:60", {"t", "reminder", "", Recurrence::none, "12:60", "2026-10-14", "run_once"}, "time must look like 09:30"},
        {"9:30", {"t", "reminder", "", Recurrence::none, "9:30", "2026-10-14", "run_once"}, "time must look like 09:30"},
        {"09-30", {"t", "reminder", "", Recurrence::none, "09-30", "2026-10-14", "run_once"}, "time must look like 09:30"},
        {"both time and date bad", {"t", "reminder", "", Recurrence::none, "0930", "2026-02-30", "run_once"}, "time must look like 09:30"},
        {"30 February", {"t", "reminder", "", Recurrence::none, "09:30", "2026-02-30", "run_once"}, "date must look like 2026-10-14"},
        {"month 13", {"t", "reminder", "", Recurrence::none, "09:30", "2026-13-01", "run_once"}, "date must look like 2026-10-14"},
        {"date with a blank", {"t", "reminder", "", Recurrence::none, "09:30", "2026-10-14 ", "run_once"}, "date must look like 2026-10-14"},
        {"title before everything", {"", "nope", "", Recurrence::none, "x", "y", "z"}, "title must be 1 to 120 characters"},
        {"payload length before kind", {"t", "nope", repeat("x", 501), Recurrence::none, "09:30", "2026-10-14", "run_once"}, "unknown action"},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(c.input), c.expected) << c.what;
}

TEST(NewTaskInput, AcceptedTasksAreTrimmedAndKeepTheirLinkAsSent) {
    auto input = good();
    input.title = "  " + repeat("a", 120) + "\u3000";
    input.action_payload = repeat("x", 500);  // a reminder's payload is dropped
    auto valid = validate_new_task(input);
    ASSERT_TRUE(valid);
    EXPECT_EQ(valid->title, repeat("a", 120));
    EXPECT_EQ(valid->action_payload, "");
    EXPECT_EQ(valid->local_minutes, 570u);

    input = good();
    input.title = repeat("\u00e9", 120);  // 240 bytes, 120 characters
    EXPECT_EQ(verdict(input), "ok");

    input = good();
    input.action_kind = "open_url";
    input.action_payload = " HTTPS://Example.org/Path ";
    valid = validate_new_task(input);
    ASSERT_TRUE(valid);
    EXPECT_EQ(valid->action_payload, "HTTPS://Example.org/Path");

    input = good();
    input.action_kind = "open_app";
    input.action_payload = " org.gnome.Calculator ";
    EXPECT_EQ(validate_new_task(input)->action_payload, "org.gnome.Calculator");
}

TEST(ClockTime, FiveCharactersOfHourAndMinute) {
    const struct {
        const char* text;
        std::optional<std::uint32_t> minutes;
    } cases[] = {{"23:59", 1439}, {"00:00", 0}, {"+9:30", 570}, {"09:30", 570}, {"24:00", {}}, {"12:60", {}},
                 {"9:30", {}},    {"09-30", {}}, {"+:300", {}},  {":0930", {}}, {"09:3a", {}}, {"", {}},
                 {"0:+30", 30},   {"09:30 ", {}}};
    for (const auto& c : cases) EXPECT_EQ(parse_clock_time(c.text), c.minutes) << c.text;
}

TEST(TaskErrorText, DatabaseFailuresShowAFixedText) {
    EXPECT_EQ(task_error_to_string(TaskError{TaskInputError::AlreadyPassed}), "that time has already passed");
    EXPECT_EQ(task_error_to_string(TaskError{store::DatabaseError::sqlite(19, "CHECK constraint failed")}), "database error");
}

}  // namespace
}  // namespace brimvale::tasks
