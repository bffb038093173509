#pragma once
// Reading the model's tool arguments: the required texts and paths, the path list, the reminder's
// minutes, repeat and objective, the reminder time against a given local now, and finding a
// reminder by id or words. Pure functions; only the reminder time looks at a clock, handed in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "tasks/task_model.h"

namespace brimvale::tools {

inline constexpr std::string_view kTextRefusal = "a required text value is missing or too long";
inline constexpr std::string_view kPathRefusal = "a required path is missing or too long";
inline constexpr std::string_view kPathListMissing = "a list of paths is required";
inline constexpr std::string_view kPathListCount = "give between 1 and 50 paths";
inline constexpr std::string_view kPathListEntry = "one of the paths is missing or too long";

// A Json member of that exact name, or null when absent or when `args` is not an object.
const Json* find_member(const Json& args, std::string_view name);

// A string, trimmed, 1 to 200 characters, no control character.
Result<std::string, std::string> read_required_text(const Json& args, std::string_view name);
// The same with up to 400 characters.
Result<std::string, std::string> read_required_path(const Json& args, std::string_view name);
// `paths`: an array of 1 to 50 required paths, order and repeats kept.
Result<std::vector<std::string>, std::string> read_path_list(const Json& args);
// `in_minutes`: any finite JSON number; nothing for anything else.
std::optional<double> read_in_minutes(const Json& args);
std::optional<tasks::Recurrence> parse_recurrence(std::string_view text);
// Kept when not empty, at most 300 characters and free of control characters.
std::optional<std::string> read_optional_objective(std::optional<std::string> text);

// The local wall-clock time: milliseconds since 1970-01-01 00:00 on the local calendar.
struct LocalNow {
    std::int64_t ms = 0;
};
// The local now of a UTC time in `zone` (UTC when null).
LocalNow local_now_of(std::int64_t utc_ms, tasks::Zone zone);
// "%A %Y-%m-%d %H:%M" of a local time, weekday in English.
std::string format_local_minute(LocalNow now);

struct ReminderTime {
    std::string date;  // %Y-%m-%d
    std::string time;  // a clock time parse_clock_time accepts
    bool operator==(const ReminderTime&) const = default;
};

Result<ReminderTime, std::string> compute_reminder_time(LocalNow now, std::optional<std::int64_t> in_minutes,
                                                        const std::optional<std::string>& at_time,
                                                        const std::optional<std::string>& on_date);

// An id first, else every lower-cased word as a substring of the lower-cased title.
std::optional<tasks::Task> find_reminder(const std::vector<tasks::Task>& tasks, std::string_view text);

// Rounds half away from zero and converts, saturating at the 64-bit range.
std::int64_t round_to_int64(double value);
// value * 100 in 32-bit floating point, rounded half away from zero in 32-bit floating point.
float percent_of_level(float level);

}  // namespace brimvale::tools
