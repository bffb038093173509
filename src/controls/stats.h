#pragma once
// System statistics: one sample per call, rates and loads over the time since the previous call.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "base/runtime.h"
#include "platform/system_info.h"

namespace brimvale::controls {

struct AppMemory {
    std::string name;
    std::uint64_t memory_bytes = 0;
};

struct DiskSpace {
    std::string mount;
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
};

struct SystemStats {
    std::string cpu_name;
    float cpu_percent = 0;
    std::uint64_t ram_used_bytes = 0;
    std::uint64_t ram_total_bytes = 0;
    std::optional<float> gpu_percent;
    std::uint64_t process_count = 0;
    std::vector<AppMemory> top_apps;
    std::vector<DiskSpace> disks;
    double download_bytes_per_sec = 0;
    double upload_bytes_per_sec = 0;
    std::uint64_t uptime_secs = 0;
};
void to_json(nlohmann::ordered_json& j, const SystemStats& stats);

// Trailing "\" and "/" removed, ASCII letters upper-cased.
std::string normalise_mount(std::string_view mount);
// The five largest applications by summed memory, ".exe"/".EXE" endings dropped.
std::vector<AppMemory> top_apps(const std::vector<platform::ProcessMemory>& processes);
// Disks of non-zero size, the system's own first, then by normalised mount.
std::vector<DiskSpace> order_disks(const std::vector<platform::DiskReading>& disks,
                                   const std::optional<std::string>& system_mount);

class StatsCollector {
public:
    // Takes the first readings, against which the first sample's rates are measured.
    StatsCollector(std::shared_ptr<platform::SystemInfoReader> reader, std::shared_ptr<const MonotonicClock> clock);

    SystemStats collect_stats();

private:
    std::shared_ptr<platform::SystemInfoReader> m_reader;
    std::shared_ptr<const MonotonicClock> m_clock;
    std::mutex m_mutex;
    MonoTime m_previous_instant{};
    std::map<std::string, platform::InterfaceCounters, std::less<>> m_previous_counters;
};

Result<SystemStats, std::string> get_stats(Runtime& runtime, const std::shared_ptr<StatsCollector>& collector);

}  // namespace brimvale::controls
