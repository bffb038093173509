#pragma once
// The process list of a /proc tree, each process with what it uses on its own.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "platform/system_info.h"

namespace brimvale::platform {

// The resident counters of /proc/<pid>/status, in bytes; all 0 for a process without memory of
// its own (a kernel thread, a zombie).
struct ResidentCounters {
    std::uint64_t anon = 0;   // RssAnon: every anonymous page it maps, shared or not
    std::uint64_t shmem = 0;  // RssShmem
    std::uint64_t total = 0;  // VmRSS: the two and its file pages
    std::uint64_t threads = 0;
    bool operator==(const ResidentCounters&) const = default;
};

// A process's own share (its proportional share of anonymous and shared memory, from
// smaps_rollup) costs the kernel a walk of every page it has resident, most of a sample. Its
// resident counters in status are a cheap upper bound of it, so the list takes those for every
// process and walks only the processes of the applications whose bounds can still reach the
// totals of the largest ones found so far; the others keep their bound (see ProcessMemory).
//
// The list lives across samples: a process is named once, when it first appears (its directory's
// inode number tells a new process from an old one whose number was passed on) and again when
// its short name changes (it started another program). A walk stands
// while the process's counters stay as they were; once they move, its share is the walked one moved
// as much as its anonymous and shared pages did, until it is walked again. Walks cost the kernel
// about as much as the pages they cover, so the list walks at most kWalkBytesPerSample of resident
// memory a sample on average (a credit that grows by that much a sample, up to kWalkCreditCap, and
// that a walk spends): first the processes never walked, the largest first, then the oldest walks
// of processes whose counters moved or whose walk is kWalkKeptSamples old (sharing may have moved
// its share). Each sample reads every process's statm, and its status only when statm moved
// (statm is the same counters, printed at a third of the cost; a process that started another
// program has a new memory map, so its statm moves too), nothing else but those walks. A process's
// statm stays open from sample to sample, for up to keptHandles() processes: read again from its
// start it is printed anew, and opening it by its path costs the kernel as much as the read. An
// open statm speaks of its process alone; once that one has ended it reads nothing.
class ProcProcesses {
public:
    // `between` runs once the list is taken and before any process is walked (tests end
    // processes there).
    explicit ProcProcesses(std::filesystem::path root = "/proc", std::function<void()> between = {});
    ~ProcProcesses();
    ProcProcesses(const ProcProcesses&) = delete;
    ProcProcesses& operator=(const ProcProcesses&) = delete;

    std::vector<ProcessMemory> read();

    // How many samples a walk stands for a process whose counters did not move.
    static constexpr std::uint64_t kWalkKeptSamples = 10;
    // Where a desktop's large processes (its browsers' and web views') move at every sample, the
    // walks run at this rate all the time: about 1.5 ms of the kernel's work a sample here, where
    // 128 MiB was half of what the whole sample cost. A moved process's figure follows its
    // counters between its walks.
    static constexpr std::uint64_t kWalkBytesPerSample = 32ull << 20;
    static constexpr std::uint64_t kWalkCreditCap = 4ull << 30;
    // At most this many statm files kept open, and never more than a quarter of the handles the
    // process may open.
    static constexpr std::size_t kKeptHandles = 512;
    std::size_t keptHandles() const { return m_kept_limit; }

private:
    struct Known {
        ino_t inode = 0;
        std::uint64_t seen = 0;  // the sample that last listed it
        std::string name;
        std::string application;
        std::string short_name;  // as status gives it
        std::string statm;       // the text of statm when status was last read
        UniqueFd statm_handle;   // its statm, kept open
        ResidentCounters counters;
        std::uint64_t bound = 0;
        // Its own share, the counters it was walked at and the sample it was walked in.
        std::optional<std::uint64_t> walked;
        ResidentCounters walked_counters;
        std::uint64_t walked_in = 0;
    };
    struct Directory;

    bool learn(int pid, Known& known);
    void walk(int pid, Known& known);
    // Its share as last walked, moved by its counters since; its bound when never walked.
    static std::uint64_t figure(const Known& known);
    bool wants_walk(const Known& known) const;
    std::optional<std::string_view> read_file(int dir, const char* name);
    // Its statm through the handle kept open, opened and kept when there is room for one more.
    std::optional<std::string_view> read_statm(int pid, Known& known, std::size_t& kept);
    std::optional<std::string_view> read_from_start(int fd);

    std::filesystem::path m_root;
    std::function<void()> m_between;
    std::unique_ptr<Directory> m_dir;
    // Whether this kernel splits Pss into anonymous, file and shared parts; learnt once.
    std::optional<bool> m_splits_pss;
    std::uint64_t m_sample = 0;
    // Resident bytes the walks may still cover; below zero after a walk larger than it.
    std::int64_t m_walk_credit = static_cast<std::int64_t>(kWalkCreditCap);
    std::unordered_map<int, Known> m_known;
    // One buffer for every file a sample reads: status is the largest, a few kB.
    std::unique_ptr<std::array<char, 16384>> m_buffer;
    std::vector<std::pair<int, Known*>> m_listed;
    std::size_t m_kept_limit = 0;
};

// A process's program name: the file name of its executable (`exe_target`, the /proc/<pid>/exe
// link's target when it could be read); else the file name of its command line's first word
// (`cmdline`, /proc/<pid>/cmdline), where the kernel's short name (`comm`, cut to 15 bytes) does
// not say the command line was rewritten into something else; else the short name itself.
std::string process_name_from(const std::optional<std::string>& exe_target, std::string_view cmdline,
                              std::string_view comm);
// The kernel's short name from /proc/<pid>/status, as its first line gives it (escaped).
std::string_view status_short_name(std::string_view status);
// The kernel's short name from /proc/<pid>/stat: "pid (comm) state ...".
std::string_view stat_short_name(std::string_view stat);
// What a process uses on its own, in bytes, from /proc/<pid>/smaps_rollup: its proportional share
// of anonymous and shared memory (Pss_Anon + Pss_Shmem; file pages the kernel counts as available
// are left out), else the whole Pss where the kernel does not split it.
std::optional<std::uint64_t> parse_smaps_rollup(std::string_view text);
ResidentCounters parse_status_resident(std::string_view text);

}  // namespace brimvale::platform
