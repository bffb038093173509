#pragma once
// Time zones of the IANA database as the system ships it. The date library stays inside the .cpp
// files; callers hold a zone by pointer and never own it.
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace brimvale::tasks {

using Zone = const date::time_zone*;

// The zone of that exact, case-sensitive name (link names count), or null when the database does
// not know it.
Zone find_zone(std::string_view name);

// The zone named by `TZ` (a name, ":name" or a path into the zone folder), else the one
// /etc/localtime points to, else /etc/timezone; UTC when none is known to the database.
Zone local_time_zone();

// UTC, never null.
Zone utc_zone();

std::string zone_name(Zone zone);

// The name a zone setting of this form refers to, or empty: "Europe/Berlin", ":Europe/Berlin" and
// "/usr/share/zoneinfo/Europe/Berlin" all give "Europe/Berlin".
std::string zone_name_from_setting(std::string_view setting);

}  // namespace brimvale::tasks
