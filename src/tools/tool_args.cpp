#include "tools/tool_args.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <date/tz.h>

#include "base/text.h"
#include "tasks/new_task.h"

namespace brimvale::tools {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool has_control(std::string_view text) {
    bool found = false;
    for_each_scalar(text, [&](char32_t c, std::size_t, std::size_t) {
        found = is_control(c);
        return !found;
    });
    return found;
}

std::optional<std::string> checked_text(const Json* value, std::size_t limit) {
    if (!value || !value->is_string()) return std::nullopt;
    std::string text = trim_white_space(value->get_ref<const std::string&>());
    if (text.empty() || scalar_count(text) > limit || has_control(text)) return std::nullopt;
    return text;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::chrono::year_month_day date_of_day(std::int64_t day) {
    return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{day}}};
}
std::int64_t day_of_date(std::chrono::year_month_day date) {
    return std::chrono::sys_days{date}.time_since_epoch().count();
}

std::string two_digits(std::int64_t n) { return std::string{char('0' + n / 10 % 10), char('0' + n % 10)}; }

std::optional<std::int64_t> parse_signed(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated negatively so that the smallest value reads too.
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
        value = -value;
    }
    return value;
}

}  // namespace

const Json* find_member(const Json& args, std::string_view name) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(name);
    return it == args.end() ? nullptr : &*it;
}

Result<std::string, std::string> read_required_text(const Json& args, std::string_view name) {
    if (auto text = checked_text(find_member(args, name), 200)) return *text;
    return fail(std::string(kTextRefusal));
}

Result<std::string, std::string> read_required_path(const Json& args, std::string_view name) {
    if (auto text = checked_text(find_member(args, name), 400)) return *text;
    return fail(std::string(kPathRefusal));
}

Result<std::vector<std::string>, std::string> read_path_list(const Json& args) {
    const Json* list = find_member(args, "paths");
    if (!list || !list->is_array()) return fail(std::string(kPathListMissing));
    if (list->empty() || list->size() > 50) return fail(std::string(kPathListCount));
    std::vector<std::string> out;
    for (const auto& entry : *list) {
        auto path = checked_text(&entry, 400);
        if (!path) return fail(std::string(kPathListEntry));
        out.push_back(std::move(*path));
    }
    return out;
}

std::optional<double> read_in_minutes(const Json& args) {
    const Json* value = find_member(args, "in_minutes");
    if (!value || !value->is_number()) return std::nullopt;
    const double minutes = value->get<double>();
    if (!std::isfinite(minutes)) return std::nullopt;
    return minutes;
}

std::optional<tasks::Recurrence> parse_recurrence(std::string_view text) { return tasks::recurrence_from_text(text); }

std::optional<std::string> read_optional_objective(std::optional<std::string> text) {
    if (!text || text->empty() || scalar_count(*text) > 300 || has_control(*text)) return std::nullopt;
    return text;
}

LocalNow local_now_of(std::int64_t utc_ms, tasks::Zone zone) {
    if (!zone) zone = tasks::utc_zone();
    // The offset of years outside the zone database's reach is that of its nearest end.
    const std::int64_t second = std::clamp<std::int64_t>(floor_div(utc_ms, 1000), -62'135'596'800, 253'402'300'799);
    const auto offset = zone->get_info(date::sys_seconds(std::chrono::seconds(second))).offset.count();
    return {utc_ms + offset * 1000};
}

std::string format_local_minute(LocalNow now) {
    static constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                "Thursday", "Friday", "Saturday"};
    const std::int64_t day = floor_div(now.ms, kDayMs);
    const std::int64_t minute_of_day = (now.ms - day * kDayMs) / 60'000;
    const auto weekday = std::chrono::weekday{std::chrono::sys_days{std::chrono::days{day}}}.c_encoding();
    return std::string(kWeekdays[weekday]) + " " + tasks::format_calendar_date(date_of_day(day)) + " " +
           two_digits(minute_of_day / 60) + ":" + two_digits(minute_of_day % 60);
}

Result<ReminderTime, std::string> compute_reminder_time(LocalNow now, std::optional<std::int64_t> in_minutes,
                                                        const std::optional<std::string>& at_time,
                                                        const std::optional<std::string>& on_date) {
    const std::int64_t today = floor_div(now.ms, kDayMs);
    const std::int64_t second_of_day = (now.ms - today * kDayMs) / 1000;
    if (in_minutes) {
        if (*in_minutes < 1 || *in_minutes > 1440) return fail(std::string("reminders can be 1 to 1440 minutes ahead"));
        const std::int64_t moment = now.ms + *in_minutes * 60'000;
        const std::int64_t day = floor_div(moment, kDayMs);
        const std::int64_t minute_of_day = (moment - day * kDayMs) / 60'000;
        return ReminderTime{tasks::format_calendar_date(date_of_day(day)),
                            two_digits(minute_of_day / 60) + ":" + two_digits(minute_of_day % 60)};
    }
    if (!at_time) return fail(std::string("say when the reminder should go off"));
    const auto minutes = tasks::parse_clock_time(*at_time);
    if (!minutes) return fail(std::string("the time must look like 09:30"));
    const std::int64_t target = std::int64_t{*minutes} * 60;
    const std::string date_text = on_date ? trim_white_space(*on_date) : std::string();
    if (date_text.empty()) {
        const std::int64_t day = second_of_day < target ? today : today + 1;
        return ReminderTime{tasks::format_calendar_date(date_of_day(day)), *at_time};
    }
    const auto date = tasks::parse_calendar_date(date_text);
    if (!date) return fail(std::string("the date must look like 2026-10-14"));
    const std::int64_t day = day_of_date(*date);
    if (day < today || (day == today && second_of_day >= target)) return fail(std::string("that time has already passed"));
    if (day > today + 366) return fail(std::string("reminders can be at most a year ahead"));
    return ReminderTime{tasks::format_calendar_date(*date), *at_time};
}

std::optional<tasks::Task> find_reminder(const std::vector<tasks::Task>& tasks, std::string_view text) {
    const std::string trimmed = trim_white_space(text);
    if (auto id = parse_signed(trimmed)) {
        for (const auto& task : tasks)
            if (task.id == *id) return task;
    }
    const auto words = split_white_space(to_lower_full(trimmed));
    if (words.empty()) return std::nullopt;
    for (const auto& task : tasks) {
        const std::string title = to_lower_full(task.title);
        bool all = true;
        for (const auto& word : words) all = all && title.find(word) != std::string::npos;
        if (all) return task;
    }
    return std::nullopt;
}

std::int64_t round_to_int64(double value) {
    const double rounded = std::round(value);
    if (std::isnan(rounded)) return 0;
    if (rounded >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (rounded <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

float percent_of_level(float level) {
    const float product = level * 100.0f;
    return std::round(product);
}

}  // namespace brimvale::tools
