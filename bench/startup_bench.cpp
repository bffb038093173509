// Start to the island painted: the desktop host from exec until its window is on screen with the
// page's first frame in it, beside a bare GTK + WebKit window of the island's size showing a
// static page, measured the same way, under a private Xvfb.
// "Painted" is seen from outside: a mapped top-level window of the child's (by _NET_WM_PID) whose
// pixels, read back with XGetImage, hold colour. An unpainted window is one colour, and what
// shows through a shape cut is the root's black and white weave, so neither counts. The bare
// window stays black until its page paints (not the theme's grey); the island's window is mapped
// cut to nothing until the page sends its outline, so "mapped" is the X map state, not a frame.
// Both run with a private session bus, as on a desktop.
// BRIMVALE_STARTUP_RUNS sets the measured runs of each (default 3; the median is reported).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "program_home.h"
#include "report.h"
#include "support/private_display.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;
using brimvale::testing::ChildProcess;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Pixels of colour (neither black nor white) a painted window shows at least.
constexpr long kPaintedPixels = 64;

std::optional<pid_t> pid_of(Display* x, Window w) {
    static const Atom pid_atom = XInternAtom(x, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<pid_t> out;
    if (XGetWindowProperty(x, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32 && count == 1)
        out = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return out;
}

// How many pixels of the window are neither black nor white.
long coloured_pixels(Display* x, Window w, int width, int height) {
    XImage* image = XGetImage(x, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                              ZPixmap);
    if (!image) return 0;
    long count = 0;
    // Every fourth row and column is plenty to see a page.
    for (int y = 0; y < height; y += 4)
        for (int col = 0; col < width; col += 4) {
            const unsigned long p = XGetPixel(image, col, y) & 0xFFFFFF;
            if (p != 0 && p != 0xFFFFFF) ++count;
        }
    XDestroyImage(image);
    return count * 16;
}

// What a top-level window of `pid` shows: nothing mapped, mapped but blank, or a painted page.
enum class Seen { nothing, mapped, painted };

Seen seen(Display* x, pid_t pid) {
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root_return, &parent, &children, &count)) return Seen::nothing;
    Seen out = Seen::nothing;
    for (unsigned i = 0; i < count && out != Seen::painted; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(x, children[i], &a) || a.map_state != IsViewable || a.width < 64) continue;
        if (pid_of(x, children[i]) != pid) continue;
        out = coloured_pixels(x, children[i], a.width, a.height) >= kPaintedPixels ? Seen::painted : Seen::mapped;
    }
    if (children) XFree(children);
    return out;
}

// Whether a WebKit web process runs below `pid`.
bool has_web_process(pid_t pid) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > text.size()) continue;
        if (text.compare(open + 1, close - open - 1, "WebKitWebProces") != 0) continue;
        pid_t parent = 0;
        if (std::sscanf(text.c_str() + close + 4, "%d", &parent) == 1 && parent == pid) return true;
    }
    return false;
}

// Ignores the errors of a window that went away between listing and reading it.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Seconds from exec to each step seen from outside; painted stays empty when nothing painted
// within a minute.
struct Timeline {
    std::optional<double> web_process, mapped, painted;
};

Timeline time_to_paint(Display* x, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const auto start = Clock::now();
    ChildProcess child(argv, env);
    Timeline out;
    while (Clock::now() - start < 60s) {
        const double now = std::chrono::duration<double>(Clock::now() - start).count();
        if (!out.web_process && has_web_process(child.pid())) out.web_process = now;
        const Seen s = seen(x, child.pid());
        if (s != Seen::nothing && !out.mapped) out.mapped = now;
        if (s == Seen::painted) {
            out.painted = now;
            break;
        }
        if (child.wait(0ms)) break;  // it ended before it painted
        std::this_thread::sleep_for(5ms);
    }
    child.signal(SIGTERM);
    if (!child.wait(10s)) {
        child.signal(SIGKILL);
        (void)child.wait(10s);
    }
    return out;
}

std::string timeline_text(const Timeline& t) {
    auto cell = [](const std::optional<double>& v) {
        char text[32];
        if (v) std::snprintf(text, sizeof text, "%.3f s", *v);
        else std::snprintf(text, sizeof text, "-");
        return std::string(text);
    };
    return "web process " + cell(t.web_process) + ", mapped " + cell(t.mapped) + ", painted " + cell(t.painted);
}

double median(std::vector<double> v) {
    std::ranges::sort(v);
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main() {
    int runs = 3;
    if (const char* s = std::getenv("BRIMVALE_STARTUP_RUNS")) runs = std::max(1, std::atoi(s));
    brimvale::testing::PrivateDisplay display(1920, 1080);
    if (!display.ok()) {
        std::fprintf(stderr, "start-up bench: Xvfb did not start\n");
        return 1;
    }
    Display* x = XOpenDisplay(display.name().c_str());
    if (!x) {
        std::fprintf(stderr, "start-up bench: cannot open the private display\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_error);
    const fs::path dir = fs::temp_directory_path() / ("brimvale-startup-bench-" + std::to_string(::getpid()));
    // Each program keeps its own dirs across its runs, so every measured run is a second start.
    auto home = [&](const std::string& who) { return brimvale::bench::program_home(dir / who); };
    // A session bus of the bench's own, as every desktop has one: without it each program (and
    // WebKit's accessibility bridge) spends half a second autolaunching one.
    fs::create_directories(dir / "bus");
    ChildProcess bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                      "--address=unix:dir=" + (dir / "bus").string()});
    const auto bus_address = bus.read_line(30s);
    if (!bus_address || bus_address->empty()) {
        std::fprintf(stderr, "start-up bench: dbus-daemon did not start\n");
        return 1;
    }
    auto desktop_env = home("desktop"), blank_env = home("blank");
    for (auto* env : {&desktop_env, &blank_env}) env->push_back("DBUS_SESSION_BUS_ADDRESS=" + *bus_address);
    const std::vector<std::string> desktop_argv{BRIMVALE_DESKTOP_PATH},
        blank_argv{BRIMVALE_BLANK_WEBVIEW_PATH, "--static-page"};

    int status = 0;
    std::vector<double> ours, reference;
    // The first run of each fills the caches and writes the first-run files; it is not counted.
    for (int i = 0; i <= runs && status == 0; ++i) {
        const Timeline a = time_to_paint(x, desktop_argv, desktop_env);
        const Timeline b = time_to_paint(x, blank_argv, blank_env);
        std::printf("start to painted, run %d%s: desktop host: %s; static page: %s\n", i, i == 0 ? " (warm-up)" : "",
                    timeline_text(a).c_str(), timeline_text(b).c_str());
        if (!a.painted || !b.painted) {
            std::fprintf(stderr, "start-up bench: %s never painted\n", !a.painted ? "the desktop host" : "the static page");
            status = 1;
            break;
        }
        if (i == 0) continue;
        ours.push_back(*a.painted);
        reference.push_back(*b.painted);
    }
    if (status == 0)
        brimvale::bench::report_ratio("start to the island painted, desktop host (median of " +
                                          std::to_string(runs) + ")",
                                      median(ours), "a GTK + WebKit window of the island's size on a static page",
                                      median(reference), 1.3);
    XCloseDisplay(x);
    bus.signal(SIGTERM);
    (void)bus.wait(10s);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
