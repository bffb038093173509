#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "peers/mpris_player.h"
#include "platform/linux/desktop_opener.h"
#include "platform/linux/status_backends.h"

using namespace brimvale;
using namespace brimvale::platform;

namespace {

std::string slurp(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(ProcSystemInfo, MatchesProcReadDirectly) {
    auto reader = make_proc_system_info();
    reader->read();
    const auto before = parse_proc_stat(slurp("/proc/stat"));
    volatile double spin = 0;
    for (int i = 0; i < 20'000'000; ++i) spin = spin + std::sqrt(static_cast<double>(i));
    const auto r = reader->read();
    const auto after = parse_proc_stat(slurp("/proc/stat"));
    ASSERT_TRUE(before && after);

    // Processor: the same interval measured from the file, within a tolerance.
    const double direct = after->total > before->total
                              ? 100.0 * static_cast<double>(after->busy - before->busy) / static_cast<double>(after->total - before->total)
                              : 0;
    EXPECT_NEAR(r.cpu_percent, direct, 25.0);
    EXPECT_GE(r.cpu_percent, 0.0f);
    EXPECT_LE(r.cpu_percent, 100.0f);

    const auto mem = parse_meminfo(slurp("/proc/meminfo"));
    ASSERT_TRUE(mem);
    EXPECT_EQ(r.memory_total, mem->first);
    EXPECT_GT(r.memory_available, 0u);

    struct statvfs root {};
    ASSERT_EQ(statvfs("/", &root), 0);
    auto disk = std::ranges::find(r.disks, std::string("/"), &DiskReading::mount);
    ASSERT_NE(disk, r.disks.end());
    EXPECT_EQ(disk->total_bytes, std::uint64_t{root.f_blocks} * root.f_frsize);
    EXPECT_EQ(r.system_mount, "/");

    EXPECT_TRUE(std::ranges::any_of(r.processes, [](const ProcessMemory& p) { return p.name == "platform_tests"; }));
    EXPECT_TRUE(std::ranges::none_of(r.interfaces, [](const InterfaceCounters& i) { return i.name == "lo"; }));
    double uptime = 0;
    std::istringstream(slurp("/proc/uptime")) >> uptime;
    EXPECT_NEAR(static_cast<double>(r.uptime_ms) / 1000, uptime, 5);
}

TEST(ProcSystemInfo, NamesAProcessByItsExecutable) {
    using namespace std::string_view_literals;
    struct Case {
        const char* name;
        std::optional<std::string> exe;
        std::string_view cmdline;
        std::string_view comm;
        const char* expected;
    };
    const Case cases[] = {
        {"the executable's file name", "/opt/app/chrome", "chrome\0--type=gpu\0"sv, "chrome", "chrome"},
        {"a replaced executable", "/usr/bin/python3.11 (deleted)", "", "python3", "python3.11"},
        // Another user's process: its link cannot be read.
        {"the command line's first word, not the cut short name",
         std::nullopt, "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess\0" "13\0" "21\0"sv, "WebKitWebProces",
         "WebKitWebProcess"},
        {"a first word without a path", std::nullopt, "WebKitWebProcess\0" "13\0"sv, "WebKitWebProces", "WebKitWebProcess"},
        {"a login shell", std::nullopt, "-bash\0"sv, "bash", "bash"},
        {"a title over the command line", std::nullopt, "sshd: user@pts/0\0\0\0\0"sv, "sshd", "sshd"},
        {"a title that keeps the program's path", std::nullopt, "/opt/google/chrome/chrome --type=renderer --lang=en  \0"sv,
         "chrome", "chrome"},
        {"a path that holds spaces", std::nullopt, "/opt/Tool Box/tool box\0--flag\0"sv, "tool box", "tool box"},
        {"a title that agrees with neither: the short name", std::nullopt,
         "app --type=renderer --dir=/x/brimvale-renderer\0" "30\0"sv, "sleep", "sleep"},
        {"a title and no short name", std::nullopt, "nginx: worker process\0"sv, "", "nginx"},
        {"a kernel thread: no command line", std::nullopt, "", "kworker/0:1-events", "kworker/0:1-events"},
        {"a zombie's empty command line", "", ""sv, "Web Content", "Web Content"},
        {"a first word that is only a path", std::nullopt, "/\0"sv, "init", "init"},
        {"nothing readable", std::nullopt, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(process_name_from(c.exe, c.cmdline, c.comm), c.expected);
    }
    EXPECT_EQ(stat_short_name("7 (a) (b) S 1"), "a) (b");
    EXPECT_EQ(stat_short_name("7 (Web Content) S 1"), "Web Content");
    EXPECT_EQ(stat_short_name("7 a S 1"), "");
}

// Programs that rewrite their command line into one string are still named by their executable.
TEST(ProcSystemInfo, ProcessesThatRewriteTheirCommandLineGroupUnderOneName) {
    const auto pids = std::filesystem::temp_directory_path() / ("brimvale-renamed-" + std::to_string(::getpid()));
    const std::string start = "bash -c 'exec -a \"app --type=renderer --dir=/x/brimvale-renderer\" sleep 30' & echo $! > " +
                              pids.string() + "; bash -c 'exec -a \"app --type=gpu --dir=/y/brimvale-gpu\" sleep 30' & echo $! >> " +
                              pids.string();
    ASSERT_EQ(std::system(start.c_str()), 0);
    // Each has replaced itself once its command line is the rewritten one.
    std::istringstream listed(slurp(pids.c_str()));
    for (std::string pid; listed >> pid;)
        for (int i = 0; i < 200 && !slurp(("/proc/" + pid + "/cmdline").c_str()).starts_with("app "); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const auto r = make_proc_system_info()->read();
    std::system(("kill $(cat " + pids.string() + "); rm -f " + pids.string()).c_str());
    EXPECT_GE(std::ranges::count(r.processes, std::string("sleep"), &ProcessMemory::name), 2);
    for (const char* wrong : {"brimvale-renderer", "brimvale-gpu", "app"})
        EXPECT_EQ(std::ranges::count(r.processes, std::string(wrong), &ProcessMemory::name), 0) << wrong;
}

TEST(ProcSystemInfo, ParsesTheFiles) {
    auto t = parse_proc_stat("cpu  10 1 5 100 4 1 1 0 0 0\ncpu0 1 2 3 4\n");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->total, 122u);
    EXPECT_EQ(t->busy, 18u);
    EXPECT_FALSE(parse_proc_stat("intr 1 2 3"));
    auto m = parse_meminfo("MemTotal:       16 kB\nMemFree: 1 kB\nMemAvailable:    8 kB\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->first, 16u * 1024);
    EXPECT_EQ(m->second, 8u * 1024);
    EXPECT_FALSE(parse_meminfo("MemTotal: 16 kB\n"));
}

TEST(ProcSystemInfo, CountsWhatEachProcessUsesOnItsOwn) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> bytes;
    };
    const Case cases[] = {
        // Shared file pages (libraries, the page cache) are left out: they count as available.
        {"55a0-7ffd ---p 00000000 00:00 0 [rollup]\nRss: 9000 kB\nPss: 5000 kB\nPss_Anon: 3000 kB\nPss_File: 1500 kB\n"
         "Pss_Shmem: 500 kB\nShared_Clean: 4000 kB\n",
         3500u * 1024},
        {"Rss: 9000 kB\nPss_Anon:   12 kB\n", 12u * 1024},
        // An older kernel that does not split Pss.
        {"Rss:  900 kB\nPss:  700 kB\nShared_Clean: 200 kB\n", 700u * 1024},
        {"Rss: 900 kB\n", std::nullopt},
        {"Pss: lots\n", std::nullopt},
        {"Pss: 99999999999999999999 kB\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_smaps_rollup(c.text), c.bytes) << c.text;

    const auto counters = parse_status_resident(
        "Name:\tx\nVmRSS:\t  1200 kB\nRssAnon:\t   900 kB\nRssFile:\t 200 kB\nRssShmem:\t 100 kB\nThreads:\t12\n");
    EXPECT_EQ(counters.anon, 900u * 1024);
    EXPECT_EQ(counters.shmem, 100u * 1024);
    EXPECT_EQ(counters.total, 1200u * 1024);
    EXPECT_EQ(counters.threads, 12u);
    // A kernel thread has no memory of its own.
    EXPECT_EQ(parse_status_resident("Name:\tkthreadd\nThreads:\t1\n").total, 0u);

    // This process: what it touched on its own is counted, and never more than its resident set.
    std::vector<char> own(64 << 20, 1);
    const auto r = make_proc_system_info()->read();
    std::uint64_t resident_kb = 0;
    std::istringstream status(slurp("/proc/self/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) std::istringstream(line.substr(6)) >> resident_kb;
    // Other processes of this program may run beside this one (the suite runs its tests side by
    // side), under the same name: one of them is this one.
    ASSERT_NE(std::ranges::find(r.processes, std::string("platform_tests"), &ProcessMemory::name), r.processes.end());
    EXPECT_TRUE(std::ranges::any_of(r.processes, [&](const ProcessMemory& p) {
        return p.name == "platform_tests" && p.memory_bytes + 1024 >= own.size() &&
               p.memory_bytes <= resident_kb * 1024 + (8 << 20);
    })) << "no process of this program counts the " << own.size() << " bytes it touched, within its resident "
        << resident_kb << " kB";
}

namespace {

namespace fs = std::filesystem;

// A made-up process of a /proc tree, its figures in kB. Its rollup is what the kernel would find
// walking its pages; none when it cannot be read (another user's process).
struct FakeProcess {
    int pid;
    const char* exe;
    std::uint64_t anon, shmem, file;  // RssAnon, RssShmem, RssFile
    std::optional<std::uint64_t> own;  // Pss_Anon + Pss_Shmem, or the whole Pss on an old kernel
    // Another user's process: no readable exe link, only its command line.
    std::optional<std::string> cmdline = std::nullopt;
};

// A /proc tree of such processes, with a "self" that tells whether the kernel splits Pss.
class FakeProc {
public:
    FakeProc(const std::vector<FakeProcess>& processes, bool splits_pss) : m_splits(splits_pss) {
        fs::remove_all(m_root);
        fs::create_directories(m_root / "self");
        std::ofstream(m_root / "self" / "smaps_rollup") << (splits_pss ? "Rss: 10 kB\nPss: 8 kB\nPss_Anon: 6 kB\nPss_File: 2 kB\nPss_Shmem: 0 kB\n"
                                                                       : "Rss: 10 kB\nPss: 8 kB\n");
        for (const auto& p : processes) add(p);
    }
    ~FakeProc() { fs::remove_all(m_root); }

    const fs::path& root() const { return m_root; }
    fs::path dir(int pid) const { return m_root / std::to_string(pid); }
    // The process's files written anew, in its directory: the same process.
    void add(const FakeProcess& p) const { write(dir(p.pid), p); }
    // Another process under the number: a new directory, as /proc gives a new process.
    void replace(const FakeProcess& p) const {
        const auto d = m_root / (std::to_string(p.pid) + ".new");
        write(d, p);
        fs::remove_all(dir(p.pid));
        fs::rename(d, dir(p.pid));
    }

private:
    void write(const fs::path& d, const FakeProcess& p) const {
        fs::create_directories(d);
        std::ofstream(d / "status") << "Name:\t" << p.exe << "\nVmRSS:\t" << p.anon + p.shmem + p.file << " kB\nRssAnon:\t"
                                    << p.anon << " kB\nRssFile:\t" << p.file << " kB\nRssShmem:\t" << p.shmem << " kB\n";
        // The same counters in pages: size resident shared text lib data dt.
        std::ofstream(d / "statm") << (p.anon + p.shmem + p.file) / 2 << ' ' << (p.anon + p.shmem + p.file) / 4 << ' '
                                   << (p.shmem + p.file) / 4 << " 1 0 " << p.anon / 4 << " 0\n";
        // The kernel's short name is cut to 15 bytes.
        std::ofstream(d / "stat") << p.pid << " (" << std::string_view(p.exe).substr(0, 15)
                                  << ") S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " << 100 + p.pid << " 1000 9\n";
        fs::remove(d / "exe");
        if (p.cmdline)
            std::ofstream(d / "cmdline") << *p.cmdline;
        else
            fs::create_symlink(std::string("/usr/bin/") + p.exe, d / "exe");
        fs::remove_all(d / "smaps_rollup");
        if (!p.own) {
            fs::create_directory(d / "smaps_rollup");  // opens, but reads fail
        } else if (m_splits) {
            std::ofstream(d / "smaps_rollup") << "Rss: " << p.anon + p.shmem + p.file << " kB\nPss: " << *p.own + p.file / 2
                                              << " kB\nPss_Anon: " << *p.own - *p.own / 4 << " kB\nPss_File: " << p.file / 2
                                              << " kB\nPss_Shmem: " << *p.own / 4 << " kB\n";
        } else {
            std::ofstream(d / "smaps_rollup") << "Rss: " << p.anon + p.shmem + p.file << " kB\nPss: " << *p.own << " kB\n";
        }
    }

    fs::path m_root = fs::temp_directory_path() / ("brimvale-proc-" + std::to_string(::getpid()));
    bool m_splits;
};

using Listed = std::vector<std::pair<std::string, std::uint64_t>>;

// The five largest applications of a list, as the statistics rank them.
Listed largest_five(const std::vector<ProcessMemory>& processes) {
    std::map<std::string, std::uint64_t> sums;
    for (const auto& p : processes)
        if (auto name = application_name(p.name); !name.empty()) sums[name] += p.memory_bytes / 1024;
    Listed out(sums.begin(), sums.end());
    std::ranges::stable_sort(out, std::greater<>{}, &Listed::value_type::second);
    if (out.size() > kListedApplications) out.resize(kListedApplications);
    return out;
}

}  // namespace

// Only the applications that can still be among the five largest are walked, and the five come
// out as if every process had been: the others keep their cheap bound.
TEST(ProcSystemInfo, WalksOnlyTheProcessesThatCanReachTheLargestFive) {
    struct Case {
        const char* name;
        bool splits_pss;
        std::vector<FakeProcess> processes;
        Listed largest;
        // Processes that keep their bound, never walked.
        std::vector<const char*> unwalked;
        std::function<void(const FakeProc&)> between = {};
    };
    const Case cases[] = {
        {"an application with a large bound that turns out small",
         true,
         {{10, "big", 9000, 0, 500, 9000}, {11, "b", 7000, 1000, 500, 8000}, {12, "c", 7000, 0, 500, 7000},
          {13, "d", 6000, 0, 500, 6000}, {14, "e", 5000, 0, 500, 5000},
          // Mostly memory it shares with many: its bound is first, its share last.
          {20, "shared", 6000, 6000, 500, 100}, {21, "shared", 6000, 6000, 500, 100},
          {30, "tiny", 4000, 900, 500, 4800}},
         {{"big", 9000}, {"b", 8000}, {"c", 7000}, {"d", 6000}, {"e", 5000}},
         {"tiny"}},
        // Equal totals go by name; a bound that only equals the fifth could still win by name.
        {"ties with the fifth",
         true,
         {{10, "a", 5000, 0, 0, 5000}, {11, "b", 5000, 0, 0, 5000}, {12, "c", 4000, 0, 0, 4000},
          {13, "d", 3000, 0, 0, 3000}, {14, "e", 2500, 0, 0, 2000}, {15, "cc", 2000, 0, 0, 1999},
          {16, "f", 2000, 0, 0, 2000}, {17, "dd", 1999, 0, 0, 1999}},
         {{"a", 5000}, {"b", 5000}, {"c", 4000}, {"d", 3000}, {"e", 2000}},
         {"dd"}},
        {"fewer than five applications: all walked; a process without a name never",
         true,
         {{10, "one", 300, 0, 900, 200}, {11, "two", 300, 300, 900, 600}, {12, "two", 100, 0, 0, 50},
          {13, ".exe", 90000, 0, 0, 90000}, {14, "kthread", 0, 0, 0, std::nullopt}},
         {{"two", 650}, {"one", 200}, {"kthread", 0}},
         {".exe"}},
        {"an unreadable smaps_rollup: the pages it does not share",
         true,
         {{10, "other-user", 6000, 3000, 500, std::nullopt}, {11, "a", 5000, 0, 0, 5000}, {12, "b", 4000, 0, 0, 4000},
          {13, "c", 3000, 0, 0, 3000}, {14, "d", 2000, 0, 0, 2000}, {15, "e", 1000, 0, 0, 900}},
         {{"other-user", 6000}, {"a", 5000}, {"b", 4000}, {"c", 3000}, {"d", 2000}},
         {"e"}},
        {"processes that end, or whose number passes to another, between the list and the walk",
         true,
         {{10, "ended", 7000, 1000, 0, 5000}, {11, "reused", 6500, 0, 0, 6000}, {12, "a", 5000, 0, 0, 5000},
          {13, "b", 4000, 0, 0, 4000}, {14, "c", 3000, 0, 0, 3000}},
         {{"ended", 7000}, {"reused", 6500}, {"a", 5000}, {"b", 4000}, {"c", 3000}},
         {},
         [](const FakeProc& proc) {
             fs::remove_all(proc.dir(10));
             proc.replace({11, "newcomer", 900000, 0, 0, 900000});
         }},
        {"a kernel that does not split Pss: the whole resident set bounds it",
         false,
         {{10, "file-heavy", 100, 0, 50000, 30000}, {11, "a", 5000, 0, 0, 5000}, {12, "b", 4000, 0, 0, 4000},
          {13, "c", 3000, 0, 0, 3000}, {14, "d", 2000, 0, 0, 2000}, {15, "e", 1000, 0, 0, 1000}},
         {{"file-heavy", 30000}, {"a", 5000}, {"b", 4000}, {"c", 3000}, {"d", 2000}},
         {"e"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeProc proc(c.processes, c.splits_pss);
        ProcProcesses reader(proc.root(), [&] {
            if (c.between) c.between(proc);
        });
        const auto read = reader.read();
        EXPECT_EQ(read.size(), c.processes.size());
        EXPECT_EQ(largest_five(read), c.largest);
        for (const char* name : c.unwalked) {
            const auto p = std::ranges::find_if(c.processes, [&](const FakeProcess& f) { return std::string_view(f.exe) == name; });
            const auto got = std::ranges::find(read, std::string(name), &ProcessMemory::name);
            ASSERT_NE(got, read.end()) << name;
            EXPECT_EQ(got->memory_bytes, 1024 * (c.splits_pss ? p->anon + p->shmem : p->anon + p->shmem + p->file)) << name;
        }
    }
}

// The list lives across samples: a process is named once and walked again only when its counters
// move or its walk grows old; numbers that end, appear or pass to another process are followed.
TEST(ProcSystemInfo, FollowsTheProcessListFromSampleToSample) {
    using namespace std::string_literals;
    const FakeProc proc(
        {{10, "steady", 9000, 0, 0, 8000},
         {11, "growing", 7000, 0, 0, 6000},
         {12, "a", 5000, 0, 0, 5000},
         {13, "b", 4000, 0, 0, 4000},
         {14, "c", 3000, 0, 0, 3000},
         {15, "sh", 100, 0, 0, 100},
         {20, "WebKitWebProcess", 3000, 0, 0, 2500},
         // Another user's: its link and its rollup cannot be read, its short name is cut.
         {21, "WebKitWebProcess", 2000, 0, 0, std::nullopt,
          "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess\0"s + "13\0"s}},
        true);
    ProcProcesses reader(proc.root());
    auto read = reader.read();
    EXPECT_EQ(largest_five(read),
              (Listed{{"steady", 8000}, {"growing", 6000}, {"a", 5000}, {"WebKitWebProcess", 4500}, {"b", 4000}}));
    EXPECT_EQ(std::ranges::count(read, "WebKitWebProcess"s, &ProcessMemory::name), 2);

    // Its share moved but not its counters: the walk stands.
    proc.add({10, "steady", 9000, 0, 0, 1000});
    proc.add({11, "growing", 7500, 0, 0, 7000});
    // The same process, the same short name: its name is not read again.
    fs::remove(proc.dir(12) / "exe");
    fs::create_symlink("/usr/bin/renamed", proc.dir(12) / "exe");
    // A process that started another program.
    proc.add({15, "started", 3400, 0, 0, 3300});
    fs::remove_all(proc.dir(13));
    proc.replace({14, "newcomer", 3500, 0, 0, 3500});
    proc.add({30, "fresh", 100, 0, 0, 100});
    read = reader.read();
    EXPECT_EQ(read.size(), 8u);
    EXPECT_EQ(largest_five(read), (Listed{{"steady", 8000}, {"growing", 7000}, {"a", 5000}, {"WebKitWebProcess", 4500},
                                          {"newcomer", 3500}}));
    EXPECT_EQ(std::ranges::count(read, "started"s, &ProcessMemory::name), 1);
    for (const auto* gone : {"b", "c", "renamed", "sh"})
        EXPECT_EQ(std::ranges::count(read, std::string(gone), &ProcessMemory::name), 0) << gone;

    // A walk grows old even while the counters stand still.
    for (std::uint64_t i = 1; i < ProcProcesses::kWalkKeptSamples; ++i) read = reader.read();
    EXPECT_EQ(largest_five(read).front(), (Listed::value_type{"growing", 7000}));
    EXPECT_EQ(std::ranges::find(read, "steady"s, &ProcessMemory::name)->memory_bytes, 1000u * 1024);
}

// A process's counters are read again only once statm says they moved: status costs the kernel
// three times as much to print, and most processes stand still from sample to sample.
TEST(ProcSystemInfo, ReadsAProcessesCountersAgainOnlyWhenStatmMoved) {
    using namespace std::string_literals;
    // Its rollup cannot be read: its figure is its RssAnon, straight from status.
    const FakeProc proc({{10, "other", 1000, 0, 0, std::nullopt}}, true);
    ProcProcesses reader(proc.root());
    const auto figure = [&] { return reader.read().at(0).memory_bytes / 1024; };
    EXPECT_EQ(figure(), 1000u);
    const auto statm = slurp((proc.dir(10) / "statm").c_str());
    proc.add({10, "other", 5000, 0, 0, std::nullopt});
    std::ofstream(proc.dir(10) / "statm") << statm;
    EXPECT_EQ(figure(), 1000u);
    proc.add({10, "other", 5000, 0, 0, std::nullopt});
    EXPECT_EQ(figure(), 5000u);
    // A statm that cannot be read leaves status read at every sample.
    const FakeProc unreadable({{10, "other", 1000, 0, 0, std::nullopt}}, true);
    ProcProcesses second(unreadable.root());
    for (const std::uint64_t kb : {1000u, 7000u, 8000u}) {
        unreadable.add({10, "other", kb, 0, 0, std::nullopt});
        fs::remove(unreadable.dir(10) / "statm");
        EXPECT_EQ(second.read().at(0).memory_bytes / 1024, kb);
    }
}

// Each process's statm stays open from sample to sample, read again from its start, but never more
// of them than the share of the handles the program may open; the others are read by their path.
TEST(ProcSystemInfo, KeepsABoundedNumberOfProcessFilesOpen) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit lower = before;
    lower.rlim_cur = std::min<rlim_t>(before.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lower), 0);
    const auto open_handles = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    std::vector<FakeProcess> processes;
    for (int pid = 100; pid < 200; ++pid) processes.push_back({pid, "many", 1000, 0, 0, 900});
    const FakeProc proc(processes, true);
    {
        ProcProcesses reader(proc.root());
        EXPECT_EQ(reader.keptHandles(), 64u);
        const auto idle = open_handles();
        reader.read();
        EXPECT_LE(open_handles(), idle + 64 + 1);  // and the directory's own
        // What moved is read through the kept handle and by path alike.
        for (const int pid : {100, 199}) proc.add({pid, "many", 3000, 0, 0, 2900});
        auto read = reader.read();
        EXPECT_EQ(read.size(), 100u);
        EXPECT_EQ(std::ranges::count(read, std::uint64_t{2900} * 1024, &ProcessMemory::memory_bytes), 2);
    }
    ::setrlimit(RLIMIT_NOFILE, &before);
}

// Walks cost as much as the pages they cover: a process larger than a sample's share of them is
// walked once the credit has grown, and its counters move its last walked share meanwhile.
TEST(ProcSystemInfo, WalksNoMoreThanTheirShareOfPagesASample) {
    using namespace std::string_literals;
    constexpr std::uint64_t GiB = 1 << 20;  // in kB
    const FakeProc proc({{10, "huge", 6 * GiB, 0, 0, 5 * GiB}, {11, "small", 1000, 0, 0, 900}}, true);
    ProcProcesses reader(proc.root());
    const auto huge = [](const std::vector<ProcessMemory>& read) {
        return std::ranges::find(read, "huge"s, &ProcessMemory::name)->memory_bytes / 1024;
    };
    EXPECT_EQ(huge(reader.read()), 5 * GiB);

    proc.add({10, "huge", 7 * GiB, 0, 0, 5 * GiB + GiB / 2});
    EXPECT_EQ(huge(reader.read()), 6 * GiB);
    const std::uint64_t limit = ProcProcesses::kWalkCreditCap / ProcProcesses::kWalkBytesPerSample + 1;
    std::uint64_t samples = 2;
    while (huge(reader.read()) != 5 * GiB + GiB / 2 && samples < 2 * limit) ++samples;
    EXPECT_GT(samples, 2u);
    EXPECT_LE(samples, limit);
}

TEST(GSettingsWallpaper, SetsAndReadsBackTheBackground) {
    setenv("GSETTINGS_BACKEND", "memory", 1);
    auto backend = make_gsettings_wallpaper();
    ASSERT_TRUE(backend->apply("/srv/pictures/Sea View.png"));
    EXPECT_EQ(backend->current_wallpaper(), "/srv/pictures/Sea View.png");
    EXPECT_EQ(backend->folders(WallpaperSource::system), (std::vector<std::filesystem::path>{"/usr/share/backgrounds"}));
}

TEST(SettingsPages, OpenTheDesktopsOwnPanels) {
    EXPECT_EQ(control_center_page("ms-settings:network-wifi")->panel, "wifi");
    EXPECT_EQ(control_center_page("ms-settings:nightlight")->panel, "display");
    EXPECT_EQ(control_center_page("ms-settings:")->panel, "");
    EXPECT_FALSE(control_center_page("ms-settings-connectabledevices:devicediscovery")->panel);
    EXPECT_FALSE(control_center_page("https://example.org"));
}

TEST(SettingsPages, TheDesktopsOwnSettingsProgramElseAnyInstalledOne) {
    using Argv = std::vector<std::string>;
    struct Case {
        const char* desktops;
        std::vector<std::string> installed;
        std::string panel;
        std::optional<Argv> command;
    };
    const Case cases[] = {
        {"ubuntu:GNOME", {"gnome-control-center", "systemsettings"}, "bluetooth", Argv{"gnome-control-center", "bluetooth"}},
        {"KDE", {"gnome-control-center", "systemsettings"}, "sound", Argv{"systemsettings", "kcm_pulseaudio"}},
        {"KDE", {"systemsettings"}, "", Argv{"systemsettings"}},
        {"XFCE", {"xfce4-settings-manager"}, "wifi", Argv{"xfce4-settings-manager"}},
        {"X-Cinnamon", {"cinnamon-settings"}, "wifi", Argv{"cinnamon-settings", "network"}},
        // The desktop's own program is missing, or the desktop is not known: the first one installed.
        {"KDE", {"xfce4-settings-manager"}, "display", Argv{"xfce4-settings-manager"}},
        {"", {"systemsettings", "gnome-control-center"}, "display", Argv{"gnome-control-center", "display"}},
        {"sway", {}, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.desktops) + " " + c.panel);
        EXPECT_EQ(settings_app_command(c.desktops, c.panel,
                                       [&](const std::string& program) { return std::ranges::count(c.installed, program) > 0; }),
                  c.command);
    }
}

// The opener answers which pages it has a program for from the same search its opens make.
TEST(SettingsPages, OnlyThoseWithAnInstalledProgramAreOffered) {
    const auto bin = std::filesystem::temp_directory_path() / ("brimvale-settings-bin-" + std::to_string(::getpid()));
    std::filesystem::remove_all(bin);
    std::filesystem::create_directories(bin);
    const char* old_path = std::getenv("PATH");
    const std::string kept = old_path ? old_path : "";
    ::setenv("PATH", bin.c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    auto opener = make_desktop_opener();
    const SettingsPage all[] = {SettingsPage::wifi, SettingsPage::bluetooth,    SettingsPage::sound,       SettingsPage::night_light,
                                SettingsPage::home, SettingsPage::cast,         SettingsPage::sound_panel, SettingsPage::control_panel};
    for (auto page : all) EXPECT_FALSE(opener->has_settings_page(page)) << settings_page_text(page);

    const auto program = bin / "gnome-control-center";
    std::ofstream(program) << "#!/bin/sh\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    for (auto page : all) EXPECT_EQ(opener->has_settings_page(page), page != SettingsPage::cast) << settings_page_text(page);

    ::setenv("PATH", kept.c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    std::filesystem::remove_all(bin);
}

// Players that take their name and never answer cost the reading its limit, not one limit each.
TEST(MprisSessions, PlayersThatNeverAnswerEndAtTheLimit) {
    peers::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    std::vector<std::unique_ptr<peers::MprisPlayer>> stuck;
    for (const char* name : {"a1", "a2", "a3", "a4", "a5", "a6"}) {
        stuck.push_back(std::make_unique<peers::MprisPlayer>(bus.address(), name,
                                                             peers::MprisTrack{.status = "Playing", .answers = false}));
        ASSERT_TRUE(stuck.back()->ready());
    }
    auto sessions = make_mpris_sessions(std::chrono::milliseconds(500));
    for (const bool reading : {true, false}) {
        SCOPED_TRACE(reading ? "reading" : "a request");
        const auto start = std::chrono::steady_clock::now();
        if (reading) {
            auto s = sessions->current();
            ASSERT_TRUE(s);
            EXPECT_FALSE(*s);
        } else {
            EXPECT_FALSE(sessions->send(MediaRequest::pause));
        }
        // Six players at half a second each would take three.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    }
}

// A player that never answers hides no other: the one after it in name order is read all the same,
// within the one limit.
TEST(MprisSessions, AHungPlayerHidesNoOther) {
    peers::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    peers::MprisPlayer stuck(bus.address(), "a_stuck", peers::MprisTrack{.status = "Playing", .answers = false});
    peers::MprisPlayer working(bus.address(), "b_working", peers::MprisTrack{.title = "Second", .status = "Paused"});
    ASSERT_TRUE(stuck.ready() && working.ready());
    const auto limit = std::chrono::milliseconds(1000);
    auto sessions = make_mpris_sessions(limit);
    const auto start = std::chrono::steady_clock::now();
    auto s = sessions->current();
    EXPECT_LT(std::chrono::steady_clock::now() - start, limit + std::chrono::seconds(3));
    ASSERT_TRUE(s);
    ASSERT_TRUE(*s) << "the working player was not read";
    EXPECT_EQ((*s)->app, "b_working");
    EXPECT_EQ((*s)->title, "Second");
    EXPECT_EQ((*s)->status, PlaybackStatus::paused);

    // A request reaches it as well, within the same limit.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(sessions->send(MediaRequest::play));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, limit + std::chrono::seconds(3));
    EXPECT_EQ(working.calls(), (std::vector<std::string>{"Play"}));
}

TEST(MprisSessions, ReadsAndDrivesTheCurrentPlayer) {
    peers::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    auto sessions = make_mpris_sessions();
    auto none = sessions->current();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_FALSE(sessions->send(MediaRequest::next));

    peers::MprisPlayer idle(bus.address(), "idle", {"Other", {}, 0, 0, "Paused", true});
    peers::MprisPlayer player(bus.address(), "testplayer", {"Song", {"Band", "Guest"}, 180'000'000, 60'000'000, "Playing", false});
    ASSERT_TRUE(idle.ready() && player.ready());
    auto s = sessions->current();
    ASSERT_TRUE(s && *s);
    EXPECT_EQ((*s)->title, "Song");
    EXPECT_EQ((*s)->artist, "Band, Guest");
    EXPECT_EQ((*s)->app, "testplayer");
    EXPECT_EQ((*s)->status, PlaybackStatus::playing);
    EXPECT_EQ((*s)->position_ticks, 600'000'000);
    EXPECT_EQ((*s)->end_ticks, 1'800'000'000);
    EXPECT_GT((*s)->last_updated_ticks, 116'444'736'000'000'000);

    // Its skip button is off: refused without a call.
    EXPECT_FALSE(sessions->send(MediaRequest::next));
    EXPECT_TRUE(sessions->send(MediaRequest::pause));
    // Paused now, the first player in name order is current.
    EXPECT_TRUE(sessions->send(MediaRequest::next));
    EXPECT_TRUE(sessions->send(MediaRequest::previous));
    EXPECT_EQ(player.calls(), (std::vector<std::string>{"Pause"}));
    EXPECT_EQ(idle.calls(), (std::vector<std::string>{"Next", "Previous"}));
    EXPECT_TRUE(sessions->send(MediaRequest::play));
    EXPECT_EQ(idle.calls().back(), "Play");
}
