#include "support/x_locks.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace brimvale::testing {

namespace {

std::optional<pid_t> lock_pid(const std::string& path) {
    std::ifstream in(path);
    long pid = 0;
    if (!(in >> pid) || pid <= 0) return std::nullopt;  // missing, or still being written
    return static_cast<pid_t>(pid);
}

// Seconds since the epoch at which the process started, from its start tick and the boot time.
std::optional<double> process_start(pid_t pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat_file, line)) return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    // After the name: state is field 3; the start tick is field 22.
    for (int n = 3; n < 22; ++n) fields >> field;
    unsigned long long ticks = 0;
    if (!(fields >> ticks)) return std::nullopt;
    std::ifstream boot_file("/proc/stat");
    std::string key;
    long long boot = -1;
    while (boot_file >> key) {
        if (key == "btime") {
            boot_file >> boot;
            break;
        }
    }
    if (boot < 0) return std::nullopt;
    return static_cast<double>(boot) + static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool server_gone(pid_t pid, const struct stat& lock) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    const auto started = process_start(pid);
    // A second's grace for the tick's coarseness and the boot time's rounding.
    return started && *started > static_cast<double>(lock.st_mtime) + 1.0;
}

}  // namespace

void clear_stale_x_locks(int first, int last) {
    for (int n = first; n <= last; ++n) {
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        struct stat st {};
        if (::stat(lock.c_str(), &st) != 0) continue;
        const auto pid = lock_pid(lock);
        if (!pid || !server_gone(*pid, st)) continue;
        // A server that took the number anew in the meantime wrote a new lock: that one stays.
        struct stat again {};
        if (::stat(lock.c_str(), &again) != 0 || again.st_ino != st.st_ino || lock_pid(lock) != pid) continue;
        ::unlink(("/tmp/.X11-unix/X" + std::to_string(n)).c_str());
        ::unlink(lock.c_str());
    }
}

}  // namespace brimvale::testing
