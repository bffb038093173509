#include "platform/linux/proc_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <unordered_map>

#include "platform/linux/proc_files.h"
#include "platform/linux/unique_fd.h"

namespace brimvale::platform {

struct ProcProcesses::Directory {
    DIR* dir = nullptr;
    ~Directory() {
        if (dir) ::closedir(dir);
    }
};

namespace {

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

// "<pid>" or "<pid>/<file>", for the calls that take a name below the tree's root.
struct PidPath {
    char text[48];
    PidPath(int pid, std::string_view file = {}) {
        auto [end, ec] = std::to_chars(text, text + 16, pid);
        if (!file.empty()) {
            *end++ = '/';
            end = std::copy_n(file.data(), std::min<std::size_t>(file.size(), 30), end);
        }
        *end = '\0';
    }
};

std::optional<int> pid_of(std::string_view name) {
    int pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid <= 0 || name.front() == '0') return std::nullopt;
    return pid;
}

std::string_view file_name(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// A command line's word as a program name: its file name, without a login shell's leading "-"
// or the ":" of a title such as "sshd: user@pts/0".
std::string_view program_word(std::string_view word) {
    word = file_name(word);
    if (word.starts_with('-')) word.remove_prefix(1);
    if (word.ends_with(':')) word.remove_suffix(1);
    return word;
}

}  // namespace

ProcProcesses::ProcProcesses(std::filesystem::path root, std::function<void()> between)
    : m_root(std::move(root)), m_between(std::move(between)), m_dir(std::make_unique<Directory>()),
      m_buffer(std::make_unique<std::array<char, 16384>>()) {
    rlimit limit{};
    const rlim_t allowed = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 0;
    m_kept_limit = static_cast<std::size_t>(std::min<rlim_t>(kKeptHandles, allowed / 4));
}

ProcProcesses::~ProcProcesses() = default;

std::optional<std::string_view> ProcProcesses::read_file(int dir, const char* name) {
    UniqueFd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    std::size_t size = 0;
    while (size < m_buffer->size()) {
        const auto n = ::read(fd.get(), m_buffer->data() + size, m_buffer->size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    return std::string_view(m_buffer->data(), size);
}

std::optional<std::string_view> ProcProcesses::read_from_start(int fd) {
    std::size_t size = 0;
    while (size < m_buffer->size()) {
        const auto n = ::pread(fd, m_buffer->data() + size, m_buffer->size() - size, static_cast<off_t>(size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    return std::string_view(m_buffer->data(), size);
}

std::optional<std::string_view> ProcProcesses::read_statm(int pid, Known& known, std::size_t& kept) {
    if (!known.statm_handle && kept < m_kept_limit) {
        known.statm_handle = UniqueFd(::openat(::dirfd(m_dir->dir), PidPath(pid, "statm").text,
                                               O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (known.statm_handle) ++kept;
    }
    if (!known.statm_handle) return read_file(::dirfd(m_dir->dir), PidPath(pid, "statm").text);
    auto text = read_from_start(known.statm_handle.get());
    // Its process ended (another may have its number now): the handle is of no more use.
    if (!text || text->empty()) {
        known.statm_handle.reset();
        --kept;
        return std::nullopt;
    }
    return text;
}

// A process seen for the first time, or since it started another program: its name, and its
// inode to know it by later. False when it ended meanwhile.
bool ProcProcesses::learn(int pid, Known& known) {
    UniqueFd dir(::openat(::dirfd(m_dir->dir), PidPath(pid).text, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!dir || ::fstat(dir.get(), &st) != 0) return false;
    // A process that started another program is the same process: its statm handle still speaks of it.
    UniqueFd statm_handle = std::move(known.statm_handle);
    known = Known{};
    known.statm_handle = std::move(statm_handle);
    known.inode = st.st_ino;
    std::optional<std::string> target;
    char link[4096];
    if (const auto n = ::readlinkat(dir.get(), "exe", link, sizeof link); n > 0 && static_cast<std::size_t>(n) < sizeof link)
        target.emplace(link, static_cast<std::size_t>(n));
    if (target && target->starts_with('/')) {
        known.name = process_name_from(target, {}, {});
    } else {
        // Another user's process, a kernel thread or a zombie: its command line, told by its short name.
        const auto stat = read_file(dir.get(), "stat");
        if (!stat) return false;
        const std::string comm(stat_short_name(*stat));
        // Only the first word matters; a command line runs to 128 kB and more.
        known.name = process_name_from(std::nullopt, read_file(dir.get(), "cmdline").value_or(""), comm);
    }
    known.application = application_name(known.name);
    return true;
}

std::uint64_t ProcProcesses::figure(const Known& known) {
    if (!known.walked) return known.bound;
    if (known.counters == known.walked_counters) return *known.walked;
    // Pages it maps on its own count whole in its share: its share moves with them.
    const auto now = known.counters.anon + known.counters.shmem;
    const auto then = known.walked_counters.anon + known.walked_counters.shmem;
    const auto moved = now >= then ? *known.walked + (now - then) : *known.walked - std::min(*known.walked, then - now);
    return std::min(moved, known.bound);
}

bool ProcProcesses::wants_walk(const Known& known) const {
    if (!known.walked) return true;
    if (known.walked_in == m_sample) return false;
    return known.walked_counters != known.counters || m_sample - known.walked_in >= kWalkKeptSamples;
}

void ProcProcesses::walk(int pid, Known& known) {
    UniqueFd dir(::openat(::dirfd(m_dir->dir), PidPath(pid).text, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    // The number may have passed to another process since the list: the walk goes through this
    // handle, which speaks of the process the list saw only when it has that one's inode. A
    // process gone keeps its figure for this sample.
    if (!dir || ::fstat(dir.get(), &st) != 0 || st.st_ino != known.inode) {
        if (!known.walked) known.walked = known.counters.anon;
        known.walked_counters = known.counters;
        known.walked_in = m_sample;
        return;
    }
    // The resident pages it does not share (RssAnon): its figure where smaps_rollup cannot be
    // read, another user's process.
    std::uint64_t share = known.counters.anon;
    if (const auto rollup = read_file(dir.get(), "smaps_rollup")) {
        // What the kernel walked; a file it refused to open cost it nothing.
        m_walk_credit -= static_cast<std::int64_t>(std::min<std::uint64_t>(known.counters.total, kWalkCreditCap));
        if (const auto own = parse_smaps_rollup(*rollup)) share = *own;
    }
    known.walked = share;
    known.walked_counters = known.counters;
    known.walked_in = m_sample;
}

std::vector<ProcessMemory> ProcProcesses::read() {
    std::vector<ProcessMemory> out;
    if (!m_dir->dir) {
        m_dir->dir = ::opendir(m_root.c_str());
        if (!m_dir->dir) return out;
    } else {
        ::rewinddir(m_dir->dir);
    }
    const int root = ::dirfd(m_dir->dir);
    if (!m_splits_pss) m_splits_pss = splits_pss(root);
    ++m_sample;
    m_walk_credit = std::min(m_walk_credit + static_cast<std::int64_t>(kWalkBytesPerSample),
                             static_cast<std::int64_t>(kWalkCreditCap));

    m_listed.clear();
    std::size_t kept = 0;
    for (const auto& [pid, known] : m_known) kept += known.statm_handle ? 1 : 0;
    while (const dirent* entry = ::readdir(m_dir->dir)) {
        const auto pid = pid_of(entry->d_name);
        if (!pid) continue;
        auto [it, added] = m_known.try_emplace(*pid);
        Known& known = it->second;
        // A new process under a number that was another's: the handle kept is the other's.
        if (!added && known.inode != entry->d_ino && known.statm_handle) {
            known.statm_handle.reset();
            --kept;
        }
        // The same process with the same counters: nothing of it to read again.
        const auto statm = read_statm(*pid, known, kept);
        if (!added && statm && !statm->empty() && known.inode == entry->d_ino && *statm == known.statm) {
            known.seen = m_sample;
            m_listed.emplace_back(*pid, &known);
            continue;
        }
        std::string statm_text(statm.value_or(std::string_view{}));
        const auto status = read_file(root, PidPath(*pid, "status").text);
        if (!status) {  // ended while we looked
            m_known.erase(it);
            continue;
        }
        const auto counters = parse_status_resident(*status);
        const auto short_name = status_short_name(*status);
        // A new number, one passed on to another process since the last sample, or a process
        // that started another program (exec changes the short name, never the number).
        if (added || known.inode != entry->d_ino || known.short_name != short_name) {
            std::string named(short_name);
            if (!learn(*pid, known)) {
                m_known.erase(it);
                continue;
            }
            known.short_name = std::move(named);
        }
        known.statm = std::move(statm_text);
        known.counters = counters;
        known.seen = m_sample;
        known.bound = *m_splits_pss ? known.counters.anon + known.counters.shmem + counter_lag(known.counters, 2)
                                    : known.counters.total + counter_lag(known.counters, 3);
        m_listed.emplace_back(*pid, &known);
    }
    std::erase_if(m_known, [&](const auto& k) { return k.second.seen != m_sample; });
    if (m_between) m_between();

    struct Application {
        std::uint64_t bound = 0, figure = 0;
        std::vector<std::size_t> members;
    };
    std::unordered_map<std::string_view, Application> applications;
    for (std::size_t i = 0; i < m_listed.size(); ++i) {
        const Known& known = *m_listed[i].second;
        if (known.application.empty()) continue;  // never listed
        auto& a = applications[known.application];
        a.bound += known.bound;
        a.members.push_back(i);
    }
    std::vector<Application*> ranked;
    ranked.reserve(applications.size());
    for (auto& [name, a] : applications) ranked.push_back(&a);
    // An application whose bound is below the fifth largest figure cannot be listed; the others'
    // processes are walked as the credit allows. A walk may drop an application's figure below
    // the fifth and bring another in, so this runs until no listed one wants a walk.
    std::vector<std::size_t> wanted;
    for (bool walked = true; walked;) {
        for (auto* a : ranked) {
            a->figure = 0;
            for (const auto i : a->members) a->figure += figure(*m_listed[i].second);
        }
        std::ranges::sort(ranked, std::greater<>{}, &Application::figure);
        const std::uint64_t fifth = ranked.size() < kListedApplications ? 0 : ranked[kListedApplications - 1]->figure;
        wanted.clear();
        for (const auto* a : ranked)
            if (a->bound >= fifth)
                for (const auto i : a->members)
                    if (wants_walk(*m_listed[i].second)) wanted.push_back(i);
        // Never walked first, the largest first; then the oldest walks.
        std::ranges::sort(wanted, [&](std::size_t x, std::size_t y) {
            const Known &a = *m_listed[x].second, &b = *m_listed[y].second;
            if (a.walked.has_value() != b.walked.has_value()) return !a.walked;
            if (a.walked && a.walked_in != b.walked_in) return a.walked_in < b.walked_in;
            return a.bound > b.bound;
        });
        walked = false;
        for (const auto i : wanted) {
            Known& known = *m_listed[i].second;
            const auto cost = static_cast<std::int64_t>(std::min<std::uint64_t>(known.counters.total, kWalkCreditCap));
            if (m_walk_credit < cost) break;
            walk(m_listed[i].first, known);
            walked = true;
        }
    }
    out.reserve(m_listed.size());
    for (const auto& [pid, known] : m_listed) out.push_back({known->name, figure(*known)});
    return out;
}

std::string process_name_from(const std::optional<std::string>& exe_target, std::string_view cmdline,
                              std::string_view comm) {
    // The kernel marks an executable replaced since the start (an upgrade) with this ending.
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe_target && exe_target->starts_with('/')) {
        std::string_view path = *exe_target;
        if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
        const auto name = file_name(path);
        if (!name.empty()) return std::string(name);
    }
    // The arguments are separated by NULs; a program that rewrites its title may leave padding.
    std::string_view first = cmdline.substr(0, cmdline.find('\0'));
    while (first.ends_with(' ')) first.remove_suffix(1);
    if (first.empty()) return std::string(comm);  // a kernel thread, a zombie
    const auto space = first.find(' ');
    if (space == std::string_view::npos) {
        if (const auto name = program_word(first); !name.empty()) return std::string(name);
        return std::string(comm);
    }
    // Spaces: a title written over the command line ("sshd: user@pts/0", "chrome --type=renderer")
    // or a path that holds spaces. Whichever agrees with the short name (the start of the file
    // name the process was started from) is the program's; a title that agrees with neither is
    // not taken.
    for (const auto name : {program_word(first.substr(0, space)), file_name(first)})
        if (!name.empty() && !comm.empty() && name.starts_with(comm)) return std::string(name);
    if (!comm.empty()) return std::string(comm);
    return std::string(program_word(first.substr(0, space)));
}

std::string_view status_short_name(std::string_view status) {
    if (!status.starts_with("Name:")) return {};
    status.remove_prefix(5);
    status.remove_prefix(std::min(status.find_first_not_of(" \t"), status.size()));
    return status.substr(0, status.find('\n'));
}

std::string_view stat_short_name(std::string_view stat) {
    // The short name may itself hold spaces and parentheses.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return {};
    return stat.substr(open + 1, close - open - 1);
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

}  // namespace brimvale::platform
