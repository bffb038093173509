#include "platform/linux/proc_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <queue>

#include "platform/linux/proc_files.h"
#include "platform/linux/unique_fd.h"

namespace brimvale::platform {

namespace {

struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
};

std::string process_name(int dir, std::string_view stat) {
    std::optional<std::string> target;
    char link[4096];
    if (const auto n = ::readlinkat(dir, "exe", link, sizeof link); n > 0 && static_cast<std::size_t>(n) < sizeof link)
        target.emplace(link, static_cast<std::size_t>(n));
    return process_name_from(target, stat);
}

// One process as the list found it: what names it, and its figure should it not be walked.
struct Listed {
    std::string pid;
    std::optional<std::uint64_t> start;
    // The resident pages it does not share (RssAnon, which is statm's resident minus shared):
    // its figure where smaps_rollup cannot be read, another user's process.
    std::uint64_t unshared = 0;
};

std::uint64_t own_share(int proc, const Listed& p) {
    UniqueFd dir(::openat(proc, p.pid.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return p.unshared;
    // The number may have passed to another process since the list; every read below goes
    // through this one handle, so they all speak of the process checked here.
    if (!p.start || parse_stat_start_time(read_text_at(dir.get(), "stat", 4096).value_or("")) != p.start)
        return p.unshared;
    if (auto rollup = read_text_at(dir.get(), "smaps_rollup", 4096))
        if (auto own = parse_smaps_rollup(*rollup)) return *own;
    return p.unshared;
}

// Each thread counts the pages it maps on its own and adds them to the process's counters only
// every 64 faults, so status may lag that far behind per thread and counter: a bound must allow it.
std::uint64_t counter_lag(const ResidentCounters& c, int counters) {
    static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return c.threads * static_cast<std::uint64_t>(counters) * 64 * page;
}

// Where the kernel does not split Pss, a process's share holds its file pages too, and only its
// whole resident set bounds it. This process's own rollup tells which kernel this is.
bool splits_pss(int proc) {
    const auto rollup = read_text_at(proc, "self/smaps_rollup", 4096);
    return rollup && kb_field(*rollup, "Pss_Anon:");
}

}  // namespace

ProcProcesses::ProcProcesses(std::filesystem::path root, std::function<void()> between)
    : m_root(std::move(root)), m_between(std::move(between)) {}

std::vector<ProcessMemory> ProcProcesses::read() {
    std::vector<ProcessMemory> out;
    const std::unique_ptr<DIR, CloseDir> proc(::opendir(m_root.c_str()));
    if (!proc) return out;
    const int root = ::dirfd(proc.get());
    if (!m_splits_pss) m_splits_pss = splits_pss(root);

    std::vector<Listed> listed;
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::string_view pid = entry->d_name;
        if (pid.empty() || !std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) continue;
        UniqueFd dir(::openat(root, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir) continue;
        auto status = read_text_at(dir.get(), "status", 16384);
        if (!status) continue;  // ended while we looked
        const auto counters = parse_status_resident(*status);
        const auto stat = read_text_at(dir.get(), "stat", 4096).value_or("");
        out.push_back({process_name(dir.get(), stat), *m_splits_pss ? counters.anon + counters.shmem + counter_lag(counters, 2)
                                                                    : counters.total + counter_lag(counters, 3)});
        listed.push_back({std::string(pid), parse_stat_start_time(stat), counters.anon});
    }
    if (m_between) m_between();

    struct Application {
        std::uint64_t bound = 0;
        std::vector<std::size_t> members;
    };
    std::map<std::string, Application> applications;
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto name = application_name(out[i].name);
        if (name.empty()) continue;  // never listed
        auto& a = applications[std::move(name)];
        a.bound += out[i].memory_bytes;
        a.members.push_back(i);
    }
    std::vector<Application*> by_bound;
    for (auto& [name, a] : applications) by_bound.push_back(&a);
    std::ranges::sort(by_bound, std::greater<>{}, &Application::bound);
    // The exact totals of the largest applications walked so far, the smallest on top. An
    // application whose bound is below all of them cannot be listed, nor can any after it; one
    // whose bound only equals the smallest may still come first by name.
    std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> largest;
    for (const auto* a : by_bound) {
        if (largest.size() == kListedApplications && a->bound < largest.top()) break;
        std::uint64_t total = 0;
        for (const auto i : a->members) total += out[i].memory_bytes = own_share(root, listed[i]);
        largest.push(total);
        if (largest.size() > kListedApplications) largest.pop();
    }
    return out;
}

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

std::optional<std::uint64_t> parse_smaps_rollup(std::string_view text) {
    if (auto anon = kb_field(text, "Pss_Anon:")) {
        const auto shmem = kb_field(text, "Pss_Shmem:").value_or(0);
        return *anon + shmem;
    }
    return kb_field(text, "Pss:");
}

ResidentCounters parse_status_resident(std::string_view text) {
    // "Threads:" is a plain count, read here as if in kB.
    return {kb_field(text, "RssAnon:").value_or(0), kb_field(text, "RssShmem:").value_or(0),
            kb_field(text, "VmRSS:").value_or(0), kb_field(text, "Threads:").value_or(0) / 1024};
}

std::optional<std::uint64_t> parse_stat_start_time(std::string_view stat) {
    // Fields count from the pid; the short name (field 2) may hold anything, up to its last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    for (int field = 3;; ++field) {
        rest.remove_prefix(std::min(rest.find_first_not_of(" \n"), rest.size()));
        if (rest.empty()) return std::nullopt;
        const auto end = std::min(rest.find_first_of(" \n"), rest.size());
        if (field == 22) {
            std::uint64_t ticks = 0;
            auto [p, ec] = std::from_chars(rest.data(), rest.data() + end, ticks);
            if (ec != std::errc() || p != rest.data() + end) return std::nullopt;
            return ticks;
        }
        rest.remove_prefix(end);
    }
}

}  // namespace brimvale::platform
