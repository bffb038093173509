#include "controls/stats.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "base/text.h"

namespace brimvale::controls {

namespace {

nlohmann::ordered_json float_json(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const SystemStats& s) {
    auto apps = nlohmann::ordered_json::array();
    for (const auto& a : s.top_apps) apps.push_back({{"name", a.name}, {"memory_bytes", a.memory_bytes}});
    auto disks = nlohmann::ordered_json::array();
    for (const auto& d : s.disks)
        disks.push_back({{"mount", d.mount}, {"total_bytes", d.total_bytes}, {"available_bytes", d.available_bytes}});
    j = nlohmann::ordered_json::object();
    j["cpu_name"] = s.cpu_name;
    j["cpu_percent"] = std::isfinite(s.cpu_percent) ? nlohmann::ordered_json(f32_json(s.cpu_percent)) : nlohmann::ordered_json(nullptr);
    j["ram_used_bytes"] = s.ram_used_bytes;
    j["ram_total_bytes"] = s.ram_total_bytes;
    j["gpu_percent"] = s.gpu_percent && std::isfinite(*s.gpu_percent) ? nlohmann::ordered_json(f32_json(*s.gpu_percent)) : nlohmann::ordered_json(nullptr);
    j["process_count"] = s.process_count;
    j["top_apps"] = std::move(apps);
    j["disks"] = std::move(disks);
    j["download_bytes_per_sec"] = float_json(s.download_bytes_per_sec);
    j["upload_bytes_per_sec"] = float_json(s.upload_bytes_per_sec);
    j["uptime_secs"] = s.uptime_secs;
}

std::string normalise_mount(std::string_view mount) {
    while (!mount.empty() && (mount.back() == '\\' || mount.back() == '/')) mount.remove_suffix(1);
    std::string out(mount);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::vector<AppMemory> top_apps(const std::vector<platform::ProcessMemory>& processes) {
    std::map<std::string, std::uint64_t> groups;
    for (const auto& p : processes) {
        std::string name = platform::application_name(p.name);
        if (name.empty()) continue;
        groups[name] += p.memory_bytes;
    }
    std::vector<AppMemory> out;
    for (auto& [name, bytes] : groups) out.push_back({name, bytes});
    // The map already gives names in byte order; a stable sort keeps it among equal sizes.
    std::ranges::stable_sort(out, std::greater<>{}, &AppMemory::memory_bytes);
    if (out.size() > platform::kListedApplications) out.resize(platform::kListedApplications);
    return out;
}

std::vector<DiskSpace> order_disks(const std::vector<platform::DiskReading>& disks,
                                   const std::optional<std::string>& system_mount) {
    std::vector<DiskSpace> out;
    for (const auto& d : disks)
        if (d.total_bytes != 0) out.push_back({to_valid_utf8(d.mount), d.total_bytes, d.available_bytes});
    const std::optional<std::string> system =
        system_mount ? std::optional(normalise_mount(*system_mount)) : std::nullopt;
    std::ranges::stable_sort(out, [&](const DiskSpace& a, const DiskSpace& b) {
        const auto na = normalise_mount(a.mount), nb = normalise_mount(b.mount);
        const bool sa = system && na == *system, sb = system && nb == *system;
        if (sa != sb) return sa;
        return na < nb;
    });
    return out;
}

StatsCollector::StatsCollector(std::shared_ptr<platform::SystemInfoReader> reader,
                               std::shared_ptr<const MonotonicClock> clock)
    : m_reader(std::move(reader)), m_clock(std::move(clock)) {
    auto first = m_reader->read();
    for (auto& i : first.interfaces) m_previous_counters.emplace(i.name, i);
    m_previous_instant = m_clock->now();
}

SystemStats StatsCollector::collect_stats() {
    std::lock_guard lock(m_mutex);
    const MonoTime now = m_clock->now();
    const MonoTime elapsed = now > m_previous_instant ? now - m_previous_instant : MonoTime::zero();
    m_previous_instant = now;
    auto reading = m_reader->read();

    std::uint64_t received = 0, sent = 0;
    std::map<std::string, platform::InterfaceCounters, std::less<>> counters;
    for (const auto& i : reading.interfaces) {
        if (auto before = m_previous_counters.find(i.name); before != m_previous_counters.end()) {
            if (i.received > before->second.received) received += i.received - before->second.received;
            if (i.sent > before->second.sent) sent += i.sent - before->second.sent;
        }
        counters.insert_or_assign(i.name, i);
    }
    m_previous_counters = std::move(counters);

    SystemStats s;
    s.cpu_name = trim_white_space(reading.cpu_brand);
    s.cpu_percent = reading.cpu_percent;
    s.ram_total_bytes = reading.memory_total;
    s.ram_used_bytes = reading.memory_total > reading.memory_available ? reading.memory_total - reading.memory_available : 0;
    s.gpu_percent = reading.gpu_percent;
    if (s.gpu_percent) s.gpu_percent = std::clamp(*s.gpu_percent, 0.0f, 100.0f);
    s.process_count = reading.processes.size();
    s.top_apps = top_apps(reading.processes);
    s.disks = order_disks(reading.disks, reading.system_mount);
    s.uptime_secs = reading.uptime_ms / 1000;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (seconds > 0) {
        s.download_bytes_per_sec = static_cast<double>(received) / seconds;
        s.upload_bytes_per_sec = static_cast<double>(sent) / seconds;
    }
    return s;
}

Result<SystemStats, std::string> get_stats(Runtime& runtime, const std::shared_ptr<StatsCollector>& collector) {
    auto done = runtime.run_blocking([collector] { return collector->collect_stats(); });
    if (!done) return fail(runtime_error_to_string(std::move(done).error()));
    return std::move(*done);
}

}  // namespace brimvale::controls
