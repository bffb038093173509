#pragma once
// A new task as the schedule page (or the assistant) sends it, and its validation. Pure: no clock,
// store or system setting is read here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "store/database_error.h"
#include "tasks/task_model.h"

namespace brimvale::tasks {

struct NewTask {
    std::string title;
    std::string action_kind;
    std::string action_payload;
    Recurrence recurrence = Recurrence::none;
    std::string time;
    std::string date;
    std::string missed_policy;
};

struct ValidatedTask {
    std::string title;
    std::string action_kind;
    std::string action_payload;
    std::string missed_policy;
    CalendarDate anchor_date;
    std::uint32_t local_minutes = 0;
    Recurrence recurrence = Recurrence::none;
};

enum class TaskInputError { BadTitle, BadAction, BadLink, NoApp, BadTime, BadDate, AlreadyPassed, BadMissedPolicy };

std::string_view describe_task_error(TaskInputError error);

// An input refusal, or a failure while storing.
struct TaskError {
    std::variant<TaskInputError, store::DatabaseError> cause;
    // The refusal's text, or "database error" (the store's own text is not shown).
    std::string text() const;
};
std::string task_error_to_string(const TaskError& error);

// "HH:MM" with hour <= 23 and minute <= 59, split at the first ":", each part an unsigned decimal
// with an optional "+"; the whole text exactly five characters. Minutes after midnight.
std::optional<std::uint32_t> parse_clock_time(std::string_view text);

// The rules in order; the first that fails decides the refusal.
Result<ValidatedTask, TaskInputError> validate_new_task(const NewTask& input);

}  // namespace brimvale::tasks
