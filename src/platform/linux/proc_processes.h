#pragma once
// The process list of a /proc tree, each process with what it uses on its own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_info.h"

namespace brimvale::platform {

// A process's own share (its proportional share of anonymous and shared memory, from
// smaps_rollup) costs the kernel a walk of every page it has resident, most of a sample. Its
// resident counters in status are a cheap upper bound of it, so the list takes those for every
// process and walks only the processes of the applications whose bounds can still reach the
// totals of the largest ones found so far; the others keep their bound (see ProcessMemory).
class ProcProcesses {
public:
    // `between` runs once the list is taken and before any process is walked (tests end
    // processes there).
    explicit ProcProcesses(std::filesystem::path root = "/proc", std::function<void()> between = {});

    std::vector<ProcessMemory> read();

private:
    std::filesystem::path m_root;
    std::function<void()> m_between;
    // Whether this kernel splits Pss into anonymous, file and shared parts; learnt once.
    std::optional<bool> m_splits_pss;
};

// A process's program name: the file name of its executable (`exe_target`, the /proc/<pid>/exe
// link's target when it could be read), else the kernel's short name from /proc/<pid>/stat.
std::string process_name_from(const std::optional<std::string>& exe_target, std::string_view stat);
// What a process uses on its own, in bytes, from /proc/<pid>/smaps_rollup: its proportional share
// of anonymous and shared memory (Pss_Anon + Pss_Shmem; file pages the kernel counts as available
// are left out), else the whole Pss where the kernel does not split it.
std::optional<std::uint64_t> parse_smaps_rollup(std::string_view text);
// The resident counters of /proc/<pid>/status, in bytes; all 0 for a process without memory of
// its own (a kernel thread, a zombie).
struct ResidentCounters {
    std::uint64_t anon = 0;   // RssAnon: every anonymous page it maps, shared or not
    std::uint64_t shmem = 0;  // RssShmem
    std::uint64_t total = 0;  // VmRSS: the two and its file pages
    std::uint64_t threads = 0;
};
ResidentCounters parse_status_resident(std::string_view text);
// When the process started (field 22 of /proc/<pid>/stat, in clock ticks since boot): with the
// number, it names one process even once the number is reused.
std::optional<std::uint64_t> parse_stat_start_time(std::string_view stat);

}  // namespace brimvale::platform
