// Idle costs and memory of the two hosts, each beside its reference in the same run:
// - the harness's idle CPU against a bare 16 ms sleep loop (the click-through tick's own period),
//   and against bare sleep loops at the wake schedule of all its periodic threads, one thread each;
// - the desktop host's idle CPU, all its processes (WebKit's included), under a private Xvfb, against
//   a bare GTK + WebKit window whose one eye-sized box changes on the mascot's blink schedule;
// - how often the desktop host's own threads wake at rest (the toolkits' threads left out);
// - the desktop host's memory, all its processes, against a bare GTK + WebKit window on about:blank.
// - with openbox, the desktop host with the panel open and idle on each tab, and at rest after each
//   tab was shown and the panel closed (by Escape or by a click outside, in turn), beside its rest
//   before the panel first opened and the blinking window over the same seconds;
// - with openbox and xcompmgr, the see-through window drawn through GL (Mesa's software GL on
//   Xvfb), the panel open and idle on Today, Shortcuts and Settings with the pointer over it, so its
//   panel-size control shows with its blurred backdrop.
// The open panel's figures give the host process alone beside the whole tree (its web and network
// processes are the rest).
// BRIMVALE_IDLE_SECONDS sets the measured idle window (default 30 s), BRIMVALE_TAB_SECONDS each
// of the panel's (default 15 s); BRIMVALE_BENCH_TABS, a comma-separated list of tab labels, measures
// the panel on those tabs alone.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "program_home.h"
#include "report.h"
#include "support/private_display.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;
using brimvale::testing::ChildProcess;
namespace fs = std::filesystem;

// The process and every process below it.
std::set<pid_t> tree_of(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        children[parent].push_back(static_cast<pid_t>(std::stol(name)));
    }
    std::set<pid_t> out;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        if (!out.insert(p).second) continue;
        for (pid_t c : children[p]) todo.push_back(c);
    }
    return out;
}

// Nanoseconds on a CPU of every thread of the tree, by thread: finer than the clock ticks of stat.
std::map<pid_t, double> cpu_by_thread(pid_t root) {
    std::map<pid_t, double> out;
    for (pid_t p : tree_of(root)) {
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(p) + "/task", ec)) {
            std::ifstream in(task.path() / "schedstat");
            double ns = 0;
            if (in >> ns) out[static_cast<pid_t>(std::stol(task.path().filename()))] = ns;
        }
    }
    return out;
}

// The same, for the threads of the one process alone.
std::map<pid_t, double> cpu_by_own_thread(pid_t pid) {
    std::map<pid_t, double> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns) out[static_cast<pid_t>(std::stol(task.path().filename()))] = ns;
    }
    return out;
}

// CPU used between two readings, in seconds; threads started meanwhile count from zero.
double cpu_between(const std::map<pid_t, double>& before, const std::map<pid_t, double>& after) {
    double ns = 0;
    for (const auto& [tid, value] : after) {
        auto it = before.find(tid);
        ns += value - (it == before.end() ? 0 : it->second);
    }
    return ns / 1e9;
}

// Times each thread of one process was put on a CPU (schedstat's third field), by thread.
std::map<pid_t, std::pair<std::string, double>> wakes_by_thread(pid_t pid) {
    std::map<pid_t, std::pair<std::string, double>> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double on_cpu = 0, waiting = 0, slices = 0;
        if (!(in >> on_cpu >> waiting >> slices)) continue;
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        out[static_cast<pid_t>(std::stol(task.path().filename()))] = {name, slices};
    }
    return out;
}

// A process's executable code mappings, by file.
struct CodeRange {
    std::uintptr_t start = 0, end = 0;
    std::string path;
};

std::vector<CodeRange> code_ranges(pid_t pid) {
    std::vector<CodeRange> out;
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, path);
        const auto dash = range.find('-');
        if (dash == std::string::npos) continue;
        CodeRange r;
        r.start = std::stoull(range.substr(0, dash), nullptr, 16);
        r.end = std::stoull(range.substr(dash + 1), nullptr, 16);
        r.path = perms.size() > 2 && perms[2] == 'x' ? path : "";
        out.push_back(std::move(r));
    }
    return out;
}

// Whether any word of the thread's live stack, from its stack pointer to its mapping's end, points
// into the program's own code: a thread at rest holds the return addresses of the frames it waits
// in, so one started by our code (a std::thread of ours, unnamed) has ours there and a thread a
// library started (Mesa's, JavaScriptCore's) has only the library's. Unknown (the stack could not be
// read) is taken as ours.
bool runs_our_code(pid_t pid, pid_t tid, const std::vector<CodeRange>& maps, const std::string& program) {
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
    std::vector<std::string> fields;
    for (std::string f; syscall >> f;) fields.push_back(f);
    if (fields.size() < 3) return true;  // "running", or not readable
    const std::uintptr_t sp = std::stoull(fields[fields.size() - 2], nullptr, 16);
    auto stack = std::find_if(maps.begin(), maps.end(), [&](const CodeRange& r) { return sp >= r.start && sp < r.end; });
    if (stack == maps.end()) return true;
    const std::size_t size = std::min<std::uintptr_t>(stack->end - sp, 512 * 1024);
    std::vector<std::uintptr_t> words(size / sizeof(std::uintptr_t));
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    const ssize_t got = ::pread(fd, words.data(), words.size() * sizeof(std::uintptr_t), static_cast<off_t>(sp));
    ::close(fd);
    if (got <= 0) return true;
    words.resize(static_cast<std::size_t>(got) / sizeof(std::uintptr_t));
    std::vector<CodeRange> ours;
    std::copy_if(maps.begin(), maps.end(), std::back_inserter(ours), [&](const CodeRange& r) { return r.path == program; });
    return std::any_of(words.begin(), words.end(), [&](std::uintptr_t w) {
        return std::any_of(ours.begin(), ours.end(), [&](const CodeRange& r) { return w >= r.start && w < r.end; });
    });
}

// Threads that are not ours, told by what they are: the main thread runs GTK's loop for WebKit's
// messages; GLib, GIO, dconf, Mesa and WebKit name the threads they start, and Mesa's queues take
// the program's name with their own after a colon. A thread that bears no name of its own (the
// program's) is looked at: it is the toolkit's only when nothing of our code is on its stack.
bool is_toolkit_thread(pid_t pid, pid_t tid, const std::string& name, const std::string& program_name,
                       const std::vector<CodeRange>& maps, const std::string& program) {
    if (tid == pid) return true;
    for (const char* prefix : {"gmain", "gdbus", "dconf", "pool-", "WebKit", "JSC", "WTF", "HeapHelper",
                               "Heap Helper", "Memory", "gst", "JavaScriptCore", "GC ", "Bmalloc", "bmalloc", "Signal",
                               "AsyncCallback", "ReceiveQueue", "PressureMonitor", "ebsiteDataStore", "llvmpipe"})
        if (name.starts_with(prefix)) return true;
    if (const auto colon = name.find(':'); colon != std::string::npos && colon > 0 &&
                                           program_name.starts_with(std::string_view(name).substr(0, colon)))
        return true;
    if (name == program_name) return !runs_our_code(pid, tid, maps, program);
    return false;
}

// Wakes of our own threads between two readings, and the names that woke, for the report.
std::pair<double, std::string> own_wakes(pid_t pid, const std::map<pid_t, std::pair<std::string, double>>& before,
                                         const std::map<pid_t, std::pair<std::string, double>>& after) {
    double total = 0;
    std::map<std::string, double> by_name;
    std::error_code ec;
    const std::string program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
    const std::string program_name = fs::path(program).filename().string().substr(0, 15);
    const auto maps = code_ranges(pid);
    for (const auto& [tid, entry] : after) {
        if (is_toolkit_thread(pid, tid, entry.first, program_name, maps, program)) continue;
        auto it = before.find(tid);
        double woke = entry.second - (it == before.end() ? 0 : it->second.second);
        total += woke;
        if (woke > 0) by_name[entry.first] += woke;
    }
    std::string names;
    for (const auto& [name, woke] : by_name)
        names += (names.empty() ? "" : ", ") + name + " " + std::to_string(static_cast<long>(woke));
    return {total, names.empty() ? "none" : names};
}

struct Memory {
    double pss_mib = 0;
    double private_mib = 0;
    int processes = 0;
};

Memory memory_of(pid_t root) {
    Memory m;
    for (pid_t p : tree_of(root)) {
        std::ifstream in("/proc/" + std::to_string(p) + "/smaps_rollup");
        std::string line;
        bool any = false;
        while (std::getline(in, line)) {
            char key[64];
            double kb = 0;
            if (std::sscanf(line.c_str(), "%63s %lf kB", key, &kb) != 2) continue;  // the range line
            any = true;
            const std::string k = key;
            if (k == "Pss:") m.pss_mib += kb / 1024;
            if (k == "Private_Clean:" || k == "Private_Dirty:") m.private_mib += kb / 1024;
        }
        if (any) ++m.processes;
    }
    return m;
}

// The threads that used the most CPU between two readings, with their names: where idle time goes.
std::string busiest(const std::map<pid_t, double>& before, const std::map<pid_t, double>& after, double wall) {
    std::vector<std::pair<double, std::string>> rows;
    for (const auto& [tid, value] : after) {
        auto it = before.find(tid);
        std::ifstream in("/proc/" + std::to_string(tid) + "/comm");
        std::string name;
        std::getline(in, name);
        rows.emplace_back((value - (it == before.end() ? 0 : it->second)) / 1e9 * 100 / wall, name);
    }
    std::sort(rows.rbegin(), rows.rend());
    std::string out;
    char cell[96];
    for (std::size_t i = 0; i < rows.size() && i < 4; ++i) {
        std::snprintf(cell, sizeof cell, "%s%s %.3f %%", i ? ", " : "", rows[i].second.c_str(), rows[i].first);
        out += cell;
    }
    return out;
}

// A thread that wakes every `period_ms` and does nothing, until the bench is gone.
void sleep_loop(pid_t parent, long period_ms) {
    const timespec period{period_ms / 1000, (period_ms % 1000) * 1'000'000};
    while (::getppid() == parent) ::nanosleep(&period, nullptr);
}

// The reference loop: what a thread that wakes every 16 ms and does nothing costs.
[[noreturn]] void bare_loop() {
    sleep_loop(::getppid(), 16);
    std::_Exit(0);
}

// The periods at which the harness's threads wake while idle, one entry a thread: the scheduler's
// tick, on the runtime's timer lane. The key watchers and their hooks sleep until a key, the
// click-through until the pointer, the hit area or the window moves; each watcher runs at its
// short pass only while a key of its chord is down or the pointer moves, and the audio engine's
// 10 ms pass only while a stream is open.
constexpr long kWakeSchedule[] = {20'000};

// The second reference: a bare sleep loop per entry of that schedule, each on its own thread.
[[noreturn]] void bare_schedule() {
    const pid_t parent = ::getppid();
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < std::size(kWakeSchedule); ++i)
        threads.emplace_back(sleep_loop, parent, kWakeSchedule[i]);
    sleep_loop(parent, kWakeSchedule[0]);
    std::_Exit(0);  // the other threads end with the process
}

std::string schedule_text() {
    std::string out;
    for (long ms : kWakeSchedule) out += (out.empty() ? "" : ", ") + std::to_string(ms);
    return out + " ms";
}

// The host's CPU over `seconds`, all its processes and its own process alone, beside the blinking
// window's over the same time, in % of a core.
struct Pair {
    double ours = 0, reference = 0, host = 0;
    std::string busiest;  // the host process's busiest threads
};

Pair measure(pid_t ours, pid_t reference, double seconds) {
    const auto a0 = cpu_by_thread(ours), h0 = cpu_by_own_thread(ours), r0 = cpu_by_thread(reference);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto a1 = cpu_by_thread(ours), h1 = cpu_by_own_thread(ours), r1 = cpu_by_thread(reference);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {cpu_between(a0, a1) * 100 / wall, cpu_between(r0, r1) * 100 / wall, cpu_between(h0, h1) * 100 / wall,
            busiest(h0, h1, wall)};
}

// Whether the panel is measured on this tab: every tab unless BRIMVALE_BENCH_TABS names some.
bool measured(const char* label) {
    const char* chosen = std::getenv("BRIMVALE_BENCH_TABS");
    if (!chosen || !*chosen) return true;
    std::istringstream list(chosen);
    for (std::string name; std::getline(list, name, ',');)
        if (name == label) return true;
    return false;
}

// The island's window on the 1920-wide screen: 960 wide at the top middle, the resting pill's middle
// at (960, 12); each tab's label in the open panel's tab bar at scale 1 with the page's own face.
constexpr int kPillX = 960, kPillY = 12, kTabY = 20;
// A point inside the window, below the pill beyond the tendril's reach, and one outside it.
constexpr int kBelowX = 960, kBelowY = 600, kOutsideX = 1700, kOutsideY = 950;
// A point every panel covers and the resting pill does not, right of the reference windows.
constexpr int kPanelX = 1250, kPanelY = 60;
// A point in the body of the Today, Shortcuts and Settings panels.
constexpr int kBodyX = 960, kBodyY = 150;
constexpr unsigned long kDesktopColour = 0x2E8B57;

struct TabPoint {
    const char* label;
    int x;
};
constexpr TabPoint kTabs[] = {{"Controls", 713}, {"Today", 768},     {"Stats", 813}, {"Clipboard", 868},
                              {"Apps", 924},     {"Wallpaper", 981}, {"Voice", 1038}, {"Power", 1085},
                              {"Shortcuts", 1143}, {"Settings", 1207}};

// The mouse and keyboard, through XTest, and the screen's pixels.
class Desk {
public:
    Desk() : m_x(XOpenDisplay(nullptr)) {
        int event, error, major, minor;
        if (m_x && !XTestQueryExtension(m_x, &event, &error, &major, &minor)) {
            XCloseDisplay(m_x);
            m_x = nullptr;
        }
        if (!m_x) return;
        const Window root = DefaultRootWindow(m_x);
        XSetWindowBackground(m_x, root, kDesktopColour);
        XClearWindow(m_x, root);
        XSync(m_x, False);
    }
    ~Desk() {
        if (m_x) XCloseDisplay(m_x);
    }
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;
    bool ok() const { return m_x != nullptr; }

    void move(int x, int y) {
        XTestFakeMotionEvent(m_x, -1, x, y, CurrentTime);
        XSync(m_x, False);
    }
    void click(int x, int y) {
        move(x, y);
        // The click-through thread gives the window the pointer once it is over the island.
        std::this_thread::sleep_for(300ms);
        XTestFakeButtonEvent(m_x, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_x, 1, False, CurrentTime);
        XSync(m_x, False);
    }
    void escape() {
        const KeyCode code = XKeysymToKeycode(m_x, XK_Escape);
        XTestFakeKeyEvent(m_x, code, True, CurrentTime);
        XTestFakeKeyEvent(m_x, code, False, CurrentTime);
        XSync(m_x, False);
    }
    bool covered(int x, int y) {
        XImage* image = XGetImage(m_x, DefaultRootWindow(m_x), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return false;
        const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return p != kDesktopColour;
    }
    // The panel opened from the pill and the tab clicked; false when the panel did not open.
    bool open_on(const TabPoint& tab) {
        click(kPillX, kPillY);
        if (!panel_is(true)) return false;
        std::this_thread::sleep_for(1s);
        click(tab.x, kTabY);
        return true;
    }
    // Whether the panel is open (or closed) within 10 s.
    bool panel_is(bool open) {
        for (int i = 0; i < 50; ++i) {
            if (covered(kPanelX, kPanelY) == open) return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

private:
    Display* m_x;
};

// The open panel under a compositor, with the pointer over the panel's body.
void measure_composited_panel(Desk& desk, pid_t desktop, pid_t reference, double seconds) {
    if (::access("/usr/bin/xcompmgr", X_OK) != 0) {
        std::printf("panel: no xcompmgr, composited panel not measured\n");
        return;
    }
    ChildProcess compositor({"/usr/bin/xcompmgr"});
    // The host hears the compositor come and makes its window see-through again.
    std::this_thread::sleep_for(5s);
    for (const char* label : {"Today", "Shortcuts", "Settings"}) {
        if (!measured(label)) continue;
        const TabPoint& tab = *std::find_if(std::begin(kTabs), std::end(kTabs),
                                            [&](const TabPoint& t) { return std::strcmp(t.label, label) == 0; });
        if (!desk.open_on(tab)) {
            std::printf("panel: did not open under xcompmgr for %s, not measured\n", tab.label);
            continue;
        }
        desk.move(kBodyX, kBodyY);
        std::this_thread::sleep_for(6s);
        const Pair open = measure(desktop, reference, seconds);
        std::printf("panel: %-9s open and idle under xcompmgr, the pointer over it, %.3f %% (reference %.3f %%)\n",
                    tab.label, open.ours, open.reference);
        brimvale::bench::report_info(std::string("desktop host open and idle on ") + tab.label +
                                         " under xcompmgr (software GL), the pointer over the panel",
                                     open.ours, "GTK + WebKit window blinking on the mascot's schedule",
                                     open.reference, "% of a core");
        desk.escape();
        desk.move(kBelowX, kBelowY);
        if (!desk.panel_is(false)) {
            desk.escape();
            (void)desk.panel_is(false);
        }
    }
    compositor.signal(SIGTERM);
    (void)compositor.wait(5s);
}

// The panel's costs: at rest before it first opens, open and idle on each tab, at rest after each.
void measure_panel(pid_t desktop, pid_t reference) {
    double seconds = 15;
    if (const char* s = std::getenv("BRIMVALE_TAB_SECONDS")) seconds = std::max(1.0, std::atof(s));
    if (::access("/usr/bin/openbox", X_OK) != 0) {
        std::printf("panel: no openbox, not measured\n");
        return;
    }
    // A window manager gives the island the focus a click asks for, so Escape and a click outside close it.
    ChildProcess manager({"/usr/bin/openbox"});
    std::this_thread::sleep_for(3s);
    Desk desk;
    if (!desk.ok()) {
        std::printf("panel: no XTest, not measured\n");
        return;
    }
    desk.move(kOutsideX, kOutsideY);
    std::this_thread::sleep_for(5s);
    const Pair before = measure(desktop, reference, seconds);
    std::printf("panel: at rest before it first opened over %.0f s: desktop host %.3f %%, blinking reference %.3f %%\n",
                seconds, before.ours, before.reference);
    brimvale::bench::report_info("desktop host at rest (openbox) before the panel opened", before.ours,
                                 "GTK + WebKit window blinking on the mascot's schedule", before.reference, "% of a core");
    bool by_escape = true;
    for (const TabPoint& tab : kTabs) {
        if (!measured(tab.label)) continue;
        if (!desk.open_on(tab)) {
            std::printf("panel: did not open for %s, not measured\n", tab.label);
            continue;
        }
        // The tab's first reads, its entrance and the script's first runs are over.
        std::this_thread::sleep_for(6s);
        const Pair open = measure(desktop, reference, seconds);
        if (by_escape) {
            desk.escape();
        } else {
            desk.click(kOutsideX, kOutsideY);
        }
        const char* how = by_escape ? "Escape" : "a click outside";
        by_escape = !by_escape;
        // Where a pointer is left after a panel: over the window's empty part, out of the tendril's reach.
        desk.move(kBelowX, kBelowY);
        if (!desk.panel_is(false)) {
            std::printf("panel: %s did not close it on %s, not measured\n", how, tab.label);
            desk.escape();
            (void)desk.panel_is(false);
            continue;
        }
        // The collapse, and the web process's collecting after the tab, are over.
        std::this_thread::sleep_for(10s);
        const Pair rest = measure(desktop, reference, seconds);
        std::printf("panel: %-9s open and idle %.3f %% (host process %.3f %%, its web and network processes %.3f %%; "
                    "reference %.3f %%); at rest after it, closed by %s, %.3f %% (reference %.3f %%)\n",
                    tab.label, open.ours, open.host, open.ours - open.host, open.reference, how, rest.ours,
                    rest.reference);
        std::printf("panel: %-9s open, the host process's busiest threads: %s\n", tab.label, open.busiest.c_str());
        brimvale::bench::report_info(std::string("desktop host open and idle on ") + tab.label, open.ours,
                                     "GTK + WebKit window blinking on the mascot's schedule", open.reference,
                                     "% of a core");
        brimvale::bench::report_info(std::string("desktop host process alone open and idle on ") + tab.label, open.host,
                                     "its web and network processes", open.ours - open.host, "% of a core");
        // The Stats tab samples the system every 1.5 s in the host process itself.
        if (std::strcmp(tab.label, "Stats") == 0)
            brimvale::bench::report_below_in("desktop host process alone with the Stats tab open", open.host, 2.0,
                                             "% of a core");
        brimvale::bench::report_below_in(std::string("desktop host at rest after ") + tab.label +
                                             ", above its rest before the panel opened",
                                         rest.ours - before.ours, 0.3, "% of a core");
    }
    measure_composited_panel(desk, desktop, reference, seconds);
    manager.signal(SIGTERM);
    (void)manager.wait(5s);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // the panel's lines as they come, over minutes
    if (argc > 1 && std::strcmp(argv[1], "--bare-loop") == 0) bare_loop();
    if (argc > 1 && std::strcmp(argv[1], "--bare-schedule") == 0) bare_schedule();
    double seconds = 30;
    if (const char* s = std::getenv("BRIMVALE_IDLE_SECONDS")) seconds = std::max(1.0, std::atof(s));

    brimvale::testing::PrivateDisplay display(1920, 1080);
    if (!display.ok()) {
        std::fprintf(stderr, "desktop bench: Xvfb did not start\n");
        return 1;
    }
    const fs::path dir = fs::temp_directory_path() / ("brimvale-desktop-bench-" + std::to_string(::getpid()));
    auto home = [&](const std::string& who) { return brimvale::bench::program_home(dir / who); };
    int status = 1;
    {
        ChildProcess harness({BRIMVALE_HARNESS_PATH, "--data-dir", (dir / "harness").string()});
        ChildProcess desktop({BRIMVALE_DESKTOP_PATH}, home("desktop"));
        ChildProcess blank({BRIMVALE_BLANK_WEBVIEW_PATH}, home("blank"));
        ChildProcess blinking({BRIMVALE_BLANK_WEBVIEW_PATH, "--blinking-page"}, home("blinking"));
        ChildProcess bare({"/proc/self/exe", "--bare-loop"});
        ChildProcess schedule({"/proc/self/exe", "--bare-schedule"});
        if (!harness.read_line(60s)) {
            std::fprintf(stderr, "desktop bench: the harness did not start\n");
        } else {
            // Settled: both windows have their WebKit processes, and the start-up's tail is over. For
            // some 30 s after its page loads the web process still tiers up the page's script and
            // hands the start-up's memory back a step every 100 ms, which is no cost at rest.
            for (int i = 0; i < 300 && (tree_of(desktop.pid()).size() < 3 || tree_of(blank.pid()).size() < 3 ||
                                        tree_of(blinking.pid()).size() < 3);
                 ++i)
                std::this_thread::sleep_for(100ms);
            std::this_thread::sleep_for(30s);

            const auto h0 = cpu_by_thread(harness.pid()), d0 = cpu_by_thread(desktop.pid()),
                       b0 = cpu_by_thread(bare.pid()), s0 = cpu_by_thread(schedule.pid()),
                       k0 = cpu_by_thread(blinking.pid());
            const auto w0 = wakes_by_thread(desktop.pid());
            const auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            const auto h1 = cpu_by_thread(harness.pid()), d1 = cpu_by_thread(desktop.pid()),
                       b1 = cpu_by_thread(bare.pid()), s1 = cpu_by_thread(schedule.pid()),
                       k1 = cpu_by_thread(blinking.pid());
            const auto w1 = wakes_by_thread(desktop.pid());
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double per_cent = 100 / wall;
            const double harness_pc = cpu_between(h0, h1) * per_cent, desktop_pc = cpu_between(d0, d1) * per_cent,
                         bare_pc = cpu_between(b0, b1) * per_cent, schedule_pc = cpu_between(s0, s1) * per_cent,
                         blinking_pc = cpu_between(k0, k1) * per_cent;
            const auto [woke, woke_names] = own_wakes(desktop.pid(), w0, w1);
            const double wakes_per_half_second = woke / wall / 2;
            const Memory ours = memory_of(desktop.pid()), reference = memory_of(blank.pid());
            std::printf("busiest threads: harness: %s; desktop host: %s\n", busiest(h0, h1, wall).c_str(),
                        busiest(d0, d1, wall).c_str());

            std::printf("idle over %.1f s: harness %.3f %%, desktop host (%zu processes) %.3f %%, bare 16 ms loop %.3f %%, "
                        "bare loops at %s %.3f %% of a core\n",
                        wall, harness_pc, tree_of(desktop.pid()).size(), desktop_pc, bare_pc, schedule_text().c_str(),
                        schedule_pc);
            std::printf("blinking reference window (%zu processes) %.3f %%; the desktop host's own threads woke %.0f times "
                        "(%s)\n",
                        tree_of(blinking.pid()).size(), blinking_pc, woke, woke_names.c_str());
            std::printf("memory: desktop host %d processes, Pss %.1f MiB, private %.1f MiB; about:blank window %d processes, Pss %.1f MiB, private %.1f MiB\n",
                        ours.processes, ours.pss_mib, ours.private_mib, reference.processes, reference.pss_mib,
                        reference.private_mib);
            brimvale::bench::report_ratio_in("harness idle CPU", harness_pc, "a bare 16 ms sleep loop", bare_pc, 1.0,
                                             "% of a core");
            brimvale::bench::report_info("harness idle CPU beside its threads' wake schedule", harness_pc,
                                         "bare sleep loops at " + schedule_text() + ", a thread each", schedule_pc,
                                         "% of a core");
            brimvale::bench::report_ratio_in("desktop host idle CPU under Xvfb, all its processes", desktop_pc,
                                             "GTK + WebKit window blinking on the mascot's schedule", blinking_pc, 1.15,
                                             "% of a core");
            brimvale::bench::report_below_in("desktop host's own threads waking at rest, per 500 ms", wakes_per_half_second,
                                             1.01, "wakes");
            brimvale::bench::report_ratio_in("desktop host private memory, all its processes", ours.private_mib,
                                             "GTK + WebKit window on about:blank", reference.private_mib, 1.15, "MiB");
            measure_panel(desktop.pid(), blinking.pid());
            status = 0;
        }
        desktop.signal(SIGTERM);
        blank.signal(SIGTERM);
        blinking.signal(SIGTERM);
        (void)desktop.wait(10s);
        (void)blank.wait(10s);
        (void)blinking.wait(10s);
        harness.close_stdin();
        (void)harness.wait(10s);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
