#include "tasks/zone.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <date/tz.h>

namespace brimvale::tasks {

namespace {

constexpr std::string_view kZoneFolderMark = "zoneinfo/";

}  // namespace

Zone find_zone(std::string_view name) {
    // Debian ships "localtime" in the zone folder as a link to the system setting; it names no zone.
    if (name.empty() || name == "localtime") return nullptr;
    try {
        return date::locate_zone(name);
    } catch (...) {
        return nullptr;
    }
}

Zone utc_zone() {
    static const Zone utc = [] {
        Zone z = find_zone("UTC");
        if (!z) z = find_zone("Etc/UTC");
        return z;
    }();
    return utc;
}

std::string zone_name(Zone zone) { return zone ? std::string(zone->name()) : std::string("UTC"); }

std::string zone_name_from_setting(std::string_view setting) {
    if (!setting.empty() && setting.front() == ':') setting.remove_prefix(1);
    // A path (absolute, or a relative link target): the part after the zone folder names the zone.
    if (const auto mark = setting.rfind(kZoneFolderMark); mark != std::string_view::npos)
        return std::string(setting.substr(mark + kZoneFolderMark.size()));
    if (setting.empty() || setting.front() == '/' || setting.front() == '.') return {};
    return std::string(setting);
}

Zone local_time_zone() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        if (Zone z = find_zone(zone_name_from_setting(tz))) return z;
        return utc_zone();
    }
    std::error_code ec;
    const auto target = std::filesystem::read_symlink("/etc/localtime", ec);
    if (!ec) {
        if (Zone z = find_zone(zone_name_from_setting(target.string()))) return z;
    }
    std::ifstream file("/etc/timezone");
    std::string line;
    if (file && std::getline(file, line)) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (Zone z = find_zone(line)) return z;
    }
    return utc_zone();
}

}  // namespace brimvale::tasks
