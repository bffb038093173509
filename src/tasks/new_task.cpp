#include "tasks/new_task.h"

#include <limits>

#include "base/http_link.h"
#include "base/text.h"

namespace brimvale::tasks {

namespace {

constexpr std::size_t kMaxTitle = 120;
constexpr std::size_t kMaxPayload = 500;

// An unsigned decimal with an optional leading "+"; overflow and an empty or lone sign refused.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint32_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::string_view describe_task_error(TaskInputError error) {
    switch (error) {
        case TaskInputError::BadTitle: return "title must be 1 to 120 characters";
        case TaskInputError::BadAction: return "unknown action";
        case TaskInputError::BadLink: return "link must be an http or https address";
        case TaskInputError::NoApp: return "choose an app";
        case TaskInputError::BadTime: return "time must look like 09:30";
        case TaskInputError::BadDate: return "date must look like 2026-10-14";
        case TaskInputError::AlreadyPassed: return "that time has already passed";
        case TaskInputError::BadMissedPolicy: return "unknown missed-run policy";
    }
    return "unknown action";
}

std::string TaskError::text() const {
    if (const auto* input = std::get_if<TaskInputError>(&cause)) return std::string(describe_task_error(*input));
    return "database error";
}

std::string task_error_to_string(const TaskError& error) { return error.text(); }

std::optional<std::uint32_t> parse_clock_time(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto hour = parse_unsigned(text.substr(0, colon));
    const auto minute = parse_unsigned(text.substr(colon + 1));
    if (!hour || !minute) return std::nullopt;
    if (text.size() != 5 || *hour > 23 || *minute > 59) return std::nullopt;
    return static_cast<std::uint32_t>(*hour * 60 + *minute);
}

Result<ValidatedTask, TaskInputError> validate_new_task(const NewTask& input) {
    ValidatedTask out;
    out.title = trim_white_space(input.title);
    if (out.title.empty() || scalar_count(out.title) > kMaxTitle) return fail(TaskInputError::BadTitle);

    std::string payload = trim_white_space(input.action_payload);
    if (scalar_count(payload) > kMaxPayload) return fail(TaskInputError::BadAction);

    const auto& kind = input.action_kind;
    if (kind == "open_url") {
        if (!is_http_link(payload)) return fail(TaskInputError::BadLink);
    } else if (kind == "open_app") {
        if (payload.empty()) return fail(TaskInputError::NoApp);
    } else if (kind == "reminder") {
        payload.clear();
    } else {
        return fail(TaskInputError::BadAction);
    }
    out.action_kind = kind;
    out.action_payload = std::move(payload);

    if (input.missed_policy != "run_once" && input.missed_policy != "skip") return fail(TaskInputError::BadMissedPolicy);
    out.missed_policy = input.missed_policy;

    const auto minutes = parse_clock_time(input.time);
    if (!minutes) return fail(TaskInputError::BadTime);
    out.local_minutes = *minutes;

    const auto date = parse_calendar_date(input.date);
    if (!date) return fail(TaskInputError::BadDate);
    out.anchor_date = *date;

    out.recurrence = input.recurrence;
    return out;
}

}  // namespace brimvale::tasks
