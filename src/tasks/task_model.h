#pragma once
// Stored tasks and runs, their JSON forms, and the next-run computation on a task's own wall clock.
// Pure computation: no state, no lock; any thread may call it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "store/database_error.h"
#include "store/sqlite.h"
#include "tasks/zone.h"

namespace brimvale::tasks {

// a / b rounded toward negative infinity (b != 0).
constexpr std::int64_t floor_divide(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Every statement that reads whole tasks selects these columns.
inline constexpr std::string_view kTaskColumns =
    "id, title, action_kind, action_payload, recurrence, local_minutes, anchor_date, timezone, missed_policy, "
    "enabled, next_run_utc, created_utc";

struct Task {
    std::int64_t id = 0;
    std::string title;
    std::string action_kind;
    std::string action_payload;
    std::string recurrence;
    std::int64_t local_minutes = 0;
    std::string anchor_date;
    std::string timezone;
    std::string missed_policy;
    bool enabled = false;
    std::optional<std::int64_t> next_run_utc;
    std::int64_t created_utc = 0;
};

struct TaskRun {
    std::int64_t id = 0;
    std::int64_t task_id = 0;
    std::int64_t scheduled_utc = 0;
    std::int64_t started_utc = 0;
    std::string status;
    std::string detail;
};

enum class Recurrence { none, daily, weekdays, weekly };

std::string_view recurrence_text(Recurrence recurrence);
// Exactly one of the four names, case-sensitive.
std::optional<Recurrence> recurrence_from_text(std::string_view text);

using CalendarDate = std::chrono::year_month_day;

struct TaskSchedule {
    CalendarDate anchor_date;
    std::uint32_t local_minutes = 0;  // only 0..1439 can produce a run
    Zone timezone = nullptr;
    Recurrence recurrence = Recurrence::none;
};

// "%Y-%m-%d" as a whole: an existing day, nothing before or after it.
std::optional<CalendarDate> parse_calendar_date(std::string_view text);
std::string format_calendar_date(CalendarDate date);

std::optional<TaskSchedule> schedule_from_task(const Task& task);

// The first run strictly after `now_utc`, looking at 400 candidate days from the day before
// today on the task's wall clock; nothing when there is none.
std::optional<std::int64_t> compute_next_run(const TaskSchedule& schedule, std::int64_t now_utc);

// The assistant's one-line view of a task: id, title, next run on the computer's clock, repeats.
nlohmann::ordered_json reminder_list_entry(const Task& task);
// As above, with the zone the next run is shown in.
nlohmann::ordered_json reminder_list_entry(const Task& task, Zone shown_in);

nlohmann::ordered_json serialize_task(const Task& task);
nlohmann::ordered_json serialize_tasks(const std::vector<Task>& tasks);
nlohmann::ordered_json serialize_optional_task(const std::optional<Task>& task);
nlohmann::ordered_json serialize_task_run(const TaskRun& run);
nlohmann::ordered_json serialize_task_runs(const std::vector<TaskRun>& runs);

// By column name; a missing column or another storage type fails with the database layer's error.
Result<Task, store::DatabaseError> deserialize_task(const store::Statement& row);
Result<TaskRun, store::DatabaseError> deserialize_task_run(const store::Statement& row);

void to_json(nlohmann::ordered_json& out, const Task& task);
void to_json(nlohmann::ordered_json& out, const TaskRun& run);

}  // namespace brimvale::tasks
