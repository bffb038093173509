#include "shell/harness/status_ops.h"

#include <limits>

#include "platform/sim/recording_power_actions.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_status.h"
#include "shell/harness/control_request.h"
#include "shell/harness/harness_host.h"

namespace brimvale::shell::harness {

namespace {

using nlohmann::json;
using platform::MediaRequest;

Result<std::string, std::string> text_field(const json& object, const char* key, std::string fallback = {}) {
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (!it->is_string()) return fail(std::string(key) + " must be a text");
    return it->get<std::string>();
}

Result<std::int64_t, std::string> int_field(const json& object, const char* key, std::int64_t fallback = 0) {
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(it->get<std::uint64_t>());
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return fail(std::string(key) + " must be an integer");
}

Result<std::uint64_t, std::string> count_field(const json& object, const char* key) {
    BRIMVALE_TRY(auto v, int_field(object, key));
    if (v < 0) return fail(std::string(key) + " must not be negative");
    return static_cast<std::uint64_t>(v);
}

std::string_view request_text(MediaRequest r) {
    switch (r) {
        case MediaRequest::play: return "play";
        case MediaRequest::pause: return "pause";
        case MediaRequest::next: return "next";
        case MediaRequest::previous: return "previous";
    }
    return "play";
}

Result<platform::PlaybackStatus, std::string> status_of(const std::string& text) {
    using platform::PlaybackStatus;
    static const std::pair<const char*, PlaybackStatus> kStates[] = {
        {"closed", PlaybackStatus::closed},     {"opened", PlaybackStatus::opened}, {"changing", PlaybackStatus::changing},
        {"stopped", PlaybackStatus::stopped},   {"playing", PlaybackStatus::playing}, {"paused", PlaybackStatus::paused}};
    for (auto [name, value] : kStates)
        if (text == name) return value;
    return fail("status must be one of closed, opened, changing, stopped, playing, paused");
}

Result<json, std::string> media_set(platform::sim::SimMedia& media, const WallClock& clock, const json& req) {
    BRIMVALE_TRY(auto missing, flag_field(req, "manager_missing", false));
    media.set_manager_missing(missing);
    auto session = req.find("session");
    if (session == req.end() || session->is_null()) {
        media.set_session(std::nullopt);
        return nullptr;
    }
    if (!session->is_object()) return fail(std::string("session must be an object or null"));
    platform::MediaSnapshot s;
    BRIMVALE_TRY(s.title, text_field(*session, "title"));
    BRIMVALE_TRY(s.artist, text_field(*session, "artist"));
    BRIMVALE_TRY(s.app, text_field(*session, "app"));
    BRIMVALE_TRY(auto status, text_field(*session, "status", "playing"));
    BRIMVALE_TRY(s.status, status_of(status));
    constexpr std::int64_t kLimitMs = std::numeric_limits<std::int64_t>::max() / 20'000;
    BRIMVALE_TRY(auto position, int_field(*session, "position_ms"));
    BRIMVALE_TRY(auto duration, int_field(*session, "duration_ms"));
    if (position < 0 || position > kLimitMs || duration < 0 || duration > kLimitMs)
        return fail(std::string("position_ms and duration_ms must be between 0 and ") + std::to_string(kLimitMs));
    s.position_ticks = position * 10'000;
    s.end_ticks = duration * 10'000;
    // The position is true as of now on the harness's clock.
    s.last_updated_ticks = clock.now_utc_ms() * 10'000 + 116'444'736'000'000'000;
    BRIMVALE_TRY(auto refused, flag_field(*session, "refuse_skips", false));
    media.set_refused(refused ? std::vector{MediaRequest::next, MediaRequest::previous} : std::vector<MediaRequest>{});
    media.set_session(std::move(s));
    return nullptr;
}

Result<std::vector<std::filesystem::path>, std::string> folder_list(const json& req, const char* key) {
    std::vector<std::filesystem::path> out;
    auto it = req.find(key);
    if (it == req.end()) return out;
    if (!it->is_array()) return fail(std::string(key) + " must be a list of folders");
    for (const auto& f : *it) {
        if (!f.is_string()) return fail(std::string(key) + " must be a list of folders");
        out.emplace_back(f.get<std::string>());
    }
    return out;
}

Result<json, std::string> stats_set(platform::sim::SimSystemInfo& info, const json& req) {
    platform::SystemReading r;
    BRIMVALE_TRY(r.cpu_brand, text_field(req, "cpu_name"));
    if (auto it = req.find("cpu_percent"); it != req.end()) {
        if (!it->is_number()) return fail(std::string("cpu_percent must be a number"));
        r.cpu_percent = it->get<float>();
    }
    BRIMVALE_TRY(r.memory_total, count_field(req, "ram_total_bytes"));
    BRIMVALE_TRY(r.memory_available, count_field(req, "ram_available_bytes"));
    BRIMVALE_TRY(r.uptime_ms, count_field(req, "uptime_ms"));
    if (auto it = req.find("gpu_percent"); it != req.end() && !it->is_null()) {
        if (!it->is_number()) return fail(std::string("gpu_percent must be a number or null"));
        r.gpu_percent = it->get<float>();
    }
    BRIMVALE_TRY(auto system, text_field(req, "system_mount"));
    if (!system.empty()) r.system_mount = system;
    auto list = [&](const char* key) -> Result<json, std::string> {
        auto it = req.find(key);
        if (it == req.end()) return json::array();
        if (!it->is_array() || it->size() > 100'000) return fail(std::string(key) + " must be a list");
        for (const auto& e : *it)
            if (!e.is_object()) return fail(std::string(key) + " must be a list of objects");
        return *it;
    };
    BRIMVALE_TRY(auto processes, list("processes"));
    for (const auto& p : processes) {
        platform::ProcessMemory m;
        BRIMVALE_TRY(m.name, text_field(p, "name"));
        BRIMVALE_TRY(m.memory_bytes, count_field(p, "memory_bytes"));
        r.processes.push_back(std::move(m));
    }
    BRIMVALE_TRY(auto interfaces, list("interfaces"));
    for (const auto& i : interfaces) {
        platform::InterfaceCounters c;
        BRIMVALE_TRY(c.name, text_field(i, "name"));
        BRIMVALE_TRY(c.received, count_field(i, "received"));
        BRIMVALE_TRY(c.sent, count_field(i, "sent"));
        r.interfaces.push_back(std::move(c));
    }
    BRIMVALE_TRY(auto disks, list("disks"));
    for (const auto& d : disks) {
        platform::DiskReading disk;
        BRIMVALE_TRY(disk.mount, text_field(d, "mount"));
        BRIMVALE_TRY(disk.total_bytes, count_field(d, "total_bytes"));
        BRIMVALE_TRY(disk.available_bytes, count_field(d, "available_bytes"));
        r.disks.push_back(std::move(disk));
    }
    info.set_reading(std::move(r));
    return nullptr;
}

std::string_view power_text(platform::PowerAction a) {
    switch (a) {
        case platform::PowerAction::lock: return "lock";
        case platform::PowerAction::sleep: return "sleep";
        case platform::PowerAction::restart: return "restart";
        case platform::PowerAction::shutdown: return "shutdown";
    }
    return "lock";
}

}  // namespace

void register_status_ops(HarnessHost& host) {
    const auto& sim = host.sim();
    host.register_control_op("media_set", [media = sim.media, clock = sim.clock](AppHandle&, const json& req) {
        return media_set(*media, *clock, req);
    });
    host.register_control_op("media_log", [media = sim.media](AppHandle&, const json&) -> Result<json, std::string> {
        json out = json::array();
        for (auto r : media->requests()) out.push_back(request_text(r));
        return out;
    });
    host.register_control_op("wallpaper_set", [wallpaper = sim.wallpaper](AppHandle&, const json& req) -> Result<json, std::string> {
        BRIMVALE_TRY(auto system, folder_list(req, "system"));
        BRIMVALE_TRY(auto pictures, folder_list(req, "pictures"));
        BRIMVALE_TRY(auto fails, flag_field(req, "failing", false));
        std::optional<std::string> current;
        if (auto it = req.find("current"); it != req.end() && !it->is_null()) {
            if (!it->is_string()) return fail(std::string("current must be a path or null"));
            current = it->get<std::string>();
        }
        wallpaper->set_folders(platform::WallpaperSource::system, std::move(system));
        wallpaper->set_folders(platform::WallpaperSource::pictures, std::move(pictures));
        wallpaper->set_current(std::move(current));
        wallpaper->set_failing(fails);
        return nullptr;
    });
    host.register_control_op("wallpaper_state", [wallpaper = sim.wallpaper](AppHandle&, const json&) -> Result<json, std::string> {
        auto current = wallpaper->current_wallpaper();
        return json{{"current", current ? json(*current) : json(nullptr)}, {"applied", wallpaper->applied()}};
    });
    host.register_control_op("stats_set", [info = sim.system_info](AppHandle&, const json& req) {
        return stats_set(*info, req);
    });
    host.register_control_op("power_log", [power = sim.power_actions](AppHandle&, const json&) -> Result<json, std::string> {
        json out = json::array();
        for (auto a : power->performed()) out.push_back(power_text(a));
        return out;
    });
    host.register_control_op("power_fail", [power = sim.power_actions](AppHandle&, const json& req) -> Result<json, std::string> {
        BRIMVALE_TRY(auto failing, flag_field(req, "failing", true));
        power->set_failing(failing);
        return nullptr;
    });
}

}  // namespace brimvale::shell::harness
