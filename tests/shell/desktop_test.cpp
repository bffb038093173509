// The real `brimvale` program on an X display: the island's size and window-manager hints, and a
// second start that hands over, ends with 0 and brings the first one's island back.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "support/process.h"

namespace {

using namespace std::chrono_literals;

struct Display {
    ::Display* d = XOpenDisplay(nullptr);
    ~Display() {
        if (d) XCloseDisplay(d);
    }
};

long pid_of(::Display* d, Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success && data && count == 1)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
}

// The top-level window titled "Brimvale" of process `pid` (other tests may share the display), or 0.
Window find_island(::Display* d, Window root, long pid) {
    Window parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            XWindowAttributes a;
            if (std::string(name) == "Brimvale" && pid_of(d, children[i]) == pid && XGetWindowAttributes(d, children[i], &a) && a.width > 100)
                found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

std::vector<std::string> atoms_of(::Display* d, Window w, const char* property) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<std::string> out;
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success && data) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(d, atoms[i]);
            out.emplace_back(name);
            XFree(name);
        }
        XFree(data);
    }
    return out;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = 60s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

int map_state(::Display* d, Window w) {
    XWindowAttributes a;
    XSync(d, False);
    return XGetWindowAttributes(d, w, &a) ? a.map_state : -1;
}

TEST(DesktopProgram, ShowsTheIslandAndASecondStartHandsOver) {
    Display x;
    if (!std::getenv("DISPLAY") || !x.d) GTEST_SKIP() << "no X display";
    // Windows of other tests may vanish while we look at them.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    char pattern[] = "/tmp/brimvale-desktop-XXXXXX";
    std::filesystem::path dir = mkdtemp(pattern);
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    std::vector<std::string> env{"XDG_RUNTIME_DIR=" + (dir / "run").string(), "XDG_DATA_HOME=" + (dir / "data").string(),
                                 "ASAN_OPTIONS=detect_leaks=0"};

    brimvale::testing::ChildProcess first({BRIMVALE_DESKTOP_PATH}, env);
    ASSERT_TRUE(first.started());
    Window island = 0;
    ASSERT_TRUE(eventually([&] {
        island = find_island(x.d, DefaultRootWindow(x.d), first.pid());
        return island && map_state(x.d, island) == IsViewable;
    })) << "the island never showed";

    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(x.d, island, &a));
    EXPECT_EQ(a.width, 960);
    EXPECT_EQ(a.height, 760);
    auto state = atoms_of(x.d, island, "_NET_WM_STATE");
    for (const char* hint : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"})
        EXPECT_NE(std::ranges::find(state, hint), state.end()) << hint;
    // Undecorated: the Motif hints ask for no decorations.
    {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        Atom motif = XInternAtom(x.d, "_MOTIF_WM_HINTS", False);
        ASSERT_EQ(XGetWindowProperty(x.d, island, motif, 0, 5, False, motif, &type, &format, &count, &after, &data), Success);
        ASSERT_TRUE(data && count >= 3);
        auto* hints = reinterpret_cast<unsigned long*>(data);
        EXPECT_TRUE(hints[0] & 2);  // decorations field set
        EXPECT_EQ(hints[2], 0u);    // to none
        XFree(data);
    }
    // Not resizable: minimum and maximum are the window's size.
    XSizeHints size{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(x.d, island, &size, &supplied));
    EXPECT_EQ(size.min_width, 960);
    EXPECT_EQ(size.max_width, 960);
    EXPECT_EQ(size.min_height, 760);
    EXPECT_EQ(size.max_height, 760);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "data" / "app.brimvale.desktop"));

    // Someone hides the island; a second start brings it back and ends with 0.
    XUnmapWindow(x.d, island);
    ASSERT_TRUE(eventually([&] { return map_state(x.d, island) == IsUnmapped; }));
    brimvale::testing::ChildProcess second({BRIMVALE_DESKTOP_PATH, "--some", "args"}, env);
    EXPECT_EQ(second.wait(30s), 0);
    EXPECT_TRUE(eventually([&] { return map_state(x.d, island) == IsViewable; }, 30s));

    first.signal(SIGTERM);
    first.wait(30s);
    std::filesystem::remove_all(dir);
}

// A program started the way a shell starts a background job, SIGINT ignored, in a folder of its
// own; ready once its island shows.
struct BackgroundProgram {
    std::filesystem::path dir;
    std::unique_ptr<brimvale::testing::ChildProcess> process;

    explicit BackgroundProgram(::Display* d) {
        char pattern[] = "/tmp/brimvale-signal-XXXXXX";
        dir = mkdtemp(pattern);
        std::filesystem::create_directories(dir / "run");
        std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
        process = std::make_unique<brimvale::testing::ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c", "trap '' INT; exec \"$0\"", BRIMVALE_DESKTOP_PATH},
            std::vector<std::string>{"XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                     "XDG_DATA_HOME=" + (dir / "data").string(),
                                     "XDG_CONFIG_HOME=" + (dir / "config").string(), "ASAN_OPTIONS=detect_leaks=0"});
        shown = process->started() && eventually([&] {
            Window island = find_island(d, DefaultRootWindow(d), process->pid());
            return island && map_state(d, island) == IsViewable;
        });
    }
    ~BackgroundProgram() {
        process.reset();
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path data() const { return dir / "data" / "app.brimvale.desktop"; }

    bool shown = false;
};

// SIGTERM while the clipboard history is being written ends the program as Quit does: status 0,
// every subsystem's exit steps run and the store folded back into its file.
TEST(DesktopProgram, SigtermWithAWriteInFlightExitsCleanly) {
    Display x;
    if (!std::getenv("DISPLAY") || !x.d) GTEST_SKIP() << "no X display";
    if (::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "no xclip";
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    BackgroundProgram program(x.d);
    ASSERT_TRUE(program.shown) << "the island never showed";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(program.data() / "brimvale.db-wal"); }));

    // New clipboard texts one after another; each becomes a write of the history.
    brimvale::testing::ChildProcess copies({"/bin/sh", "-c",
                                            "i=0; while [ $i -lt 40 ]; do i=$((i+1)); printf 'clip %s' $i | "
                                            "timeout 5 xclip -quiet -selection clipboard -l 1 >/dev/null 2>&1 & "
                                            "sleep 0.05; done; wait"});
    std::this_thread::sleep_for(1s);
    program.process->signal(SIGTERM);
    EXPECT_EQ(program.process->wait(60s), 0);
    (void)copies.wait(30s);
    EXPECT_FALSE(std::filesystem::exists(program.data() / "brimvale.db-wal"));
    EXPECT_TRUE(std::filesystem::exists(program.data() / "brimvale.db"));
}

// The SIGINT ignored by the shell is taken back: Ctrl+C ends the program the same clean way.
TEST(DesktopProgram, SigintEndsTheProgramEvenWhenStartedIgnoringIt) {
    Display x;
    if (!std::getenv("DISPLAY") || !x.d) GTEST_SKIP() << "no X display";
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    BackgroundProgram program(x.d);
    ASSERT_TRUE(program.shown) << "the island never showed";
    program.process->signal(SIGINT);
    EXPECT_EQ(program.process->wait(60s), 0);
    EXPECT_FALSE(std::filesystem::exists(program.data() / "brimvale.db-wal"));
}

}  // namespace
