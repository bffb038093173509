#pragma once
// The system-information reader: processor, memory, processes, network counters and disks. It
// keeps what it needs between readings, so the processor load covers the time since the last one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::platform {

// How the statistics group processes into applications, shared with the readers so that they
// can tell which processes decide the largest ones: the executable's name made valid UTF-8 and
// stripped of ".exe", then of ".EXE", as often as it ends with them; empty for none.
std::string application_name(std::string_view executable);
// How many of the largest applications the statistics list.
inline constexpr std::size_t kListedApplications = 5;

struct ProcessMemory {
    std::string name;  // the executable's file name
    // What the process uses on its own. A reader may give a cheaper upper bound instead for the
    // processes of an application that cannot be among the kListedApplications largest: one
    // whose summed bounds stay below the totals of that many others; and, between the readings
    // of a process whose figure costs much to read, its last figure moved as its cheap counters did.
    std::uint64_t memory_bytes = 0;
};

// Byte counters since the interface came up.
struct InterfaceCounters {
    std::string name;
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
};

struct DiskReading {
    std::string mount;
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
};

struct SystemReading {
    std::string cpu_brand;
    float cpu_percent = 0;  // over the time since the previous reading
    std::uint64_t memory_total = 0;
    std::uint64_t memory_available = 0;
    std::vector<ProcessMemory> processes;
    std::vector<InterfaceCounters> interfaces;  // connected, with a hardware address; no loopback
    std::vector<DiskReading> disks;
    std::uint64_t uptime_ms = 0;
    std::optional<float> gpu_percent;          // graphics load, when the system reports one
    std::optional<std::string> system_mount;   // where the system itself is mounted
};

class SystemInfoReader {
public:
    virtual ~SystemInfoReader() = default;
    virtual SystemReading read() = 0;
};

}  // namespace brimvale::platform
