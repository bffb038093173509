// System figures from /proc, /sys and statvfs.
#include <fcntl.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>
#include <sstream>
#include <tuple>

#include "platform/linux/proc_files.h"
#include "platform/linux/proc_processes.h"
#include "platform/linux/status_backends.h"

namespace brimvale::platform {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_text(const fs::path& path, std::size_t limit = 1 << 20) {
    return read_text_at(AT_FDCWD, path.c_str(), limit);
}

std::string trim_line(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string cpu_brand() {
    auto text = read_text("/proc/cpuinfo");
    if (!text) return {};
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("model name")) continue;
        auto colon = line.find(':');
        if (colon != std::string::npos) return line.substr(colon + 1);
    }
    return {};
}

bool has_hardware_address(const std::string& name) {
    auto address = read_text(fs::path("/sys/class/net") / name / "address", 256);
    if (!address) return false;
    const std::string a = trim_line(*address);
    return !a.empty() && a != "00:00:00:00:00:00";
}

std::vector<InterfaceCounters> interfaces() {
    std::vector<InterfaceCounters> out;
    auto text = read_text("/proc/net/dev");
    if (!text) return out;
    std::istringstream lines(*text);
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        if (name == "lo") continue;
        if (auto state = read_text(fs::path("/sys/class/net") / name / "operstate", 64);
            state && trim_line(*state) == "down")
            continue;
        if (!has_hardware_address(name)) continue;
        std::istringstream fields(line.substr(colon + 1));
        std::uint64_t v[9] = {};
        for (auto& x : v) fields >> x;
        out.push_back({name, v[0], v[8]});
    }
    return out;
}

std::vector<DiskReading> disks() {
    std::vector<DiskReading> out;
    auto text = read_text("/proc/self/mounts");
    if (!text) return out;
    std::istringstream lines(*text);
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string device, mount;
        fields >> device >> mount;
        // Block devices, and the root whatever it is mounted from (an overlay in a container).
        if (!device.starts_with("/dev/") && mount != "/") continue;
        // Mount points escape spaces and the like as octal.
        std::string decoded;
        for (std::size_t i = 0; i < mount.size(); ++i) {
            if (mount[i] == '\\' && i + 3 < mount.size()) {
                int v = 0;
                auto [p, ec] = std::from_chars(mount.data() + i + 1, mount.data() + i + 4, v, 8);
                if (ec == std::errc() && p == mount.data() + i + 4) {
                    decoded.push_back(static_cast<char>(v));
                    i += 3;
                    continue;
                }
            }
            decoded.push_back(mount[i]);
        }
        if (!seen.insert(decoded).second) continue;
        struct statvfs st {};
        if (statvfs(decoded.c_str(), &st) != 0) continue;
        out.push_back({decoded, std::uint64_t{st.f_blocks} * st.f_frsize, std::uint64_t{st.f_bavail} * st.f_frsize});
    }
    return out;
}

class ProcSystemInfo final : public SystemInfoReader {
public:
    SystemReading read() override {
        SystemReading r;
        // The brand does not change while the machine runs, and /proc/cpuinfo costs a
        // frequency query per core to read.
        if (!m_brand) m_brand = cpu_brand();
        r.cpu_brand = *m_brand;
        if (auto stat = read_text("/proc/stat", 4096); stat)
            if (auto times = parse_proc_stat(*stat)) {
                if (m_previous && times->total > m_previous->total) {
                    const double busy = static_cast<double>(times->busy >= m_previous->busy ? times->busy - m_previous->busy : 0);
                    r.cpu_percent = static_cast<float>(busy * 100.0 / static_cast<double>(times->total - m_previous->total));
                }
                m_previous = times;
            }
        if (auto meminfo = read_text("/proc/meminfo", 16384))
            if (auto mem = parse_meminfo(*meminfo)) std::tie(r.memory_total, r.memory_available) = *mem;
        r.processes = m_processes.read();
        r.interfaces = interfaces();
        r.disks = disks();
        if (auto up = read_text("/proc/uptime", 256)) {
            double seconds = 0;
            std::istringstream(*up) >> seconds;
            r.uptime_ms = static_cast<std::uint64_t>(seconds * 1000);
        }
        r.system_mount = "/";
        return r;
    }

private:
    std::optional<CpuTimes> m_previous;
    std::optional<std::string> m_brand;
    ProcProcesses m_processes;
};

}  // namespace

std::optional<CpuTimes> parse_proc_stat(std::string_view text) {
    if (!text.starts_with("cpu ")) return std::nullopt;
    std::istringstream fields{std::string(text.substr(4, text.find('\n') - 4))};
    std::uint64_t v[8] = {};
    int n = 0;
    for (auto& x : v)
        if (fields >> x) ++n;
    if (n < 4) return std::nullopt;
    CpuTimes t;
    for (auto x : v) t.total += x;
    // user nice system idle iowait irq softirq steal: idle and iowait are not busy.
    t.busy = t.total - v[3] - v[4];
    return t;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_meminfo(std::string_view text) {
    std::optional<std::uint64_t> total, available;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        auto value = [&](std::string_view key) -> std::optional<std::uint64_t> {
            if (!line.starts_with(key)) return std::nullopt;
            std::istringstream f(line.substr(key.size()));
            std::uint64_t kb = 0;
            f >> kb;
            return kb * 1024;
        };
        if (auto v = value("MemTotal:")) total = v;
        if (auto v = value("MemAvailable:")) available = v;
    }
    if (!total || !available) return std::nullopt;
    return std::pair{*total, *available};
}

std::shared_ptr<SystemInfoReader> make_proc_system_info() { return std::make_shared<ProcSystemInfo>(); }

}  // namespace brimvale::platform
