// The desktop host in Wayland sessions of the test's own, where its X11 side matters: the user's
// GDK_BACKEND followed where it can run (sway) and overridden with the reason where it cannot
// (mutter), or ignored where it names nothing that can run; XWayland ending under it (sway), which
// the layer-shell island outlives and the XWayland island ends on cleanly; the XWayland island never
// taking the focus (mutter, weston); and SIGTERM ending every process of the host at once (sway,
// mutter).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/program_run.h"
#include "support/wayland_session.h"
#include "support/weston_session.h"
#include "wayland_desk.h"
#include "xwayland_seat.h"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using namespace brimvale::xwayland_seat;
// Xlib has a function of this name.
using brimvale::xwayland_seat::XGeometry;
using brimvale::testing::alive;
using brimvale::testing::any_wal;
using brimvale::testing::ChildProcess;
using brimvale::testing::contains;
using brimvale::testing::descendants;
using brimvale::testing::eventually;
using brimvale::testing::folders_for_session_user;
using brimvale::testing::Log;
using brimvale::testing::MutterSession;
using brimvale::testing::private_folders;
using brimvale::testing::SwaySession;
using brimvale::testing::wait_for_line;
using brimvale::testing::WestonSession;
using brimvale::testing::with_log_on_stdout;
namespace fs = std::filesystem;

// The log's line where the page is told that its keys come only while an X11 window has the focus.
constexpr const char* kTypingNote = "typing reaches the open panel only while an X11 window has the focus";

// The Xwayland serving `display` (":N").
std::optional<pid_t> xwayland_pid(const std::string& display) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string cmdline = brimvale::testing::read_proc_file(entry.path() / "cmdline").value_or("");
        std::vector<std::string> args;
        std::string arg;
        for (char c : cmdline) {
            if (c) arg += c;
            else args.push_back(std::exchange(arg, {}));
        }
        if (args.empty() || fs::path(args[0]).filename() != "Xwayland") continue;
        if (std::ranges::find(args, display) != args.end()) return std::stoi(entry.path().filename().string());
    }
    return std::nullopt;
}

// Sway with XWayland and, as a desktop session has, a session bus; or, as a bare one, none.
struct SwayHost {
    explicit SwayHost(bool session_bus = true)
        : sway({.xwayland = true, .width = kWidth, .height = kHeight, .extra_config = {"default_border none"},
                .session_bus = session_bus}) {}
    SwaySession sway;
    fs::path dir;
    std::vector<std::string> folders;

    bool prepare() {
        if (!sway.ok()) return false;
        auto made = folders_for_session_user(sway.user_dir());
        if (!made) return false;
        dir = made->dir;
        folders = made->env;
        return true;
    }
    std::unique_ptr<ChildProcess> start(std::vector<std::string> env = {}) {
        env.insert(env.end(), folders.begin(), folders.end());
        return sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
    }
};

TEST(XWaylandIsland, UnderSwayTheUsersGdkBackendIsFollowedEitherWay) {
    struct Case {
        const char* backend;
        const char* log;
        bool x11_window;
    };
    for (const Case& c : {Case{"x11", "the island runs on X11 through XWayland, as GDK_BACKEND=x11 asks", true},
                          Case{"wayland", "layer-shell overlay (GDK_BACKEND=wayland)", false}}) {
        SCOPED_TRACE(c.backend);
        SwayHost host;
        if (!host.sway.ok()) GTEST_SKIP() << host.sway.why();
        ASSERT_TRUE(host.prepare());
        auto program = host.start({std::string("GDK_BACKEND=") + c.backend});
        ASSERT_TRUE(program->started());
        Log log(*program);
        ASSERT_TRUE(log.waits_for(c.log)) << log.all();
        auto scope = host.sway.enter();
        XView x;
        ASSERT_TRUE(x.d());
        if (c.x11_window) {
            EXPECT_TRUE(eventually([&] { return x.find("Brimvale").has_value(); })) << "no island on XWayland";
        } else {
            // Set up past its windows: the store it opens then is there.
            EXPECT_TRUE(eventually([&] { return any_wal(host.dir / "data"); })) << "the host never set up";
            EXPECT_FALSE(x.find("Brimvale").has_value());
        }
        EXPECT_TRUE(alive(program->pid())) << log.all();
        EXPECT_FALSE(log.has("cannot open the display"));
        program->signal(SIGTERM);
        EXPECT_EQ(program->wait(20s), 0);
    }
}

TEST(XWaylandIsland, UnderMutterGdkBackendWaylandIsOverriddenWithTheReason) {
    MutterSession mutter(kWidth, kHeight);
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    const fs::path dir = fs::path(mutter.runtime_dir()).parent_path() / "brimvale";
    auto env = private_folders(dir, ::getuid(), ::getgid());
    env.emplace_back("GDK_BACKEND=wayland");
    auto program = mutter.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
    ASSERT_TRUE(program->started());
    Log log(*program);
    ASSERT_TRUE(log.waits_for("GDK_BACKEND=wayland is not followed (wayland: the compositor has no layer shell"))
        << log.all();
    EXPECT_TRUE(log.has("the island runs on X11 through XWayland"));
    auto scope = mutter.enter();
    XView x;
    ASSERT_TRUE(x.d());
    EXPECT_TRUE(eventually([&] { return x.find("Brimvale").has_value(); })) << "no island on XWayland";
    EXPECT_TRUE(alive(program->pid()));
    EXPECT_FALSE(log.has("cannot open the display"));
    EXPECT_FALSE(log.has(kTypingNote)) << "mutter's island takes its keys whatever window has the focus";
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0);
}

// With a session bus of its own and without one: without, no library may start a bus through
// XWayland's display, one that would end with it and take the program along.
TEST(XWaylandIsland, UnderSwayTheLayerShellIslandOutlivesXWayland) {
    for (const bool session_bus : {true, false}) {
        SCOPED_TRACE(session_bus ? "with a session bus" : "without a session bus");
        SwayHost host(session_bus);
        if (!host.sway.ok()) GTEST_SKIP() << host.sway.why();
        ASSERT_TRUE(host.prepare());
        auto program = host.start();
        Log log(*program);
        ASSERT_TRUE(log.waits_for("layer-shell overlay")) << log.all();
        // Typing's X11 connection is opened with the facilities, once the windows exist.
        auto scope = host.sway.enter();
        const auto xwayland = xwayland_pid(host.sway.x_display());
        ASSERT_TRUE(xwayland) << "no Xwayland for " << host.sway.x_display();
        // Running: set up (its store open) with WebKit's processes.
        ASSERT_TRUE(eventually([&] { return any_wal(host.dir / "data") && descendants(program->pid()).size() >= 2; }))
            << "the host never set up";
        ::kill(*xwayland, SIGKILL);
        ASSERT_TRUE(eventually([&] { return !alive(*xwayland); }, 10s));
        // The loss is met on the facilities' threads and at their next call; the host goes on past both.
        EXPECT_FALSE(eventually([&] { return !alive(program->pid()); }, 3s))
            << "sway " << (host.sway.swaymsg({"-t", "get_version"}) ? "runs" : "has gone") << ", the program's status "
            << program->wait(1s).value_or(-1) << "\n" << log.all();
        program->signal(SIGTERM);
        EXPECT_EQ(program->wait(20s), 0) << log.all();
    }
}

TEST(XWaylandIsland, UnderSwayTheXWaylandIslandEndsCleanlyWhenXWaylandGoes) {
    SwayHost host;
    if (!host.sway.ok()) GTEST_SKIP() << host.sway.why();
    ASSERT_TRUE(host.prepare());
    auto program = host.start({"GDK_BACKEND=x11"});
    Log log(*program);
    auto scope = host.sway.enter();
    {
        XView x;
        ASSERT_TRUE(x.d());
        ASSERT_TRUE(eventually([&] { return x.find("Brimvale").has_value(); })) << log.all();
    }
    // Its store is open by now: the page has drawn from it.
    ASSERT_TRUE(eventually([&] { return any_wal(host.dir / "data"); })) << "the store never opened";
    const auto xwayland = xwayland_pid(host.sway.x_display());
    ASSERT_TRUE(xwayland);
    ::kill(*xwayland, SIGKILL);
    EXPECT_EQ(program->wait(20s), 0) << log.all();
    EXPECT_TRUE(log.has("the island's window has gone with its X display")) << log.all();
    EXPECT_FALSE(any_wal(host.dir / "data"));
}

TEST(XWaylandIsland, UnderMutterTheIslandNeverTakesTheFocus) {
    MutterSession mutter(kWidth, kHeight);
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    const fs::path dir = fs::path(mutter.runtime_dir()).parent_path() / "brimvale";
    // An X11 window beneath the island's box, holding the focus, with an entry that reads keys.
    auto beneath = mutter.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size",
                                 "1800x1000", "--position", "0,0", "--title", "beneath"},
                                {"GDK_BACKEND=x11"});
    ASSERT_TRUE(wait_for_line(*beneath, "ready", 30s)) << "the test window never drew";
    auto scope = mutter.enter();
    XView x;
    ASSERT_TRUE(x.d());
    std::optional<Window> beneath_window;
    ASSERT_TRUE(eventually([&] { return (beneath_window = x.find("beneath")) && x.focus_within(*beneath_window); }, 20s))
        << "the test window never had the focus";

    auto program = mutter.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    Log log(*program);
    std::optional<Window> island;
    ASSERT_TRUE(eventually([&] { return (island = x.find("Brimvale")).has_value(); })) << log.all();
    // Mapped, placed at the top in the middle, and the focus where it was.
    ASSERT_NO_FATAL_FAILURE(expect_at_top_middle(x, *island));
    EXPECT_TRUE(x.focus_within(*beneath_window));
    EXPECT_FALSE(wait_for_line(*beneath, "focus out", 2s));

    // What the window manager is told: no input, no focus offers, a dock, no call for attention.
    XWMHints* hints = XGetWMHints(x.d(), *island);
    ASSERT_TRUE(hints);
    EXPECT_TRUE((hints->flags & InputHint) && !hints->input);
    XFree(hints);
    EXPECT_FALSE(contains(x.protocols(*island), "WM_TAKE_FOCUS"));
    EXPECT_TRUE(contains(x.atoms(*island, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_DOCK"));
    EXPECT_FALSE(contains(x.atoms(*island, "_NET_WM_STATE"), "_NET_WM_STATE_DEMANDS_ATTENTION"));

    // The keys typed go to the window beneath. (Headless, the compositor has no pointer, so
    // XWayland routes no click to any window: the click through the island's box is not tried here.)
    for (KeySym sym : {XK_o, XK_k}) {
        const KeyCode code = XKeysymToKeycode(x.d(), sym);
        XTestFakeKeyEvent(x.d(), code, True, CurrentTime);
        XTestFakeKeyEvent(x.d(), code, False, CurrentTime);
    }
    XSync(x.d(), False);
    EXPECT_TRUE(wait_for_line(*beneath, "text ok", 10s)) << "the keys never reached the window beneath";

    ASSERT_NO_FATAL_FAILURE(expect_focus_back_beneath(mutter, *beneath, x, *island));
    EXPECT_TRUE(alive(program->pid()));
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0);
}

// No frame of weston's around the island, which is at the top in the middle.
void expect_unframed_at_top_middle(XView& x, Window island) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(x.d(), island, &root, &parent, &children, &count));
    if (children) XFree(children);
    EXPECT_EQ(parent, root) << "weston framed the island";
    expect_at_top_middle(x, island);
}

TEST(XWaylandIsland, UnderWestonTheIslandIsUnframedInPlaceAndLeavesTheFocusAlone) {
    WestonSession weston;
    if (!weston.ok()) GTEST_SKIP() << weston.why();
    const fs::path dir = fs::path(weston.runtime_dir()).parent_path() / "brimvale";
    auto beneath = weston.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size",
                                 "1800x1000", "--position", "0,0", "--title", "beneath"},
                                {"GDK_BACKEND=x11"});
    ASSERT_TRUE(wait_for_line(*beneath, "ready", 30s)) << "the test window never drew";
    auto scope = weston.enter();
    XView x;
    ASSERT_TRUE(x.d());

    auto program = weston.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    Log log(*program);
    std::optional<Window> island;
    ASSERT_TRUE(eventually([&] { return (island = x.find("Brimvale")).has_value(); })) << log.all();
    ASSERT_NO_FATAL_FAILURE(expect_unframed_at_top_middle(x, *island));
    // Its keys come only while an X11 window has weston's focus: the page is told to say so.
    EXPECT_TRUE(log.waits_for(kTypingNote, 10s)) << log.all();
    // Past the moment weston used to activate it, it has not taken the focus. (Headless weston has
    // no seat: no window holds the focus, and no click is routed, so neither is tried here.)
    EXPECT_FALSE(wait_for_line(*beneath, "focus out", 4s));
    EXPECT_FALSE(x.focus_within(*island));
    EXPECT_FALSE(contains(x.atoms(*island, "_NET_WM_STATE"), "_NET_WM_STATE_DEMANDS_ATTENTION"));
    EXPECT_TRUE(alive(program->pid()));
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0);
}

// As weston's first X11 client the island's connection starts XWayland, and weston's window
// manager announces itself only once XWayland runs: the island waits for it, and is made for
// weston all the same (unframed, in its place).
TEST(XWaylandIsland, UnderWestonTheIslandAsTheFirstX11ClientIsStillUnframedInPlace) {
    WestonSession weston;
    if (!weston.ok()) GTEST_SKIP() << weston.why();
    const fs::path dir = fs::path(weston.runtime_dir()).parent_path() / "brimvale";
    auto program = weston.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    Log log(*program);
    ASSERT_TRUE(log.waits_for("through XWayland")) << log.all();
    auto scope = weston.enter();
    XView x;
    ASSERT_TRUE(x.d());
    std::optional<Window> island;
    ASSERT_TRUE(eventually([&] { return (island = x.find("Brimvale")).has_value(); })) << log.all();
    ASSERT_NO_FATAL_FAILURE(expect_unframed_at_top_middle(x, *island));
    EXPECT_TRUE(alive(program->pid())) << log.all();
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0);
}

// SIGTERM once the island is up: the program and every process it started (WebKit's) end, with
// exit 0 and the store closed. (How fast is a figure for the benchmarks; the bound here only
// catches a hang.)
void expect_quick_end(ChildProcess& program, Log& log, const fs::path& data) {
    ASSERT_TRUE(eventually([&] { return any_wal(data) && descendants(program.pid()).size() >= 2; }))
        << "the store and WebKit's processes never started\n" << log.all();
    const auto family = descendants(program.pid());
    const auto sent = std::chrono::steady_clock::now();
    program.signal(SIGTERM);
    const auto status = program.wait(10s);
    const auto own_end = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    const bool all_gone = eventually([&] {
        return std::ranges::none_of(family, [](pid_t p) { return alive(p); });
    }, 10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    EXPECT_EQ(status, 0) << log.all();
    EXPECT_TRUE(all_gone);
    EXPECT_LT(took, 10s) << "every process gone only after " << took.count() << " ms (the program after "
                            << own_end.count() << " ms)\n" << log.all();
    EXPECT_FALSE(any_wal(data));
}

TEST(XWaylandIsland, SigtermEndsEveryProcessCleanlyUnderSway) {
    SwayHost host;
    if (!host.sway.ok()) GTEST_SKIP() << host.sway.why();
    ASSERT_TRUE(host.prepare());
    auto program = host.start();
    Log log(*program);
    ASSERT_TRUE(log.waits_for("layer-shell overlay")) << log.all();
    expect_quick_end(*program, log, host.dir / "data");
}

TEST(XWaylandIsland, SigtermEndsEveryProcessCleanlyUnderMutter) {
    MutterSession mutter(kWidth, kHeight);
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    const fs::path dir = fs::path(mutter.runtime_dir()).parent_path() / "brimvale";
    auto program = mutter.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    Log log(*program);
    ASSERT_TRUE(log.waits_for("through XWayland")) << log.all();
    expect_quick_end(*program, log, dir / "data");
}

// Under mutter only the XWayland way runs. A GDK_BACKEND that names nothing that can run is said
// and ignored: the pill is drawn, WebKit's processes run on x11, and SIGTERM ends the program with
// its store closed. x11 with DISPLAY unset leaves it no display at all: it says so and ends with
// its failure at once, never by a signal.
TEST(XWaylandIsland, UnderMutterAGdkBackendThatCannotRunIsIgnoredAndTheIslandShows) {
    MutterSession mutter(kWidth, kHeight);
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    auto scope = mutter.enter();
    XView x;
    ASSERT_TRUE(x.d());
    struct Case {
        const char* backend;
        bool display;
        const char* log;
    };
    int run = 0;
    for (const Case& c : {Case{"X11", true, "GDK_BACKEND=X11 is not followed (X11: the island runs only on x11 or wayland)"},
                          Case{"broadway", true, "GDK_BACKEND=broadway is not followed"},
                          Case{"x11", false, "no Wayland compositor with a layer shell and no X display"}}) {
        SCOPED_TRACE(c.backend);
        const fs::path dir = fs::path(mutter.runtime_dir()).parent_path() / ("brimvale" + std::to_string(++run));
        auto env = private_folders(dir, ::getuid(), ::getgid());
        env.push_back(std::string("GDK_BACKEND=") + c.backend);
        std::vector<std::string> argv{"/usr/bin/env"};
        if (!c.display) argv.insert(argv.end(), {"-u", "DISPLAY"});
        for (auto& a : with_log_on_stdout(BRIMVALE_DESKTOP_PATH)) argv.push_back(std::move(a));
        auto program = mutter.spawn(argv, env);
        ASSERT_TRUE(program->started());
        Log log(*program);
        EXPECT_TRUE(log.waits_for(c.log)) << log.all();
        if (!c.display) {
            const auto status = program->wait(10s);
            ASSERT_TRUE(status) << "the program went on without a display\n" << log.all();
            EXPECT_NE(*status, 0);
            EXPECT_LT(*status, 128) << "ended by a signal\n" << log.all();
            EXPECT_FALSE(any_wal(dir / "data"));
            continue;
        }
        std::optional<Window> island;
        ASSERT_TRUE(eventually([&] { return (island = x.find("Brimvale")).has_value(); })) << log.all();
        // The pill's top, opaque and dark, at the top in the middle of the screen.
        ASSERT_TRUE(eventually([&] {
            const auto p = island_pixel(x, *island, kWidth / 2, 4);
            return p && (*p >> 24) == 0xFF && (*p >> 16 & 0xFF) < 0x40 && (*p >> 8 & 0xFF) < 0x40 && (*p & 0xFF) < 0x40;
        }, 60s)) << "the pill was never drawn\n" << log.all();
        ASSERT_TRUE(eventually([&] { return any_wal(dir / "data") && descendants(program->pid()).size() >= 2; }))
            << "the store and WebKit's processes never started\n" << log.all();
        for (pid_t p : descendants(program->pid()))
            EXPECT_EQ(brimvale::testing::environment_value(p, "GDK_BACKEND"), "x11") << "process " << p;
        EXPECT_TRUE(alive(program->pid())) << log.all();
        program->signal(SIGTERM);
        EXPECT_EQ(program->wait(20s), 0) << log.all();
        EXPECT_FALSE(any_wal(dir / "data")) << "the store was left open";
    }
}

}  // namespace
