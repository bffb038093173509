#pragma once
// Instants written as "YYYY-MM-DDTHH:MM[:SS]" in UTC, so test tables read like calendars.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace brimvale::test {

inline std::int64_t utc(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    const auto day = std::chrono::sys_days(std::chrono::year(y) / mo / d).time_since_epoch().count();
    return std::int64_t{day} * 86'400 + h * 3600 + mi * 60 + s;
}

inline std::string utc_text(std::int64_t t) {
    const auto day = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(t)));
    const std::chrono::year_month_day ymd(day);
    const auto rest = t - std::chrono::sys_seconds(day).time_since_epoch().count();
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60));
    return buf;
}

}  // namespace brimvale::test
