// System figures from /proc, /sys and statvfs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <set>
#include <sstream>
#include <tuple>

#include "platform/linux/status_backends.h"
#include "platform/linux/unique_fd.h"

namespace brimvale::platform {

namespace {

namespace fs = std::filesystem;

// One file of /proc or /sys, up to `limit` bytes, with plain reads: these files are small and
// read many times a sample, so no stream and no path object per file.
std::optional<std::string> read_text_at(int dir, const char* name, std::size_t limit = 1 << 20) {
    UniqueFd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (out.size() < limit) {
        const auto want = std::min(sizeof buffer, limit - out.size());
        const auto n = ::read(fd.get(), buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;  // a process that ended answers ESRCH here
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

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

std::string process_name(int dir) {
    std::optional<std::string> target;
    char link[4096];
    if (const auto n = ::readlinkat(dir, "exe", link, sizeof link); n > 0 && static_cast<std::size_t>(n) < sizeof link)
        target.emplace(link, static_cast<std::size_t>(n));
    return process_name_from(target, read_text_at(dir, "stat", 4096).value_or(""));
}

std::vector<ProcessMemory> processes() {
    std::vector<ProcessMemory> out;
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    struct CloseDir {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    const std::unique_ptr<DIR, CloseDir> proc(::opendir("/proc"));
    if (!proc) return out;
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::string_view pid = entry->d_name;
        if (pid.empty() || !std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) continue;
        // Every file below is read through the one directory handle, so they all speak of the
        // same process even if its number is reused meanwhile; one that ended fails its reads.
        UniqueFd dir(::openat(::dirfd(proc.get()), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir) continue;
        // Resident sets count every shared page once per process, so their sum overshoots the
        // memory in use; each process's own share does not.
        std::optional<std::uint64_t> own;
        if (auto rollup = read_text_at(dir.get(), "smaps_rollup", 4096)) own = parse_smaps_rollup(*rollup);
        if (!own) {
            auto statm = read_text_at(dir.get(), "statm", 256);
            if (!statm) continue;  // ended while we looked
            auto pages = parse_statm_private(*statm);
            if (!pages) continue;
            own = *pages * page;
        }
        out.push_back({process_name(dir.get()), *own});
    }
    return out;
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
        r.processes = processes();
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
};

}  // namespace

std::string process_name_from(const std::optional<std::string>& exe_target, std::string_view stat) {
    // The kernel marks an executable replaced since the start (an upgrade) with this ending.
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe_target && exe_target->starts_with('/')) {
        std::string_view path = *exe_target;
        if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
        const auto name = path.substr(path.rfind('/') + 1);
        if (!name.empty()) return std::string(name);
    }
    // "pid (comm) state ...": the short name may itself hold spaces and parentheses.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return {};
    return std::string(stat.substr(open + 1, close - open - 1));
}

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

namespace {

// The number of kB on a "Key:   123 kB" line of `text`.
std::optional<std::uint64_t> kb_field(std::string_view text, std::string_view key) {
    for (std::size_t at = 0; at < text.size();) {
        auto end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        std::uint64_t kb = 0;
        auto [rest, ec] = std::from_chars(line.data(), line.data() + line.size(), kb);
        if (ec != std::errc() || rest == line.data()) return std::nullopt;
        if (kb > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
        return kb * 1024;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> parse_smaps_rollup(std::string_view text) {
    if (auto anon = kb_field(text, "Pss_Anon:")) {
        const auto shmem = kb_field(text, "Pss_Shmem:").value_or(0);
        return *anon + shmem;
    }
    return kb_field(text, "Pss:");
}

std::optional<std::uint64_t> parse_statm_private(std::string_view text) {
    std::istringstream fields{std::string(text)};
    std::uint64_t size = 0, resident = 0, shared = 0;
    if (!(fields >> size >> resident >> shared)) return std::nullopt;
    return resident > shared ? resident - shared : 0;
}

std::shared_ptr<SystemInfoReader> make_proc_system_info() { return std::make_shared<ProcSystemInfo>(); }

}  // namespace brimvale::platform
