#include "tasks/task_model.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include <date/date.h>
#include <date/tz.h>

namespace brimvale::tasks {

namespace {

constexpr std::int64_t kDay = 86'400;
constexpr int kCandidateDays = 400;
// Years the date arithmetic handles, kept clear of its limits by the candidate window.
constexpr int kFirstYear = -32'000;
constexpr int kLastYear = 32'000;

constexpr std::array<std::string_view, 4> kRecurrenceTexts{"none", "daily", "weekdays", "weekly"};
constexpr std::array<std::string_view, 7> kWeekdayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                         "Thursday", "Friday", "Saturday"};

// Days since 1970-01-01 of a calendar date.
std::int64_t day_number(CalendarDate d) { return std::chrono::sys_days(d).time_since_epoch().count(); }
CalendarDate date_of_day(std::int64_t day) {
    return CalendarDate(std::chrono::sys_days(std::chrono::days(day)));
}

std::int64_t first_supported_second() {
    return day_number(std::chrono::year(kFirstYear) / 1 / 1) * kDay;
}
std::int64_t last_supported_second() {
    return (day_number(std::chrono::year(kLastYear) / 12 / 31) + 1) * kDay - 1;
}

// The instants a wall-clock time (seconds since the local epoch) names in `zone`: none, one, or the
// earlier of two.
std::optional<std::int64_t> resolve_local(Zone zone, std::int64_t local_seconds) {
    const auto info = zone->get_info(date::local_seconds(std::chrono::seconds(local_seconds)));
    switch (info.result) {
        case date::local_info::unique: return local_seconds - info.first.offset.count();
        case date::local_info::ambiguous:
            return std::min(local_seconds - info.first.offset.count(), local_seconds - info.second.offset.count());
        case date::local_info::nonexistent: break;
    }
    return std::nullopt;
}

bool is_run_day(const TaskSchedule& s, std::int64_t day, std::int64_t anchor_day, unsigned anchor_weekday) {
    const unsigned weekday = std::chrono::weekday(std::chrono::sys_days(std::chrono::days(day))).c_encoding();
    switch (s.recurrence) {
        case Recurrence::none: return day == anchor_day;
        case Recurrence::daily: return day >= anchor_day;
        case Recurrence::weekdays: return day >= anchor_day && weekday >= 1 && weekday <= 5;
        case Recurrence::weekly: return day >= anchor_day && weekday == anchor_weekday;
    }
    return false;
}

bool parse_digits(std::string_view text, std::int64_t& out) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

template <class T>
using DbResult = Result<T, store::DatabaseError>;

DbResult<int> column(const store::Statement& row, std::string_view name) { return row.column_index(name); }
DbResult<std::int64_t> int_column(const store::Statement& row, std::string_view name) {
    BRIMVALE_TRY(int index, column(row, name));
    return row.read_int64(index);
}
DbResult<std::optional<std::int64_t>> optional_int_column(const store::Statement& row, std::string_view name) {
    BRIMVALE_TRY(int index, column(row, name));
    return row.read_optional_int64(index);
}
DbResult<bool> flag_column(const store::Statement& row, std::string_view name) {
    BRIMVALE_TRY(int index, column(row, name));
    return row.read_flag(index);
}
DbResult<std::string> text_column(const store::Statement& row, std::string_view name) {
    BRIMVALE_TRY(int index, column(row, name));
    return row.read_text(index);
}

std::string two_digits(unsigned v) {
    std::string out(2, '0');
    out[0] = static_cast<char>('0' + (v / 10) % 10);
    out[1] = static_cast<char>('0' + v % 10);
    return out;
}

}  // namespace

std::string_view recurrence_text(Recurrence recurrence) {
    return kRecurrenceTexts[static_cast<std::size_t>(recurrence)];
}

std::optional<Recurrence> recurrence_from_text(std::string_view text) {
    for (std::size_t i = 0; i < kRecurrenceTexts.size(); ++i)
        if (kRecurrenceTexts[i] == text) return static_cast<Recurrence>(i);
    return std::nullopt;
}

std::optional<CalendarDate> parse_calendar_date(std::string_view text) {
    bool negative = false;
    std::string_view rest = text;
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    const auto first = rest.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = rest.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto y_text = rest.substr(0, first);
    const auto m_text = rest.substr(first + 1, second - first - 1);
    const auto d_text = rest.substr(second + 1);
    if (y_text.size() > 6 || m_text.size() > 2 || d_text.size() > 2) return std::nullopt;
    std::int64_t y = 0, m = 0, d = 0;
    if (!parse_digits(y_text, y) || !parse_digits(m_text, m) || !parse_digits(d_text, d)) return std::nullopt;
    if (negative) y = -y;
    if (y < kFirstYear || y > kLastYear) return std::nullopt;
    const CalendarDate date{std::chrono::year(static_cast<int>(y)), std::chrono::month(static_cast<unsigned>(m)),
                            std::chrono::day(static_cast<unsigned>(d))};
    if (!date.ok()) return std::nullopt;
    return date;
}

std::string format_calendar_date(CalendarDate date) {
    const int y = static_cast<int>(date.year());
    std::string year = std::to_string(y < 0 ? -y : y);
    if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
    if (y < 0) year.insert(0, 1, '-');
    return year + "-" + two_digits(static_cast<unsigned>(date.month())) + "-" +
           two_digits(static_cast<unsigned>(date.day()));
}

std::optional<TaskSchedule> schedule_from_task(const Task& task) {
    auto recurrence = recurrence_from_text(task.recurrence);
    if (!recurrence) return std::nullopt;
    if (task.local_minutes < 0 || task.local_minutes > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    auto anchor = parse_calendar_date(task.anchor_date);
    if (!anchor) return std::nullopt;
    Zone zone = find_zone(task.timezone);
    if (!zone) return std::nullopt;
    return TaskSchedule{*anchor, static_cast<std::uint32_t>(task.local_minutes), zone, *recurrence};
}

std::optional<std::int64_t> compute_next_run(const TaskSchedule& s, std::int64_t now) {
    if (!s.timezone || !s.anchor_date.ok()) return std::nullopt;
    if (now < first_supported_second() || now > last_supported_second()) return std::nullopt;
    const auto offset = s.timezone->get_info(date::sys_seconds(std::chrono::seconds(now))).offset.count();
    const std::int64_t start = floor_divide(now + offset, kDay) - 1;
    const std::int64_t anchor_day = day_number(s.anchor_date);
    const unsigned anchor_weekday = std::chrono::weekday(std::chrono::sys_days(s.anchor_date)).c_encoding();
    const bool once = s.recurrence == Recurrence::none;

    for (int k = 0; k < kCandidateDays; ++k) {
        const std::int64_t day = start + k;
        if (!is_run_day(s, day, anchor_day, anchor_weekday)) continue;
        if (s.local_minutes >= 1440) {
            if (once) return std::nullopt;
            continue;
        }
        const std::int64_t wall = day * kDay + std::int64_t{s.local_minutes} * 60;
        auto instant = resolve_local(s.timezone, wall);
        // A time the clock skips runs an hour later that day.
        if (!instant) instant = resolve_local(s.timezone, wall + 3600);
        if (instant && *instant > now) return instant;
        if (once) return std::nullopt;
    }
    return std::nullopt;
}

nlohmann::ordered_json reminder_list_entry(const Task& task) { return reminder_list_entry(task, local_time_zone()); }

nlohmann::ordered_json reminder_list_entry(const Task& task, Zone shown_in) {
    nlohmann::ordered_json out;
    out["id"] = task.id;
    out["title"] = task.title;
    if (task.next_run_utc && *task.next_run_utc >= first_supported_second() &&
        *task.next_run_utc <= last_supported_second()) {
        Zone zone = shown_in ? shown_in : utc_zone();
        const std::int64_t at = *task.next_run_utc;
        const auto offset = zone->get_info(date::sys_seconds(std::chrono::seconds(at))).offset.count();
        const std::int64_t local = at + offset;
        const std::int64_t day = floor_divide(local, kDay);
        const std::int64_t second_of_day = local - day * kDay;
        const auto weekday = std::chrono::weekday(std::chrono::sys_days(std::chrono::days(day))).c_encoding();
        out["next"] = std::string(kWeekdayNames[weekday]) + " " + format_calendar_date(date_of_day(day)) + " " +
                      two_digits(static_cast<unsigned>(second_of_day / 3600)) + ":" +
                      two_digits(static_cast<unsigned>(second_of_day / 60 % 60));
    } else {
        out["next"] = nullptr;
    }
    const auto& r = task.recurrence;
    out["repeats"] = r == "daily" ? "every day" : r == "weekdays" ? "every weekday" : r == "weekly" ? "every week" : "once";
    return out;
}

void to_json(nlohmann::ordered_json& out, const Task& task) {
    out = nlohmann::ordered_json::object();
    out["id"] = task.id;
    out["title"] = task.title;
    out["action_kind"] = task.action_kind;
    out["action_payload"] = task.action_payload;
    out["recurrence"] = task.recurrence;
    out["local_minutes"] = task.local_minutes;
    out["anchor_date"] = task.anchor_date;
    out["timezone"] = task.timezone;
    out["missed_policy"] = task.missed_policy;
    out["enabled"] = task.enabled;
    out["next_run_utc"] = task.next_run_utc ? nlohmann::ordered_json(*task.next_run_utc) : nlohmann::ordered_json();
    out["created_utc"] = task.created_utc;
}

void to_json(nlohmann::ordered_json& out, const TaskRun& run) {
    out = nlohmann::ordered_json::object();
    out["id"] = run.id;
    out["task_id"] = run.task_id;
    out["scheduled_utc"] = run.scheduled_utc;
    out["started_utc"] = run.started_utc;
    out["status"] = run.status;
    out["detail"] = run.detail;
}

nlohmann::ordered_json serialize_task(const Task& task) { return task; }
nlohmann::ordered_json serialize_task_run(const TaskRun& run) { return run; }

nlohmann::ordered_json serialize_tasks(const std::vector<Task>& tasks) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& t : tasks) out.push_back(serialize_task(t));
    return out;
}

nlohmann::ordered_json serialize_optional_task(const std::optional<Task>& task) {
    return task ? serialize_task(*task) : nlohmann::ordered_json();
}

nlohmann::ordered_json serialize_task_runs(const std::vector<TaskRun>& runs) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& r : runs) out.push_back(serialize_task_run(r));
    return out;
}

Result<Task, store::DatabaseError> deserialize_task(const store::Statement& row) {
    Task t;
    BRIMVALE_TRY(t.id, int_column(row, "id"));
    BRIMVALE_TRY(t.title, text_column(row, "title"));
    BRIMVALE_TRY(t.action_kind, text_column(row, "action_kind"));
    BRIMVALE_TRY(t.action_payload, text_column(row, "action_payload"));
    BRIMVALE_TRY(t.recurrence, text_column(row, "recurrence"));
    BRIMVALE_TRY(t.local_minutes, int_column(row, "local_minutes"));
    BRIMVALE_TRY(t.anchor_date, text_column(row, "anchor_date"));
    BRIMVALE_TRY(t.timezone, text_column(row, "timezone"));
    BRIMVALE_TRY(t.missed_policy, text_column(row, "missed_policy"));
    BRIMVALE_TRY(t.enabled, flag_column(row, "enabled"));
    BRIMVALE_TRY(t.next_run_utc, optional_int_column(row, "next_run_utc"));
    BRIMVALE_TRY(t.created_utc, int_column(row, "created_utc"));
    return t;
}

Result<TaskRun, store::DatabaseError> deserialize_task_run(const store::Statement& row) {
    TaskRun r;
    BRIMVALE_TRY(r.id, int_column(row, "id"));
    BRIMVALE_TRY(r.task_id, int_column(row, "task_id"));
    BRIMVALE_TRY(r.scheduled_utc, int_column(row, "scheduled_utc"));
    BRIMVALE_TRY(r.started_utc, int_column(row, "started_utc"));
    BRIMVALE_TRY(r.status, text_column(row, "status"));
    BRIMVALE_TRY(r.detail, text_column(row, "detail"));
    return r;
}

}  // namespace brimvale::tasks
