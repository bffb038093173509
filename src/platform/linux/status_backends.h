#pragma once
// The desktop's media player over MPRIS, the background through GSettings, and the
// system-information reader over /proc, /sys and statvfs.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/proc_processes.h"
#include "platform/media_session.h"
#include "platform/system_info.h"
#include "platform/wallpaper_backend.h"

namespace brimvale::platform {

// Each reading or request ends within `limit`, however many players never answer.
std::shared_ptr<MediaSessions> make_mpris_sessions(std::chrono::milliseconds limit = std::chrono::seconds(5));
std::shared_ptr<WallpaperBackend> make_gsettings_wallpaper();
std::shared_ptr<SystemInfoReader> make_proc_system_info();

// The parts of the /proc readings, for tests against the files themselves.
struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
};
std::optional<CpuTimes> parse_proc_stat(std::string_view text);
// MemTotal and MemAvailable in bytes.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_meminfo(std::string_view text);
// What the desktop's settings program is given for a settings-page target: nothing when the
// target is not a settings page, a null panel when the desktop has no such page, an empty one
// for the program's own start page.
struct ControlCenterPage {
    std::optional<std::string> panel;
};
std::optional<ControlCenterPage> control_center_page(std::string_view target);
// The command that opens that panel in the desktop's own settings program: the program of the
// desktop named in `desktops` (XDG_CURRENT_DESKTOP's colon-separated list) when it is installed,
// else the first installed of the known ones; none when no settings program is installed. A
// program without pages of its own opens at its start page.
std::optional<std::vector<std::string>> settings_app_command(std::string_view desktops, const std::string& panel,
                                                             const std::function<bool(const std::string&)>& installed);

}  // namespace brimvale::platform
