// The desktop host's GDK_BACKEND in real Wayland sessions. GDK_BACKEND=x11 beside a layer shell (sway,
// KWin) runs the island through XWayland, at the top in the middle, its search taking typing; a
// GDK_BACKEND that cannot run here is said in the log and left out, and the island shows; an app
// started from the Apps tab gets the user's own GDK_BACKEND.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/program_run.h"
#include "support/wayland_session.h"
#include "wayland_desk.h"

namespace {

using namespace std::chrono_literals;
using namespace brimvale::wayland_desk;
using brimvale::testing::alive;
using brimvale::testing::any_wal;
using brimvale::testing::ChildProcess;
using brimvale::testing::descendants;
using brimvale::testing::environment_value;
using brimvale::testing::eventually;
using brimvale::testing::folders_for_session_user;
using brimvale::testing::KWinSession;
using brimvale::testing::Log;
using brimvale::testing::SwaySession;
using brimvale::testing::wait_for_line;
using brimvale::testing::with_log_on_stdout;
namespace fs = std::filesystem;

// KWin's XWayland display: the Xwayland whose parent is this session's KWin (a copy of the binary
// beside its runtime folder).
std::optional<std::string> kwin_x_display(const KWinSession& kwin) {
    const auto arguments = [](const fs::path& proc) {
        const std::string cmdline = brimvale::testing::read_proc_file(proc / "cmdline").value_or("");
        std::vector<std::string> args;
        std::string arg;
        for (char c : cmdline) {
            if (c) arg += c;
            else args.push_back(std::exchange(arg, {}));
        }
        return args;
    };
    const fs::path root = fs::path(kwin.runtime_dir()).parent_path();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto args = arguments(entry.path());
        if (args.size() < 2 || fs::path(args[0]).filename() != "Xwayland" || !args[1].starts_with(":")) continue;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto parent = brimvale::testing::parent_of(std::stoi(name));
        if (!parent) continue;
        const auto parent_args = arguments(fs::path("/proc") / std::to_string(*parent));
        if (!parent_args.empty() && fs::path(parent_args[0]).parent_path() == root) return args[1];
    }
    return std::nullopt;
}

// The open panel's Clipboard tab, whose search takes the focus as it shows: its click hands the
// island the keyboard, typing shows in the search field, and Escape closes the panel and gives the
// keyboard back to the window beneath.
void expect_search_takes_typing_and_escape_closes(const Desk& desk, ChildProcess& beneath, const std::vector<int>& tabs) {
    ASSERT_EQ(tabs.size(), 10u) << "the panel never opened on Today";
    desk.click(tabs[3], 20);
    std::optional<Shot> shot;
    ASSERT_TRUE(eventually([&] {
        shot = desk.shot();
        return shot && shot->at(kPillX - 420, 200) != kBeneath;
    }, 30s)) << "the Clipboard panel never showed";
    EXPECT_TRUE(wait_for_line(beneath, "focus out", 10s)) << "the island never took the keyboard";
    // The head of the panel, with its search field, once it has stopped moving (a caret blinks).
    const auto head_changes = [](const Shot& a, const Shot& b) { return differing(a, b, kPillX - 430, 30, kPillX + 430, 110); };
    std::optional<Shot> before = desk.shot();
    ASSERT_TRUE(eventually([&] {
        auto next = desk.shot();
        const bool settled = before && next && head_changes(*before, *next) < 30;
        before = next;
        return settled;
    }, 10s)) << "the panel never settled";
    for (int i = 0; i < 8; ++i) desk.key(KEY_W);
    EXPECT_TRUE(eventually([&] {
        shot = desk.shot();
        return shot && head_changes(*before, *shot) > 150;
    }, 30s)) << "the typing never showed in the search field";

    desk.key(KEY_ESC);
    EXPECT_TRUE(eventually([&] {
        shot = desk.shot();
        return shot && shot->at(kPillX - 420, 200) == kBeneath && shot->at(kPillX, 4) != kBeneath;
    }, 30s)) << "Escape never closed the panel";
    EXPECT_TRUE(wait_for_line(beneath, "focus in", 10s)) << "the keyboard never came back to the window beneath";
}

// GDK_BACKEND=x11 beside sway's layer shell: the XWayland way, with the island override-redirect
// (sway would float a dock in the middle of the screen): at the top in the middle, above the window
// beneath, which keeps the keyboard; the open Clipboard panel's search takes typing once clicked,
// and Escape closes the panel and gives the keyboard back.
TEST(WaylandIsland, OnSwayWithGdkBackendX11TheXWaylandIslandIsAtTheTopAndTakesTyping) {
    SwaySession sway({.xwayland = true, .width = kWidth, .height = kHeight, .extra_config = {"default_border none"}});
    if (!sway.ok()) GTEST_SKIP() << sway.why();
    if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
    const auto folders = folders_for_session_user(sway.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    auto beneath = window_beneath(sway, {"--title", "beneath"});
    ASSERT_TRUE(beneath) << "the test window never drew";
    auto env = folders->env;
    env.emplace_back("GDK_BACKEND=x11");
    auto program = sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
    ASSERT_TRUE(program->started());
    Log log(*program);
    EXPECT_TRUE(log.waits_for("the island runs on X11 through XWayland, as GDK_BACKEND=x11 asks")) << log.all();

    VirtualPointer pointer(sway.wayland_display());
    VirtualKeyboard keyboard(sway.wayland_display());
    ASSERT_TRUE(pointer.ok() && keyboard.ok()) << "no virtual pointer or keyboard";
    const Desk desk = sway_desk(sway, pointer, keyboard, folders->dir / "shot.ppm");
    std::optional<Shot> shot;
    ASSERT_TRUE(eventually([&] {
        shot = desk.shot();
        const auto middle = shot ? pill_middle(*shot) : std::nullopt;
        return middle && std::abs(*middle - kPillX) <= 24 && shot->at(100, 900) == kBeneath;
    }, 30s)) << "the pill never showed at the top in the middle\n" << log.all();
    EXPECT_FALSE(has_brimvale_toplevel(sway)) << "sway manages the island";
    EXPECT_FALSE(wait_for_line(*beneath, "focus out", 1s)) << "the island took the keyboard as it showed";

    ASSERT_NO_FATAL_FAILURE(expect_search_takes_typing_and_escape_closes(desk, *beneath, open_on_today(desk)));
    EXPECT_TRUE(alive(program->pid())) << log.all();
}

// GDK_BACKEND=x11 beside KWin's layer shell: the XWayland island at the top in the middle; the
// Clipboard panel's search takes typing and Escape closes the panel. (The program starts slowly
// here: KWin answers each new client only after reading through its executable, about 6 s for a
// sanitizer build's 500 MB, and the program makes several connections.)
TEST(WaylandIsland, OnKWinWithGdkBackendX11TheXWaylandIslandIsAtTheTopAndTakesTyping) {
    KWinSession kwin(kWidth, kHeight);
    if (!kwin.ok()) GTEST_SKIP() << kwin.why();
    const auto folders = folders_for_session_user(kwin.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    auto beneath = window_beneath(kwin, {"--size", "1920x1080"});
    ASSERT_TRUE(beneath) << "the test window never drew";
    std::optional<std::string> x11;
    ASSERT_TRUE(eventually([&] { return (x11 = kwin_x_display(kwin)).has_value(); }, 20s)) << "no XWayland";
    auto env = folders->env;
    env.push_back("DISPLAY=" + *x11);
    env.push_back("GDK_BACKEND=x11");
    env.push_back("BRIMVALE_SESSION_PROBE_MS=20000");
    auto program = kwin.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
    ASSERT_TRUE(program->started());
    Log log(*program);
    FakeInput input(kwin);
    ASSERT_TRUE(input.ok()) << "no fake input";
    EXPECT_TRUE(log.waits_for("the island runs on X11 through XWayland, as GDK_BACKEND=x11 asks", 60s)) << log.all();

    const Desk desk = kwin_desk(kwin, input, folders->dir / "shot.ppm");
    std::optional<Shot> shot;
    ASSERT_TRUE(eventually([&] {
        shot = desk.shot();
        return shot && shot->width == kWidth && shot->at(kPillX, 4) != kBeneath && shot->at(kPillX - 300, 4) == kBeneath &&
               shot->at(100, 900) == kBeneath;
    }, 60s)) << "the pill never showed at the top in the middle\n" << log.all();
    EXPECT_FALSE(wait_for_line(*beneath, "focus out", 1s)) << "the island took the keyboard as it showed";

    ASSERT_NO_FATAL_FAILURE(expect_search_takes_typing_and_escape_closes(desk, *beneath, open_on_today(desk)));
    EXPECT_TRUE(alive(program->pid())) << log.all();
}

// The program's processes below it that are WebKit's.
std::vector<pid_t> webkit_processes(pid_t program) {
    std::vector<pid_t> out;
    for (pid_t p : descendants(program)) {
        std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.starts_with("WebKit")) out.push_back(p);
    }
    return out;
}

// Past the page's start, whatever the user's GDK_BACKEND said: the pill drawn at the top in the
// middle, a click on it opens the panel (a round trip through the page), WebKit's processes run
// on the backend the program chose, and SIGTERM ends it with exit 0 and its store closed.
void expect_runs_and_ends_cleanly(const Desk& desk, ChildProcess& program, Log& log, const fs::path& data,
                                  const std::string& chosen) {
    ASSERT_TRUE(eventually([&] {
        const auto shot = desk.shot();
        const auto middle = shot ? pill_middle(*shot) : std::nullopt;
        return middle && std::abs(*middle - kWidth / 2) <= 24;
    }, 60s)) << "the pill never showed\n" << log.all();
    ASSERT_EQ(open_on_today(desk).size(), 10u) << "the panel never opened\n" << log.all();
    const auto webkit = webkit_processes(program.pid());
    EXPECT_FALSE(webkit.empty()) << "no WebKit process";
    for (pid_t p : webkit) EXPECT_EQ(environment_value(p, "GDK_BACKEND"), chosen) << "WebKit's process " << p;
    EXPECT_TRUE(alive(program.pid())) << log.all();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(20s), 0) << log.all();
    EXPECT_FALSE(any_wal(data)) << "the store was left open";
}

// A GDK_BACKEND that names nothing that can run here is said in the log and left out of the
// program's own toolkit and WebKit's processes: the island shows, and the program goes on.
struct UnrunnableBackend {
    const char* backend;
    bool display;  // DISPLAY names the compositor's XWayland; unset otherwise
    const char* log;
};
constexpr UnrunnableBackend kUnrunnableBackends[] = {
    {"X11", true, "GDK_BACKEND=X11 is not followed (X11: the island runs only on x11 or wayland)"},
    {"broadway", true, "GDK_BACKEND=broadway is not followed"},
    {"x11", false, "GDK_BACKEND=x11 is not followed (x11: there is no X display"},
};

TEST(WaylandIsland, OnSwayAGdkBackendThatCannotRunIsIgnoredAndTheIslandShows) {
    for (const UnrunnableBackend& c : kUnrunnableBackends) {
        SCOPED_TRACE(c.backend);
        // Without XWayland the session's clients have no DISPLAY.
        SwaySession sway({.xwayland = c.display, .width = kWidth, .height = kHeight});
        if (!sway.ok()) GTEST_SKIP() << sway.why();
        if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
        const auto folders = folders_for_session_user(sway.user_dir());
        ASSERT_TRUE(folders) << "no folders for the session's user";
        auto env = folders->env;
        env.push_back(std::string("GDK_BACKEND=") + c.backend);
        auto program = sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
        ASSERT_TRUE(program->started());
        Log log(*program);
        EXPECT_TRUE(log.waits_for(c.log)) << log.all();
        VirtualPointer pointer(sway.wayland_display());
        VirtualKeyboard keyboard(sway.wayland_display());
        ASSERT_TRUE(pointer.ok() && keyboard.ok()) << "no virtual pointer or keyboard";
        expect_runs_and_ends_cleanly(sway_desk(sway, pointer, keyboard, folders->dir / "shot.ppm"), *program, log,
                                     folders->dir / "data", "wayland");
    }
}

// The same under KWin, one session for the three starts (each start costs KWin seconds).
TEST(WaylandIsland, OnKWinAGdkBackendThatCannotRunIsIgnoredAndTheIslandShows) {
    KWinSession kwin(kWidth, kHeight);
    if (!kwin.ok()) GTEST_SKIP() << kwin.why();
    // A window beneath, so that the screen shows the pill against something not dark.
    auto beneath = window_beneath(kwin, {"--size", "1920x1080"});
    ASSERT_TRUE(beneath) << "the test window never drew";
    std::optional<std::string> x11;
    ASSERT_TRUE(eventually([&] { return (x11 = kwin_x_display(kwin)).has_value(); }, 20s)) << "no XWayland";
    FakeInput input(kwin);
    ASSERT_TRUE(input.ok()) << "no fake input";
    int run = 0;
    for (const UnrunnableBackend& c : kUnrunnableBackends) {
        SCOPED_TRACE(c.backend);
        const auto folders = folders_for_session_user(fs::path(kwin.user_dir()) / ("run" + std::to_string(++run)));
        ASSERT_TRUE(folders) << "no folders for the session's user";
        auto env = folders->env;
        env.push_back(std::string("GDK_BACKEND=") + c.backend);
        if (c.display) env.push_back("DISPLAY=" + *x11);
        env.push_back("BRIMVALE_SESSION_PROBE_MS=20000");
        auto program = kwin.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
        ASSERT_TRUE(program->started());
        Log log(*program);
        EXPECT_TRUE(log.waits_for(c.log, 60s)) << log.all();
        expect_runs_and_ends_cleanly(kwin_desk(kwin, input, folders->dir / "shot.ppm"), *program, log,
                                     folders->dir / "data", "wayland");
    }
}

// An app started from the Apps tab, as the page starts it, gets the user's own GDK_BACKEND, one the
// program followed ("wayland,x11": the layer-shell way) as well as one it could not; WebKit's
// processes get the backend the program runs on.
TEST(WaylandIsland, OnSwayAnAppStartedFromTheAppsTabGetsTheUsersGdkBackend) {
    for (const char* users : {"wayland,x11", "X11"}) {
        SCOPED_TRACE(users);
        SwaySession sway({.xwayland = true, .width = kWidth, .height = kHeight, .extra_config = {"default_border none"}});
        if (!sway.ok()) GTEST_SKIP() << sway.why();
        if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
        const auto folders = folders_for_session_user(sway.user_dir());
        ASSERT_TRUE(folders) << "no folders for the session's user";
        const fs::path& dir = folders->dir;
        // The user's own menu entry for a script that writes the GDK_BACKEND it got, first in the
        // list by its name.
        const fs::path script = dir / "probe.sh", got = dir / "backend";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"${GDK_BACKEND-unset}\" > '" << got.string()
                              << ".part' && mv '" << got.string() << ".part' '" << got.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        fs::create_directories(dir / "data" / "applications");
        std::ofstream(dir / "data" / "applications" / "brimvale-probe.desktop")
            << "[Desktop Entry]\nType=Application\nName=0 Probe\nExec=" << script.string() << "\n";
        auto beneath = window_beneath(sway);
        ASSERT_TRUE(beneath) << "the test window never drew";
        auto env = folders->env;
        env.push_back(std::string("GDK_BACKEND=") + users);
        auto program = sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
        ASSERT_TRUE(program->started());
        Log log(*program);
        EXPECT_TRUE(log.waits_for("the island runs on Wayland as a layer-shell overlay")) << log.all();

        VirtualPointer pointer(sway.wayland_display());
        VirtualKeyboard keyboard(sway.wayland_display());
        ASSERT_TRUE(pointer.ok() && keyboard.ok()) << "no virtual pointer or keyboard";
        const Desk desk = sway_desk(sway, pointer, keyboard, dir / "shot.ppm");
        ASSERT_TRUE(eventually([&] {
            const auto shot = desk.shot();
            return shot && shot->at(kPillX, 4) != kBeneath && shot->at(100, 900) == kBeneath;
        }, 30s)) << "the pill never showed\n" << log.all();
        const auto tabs = open_on_today(desk);
        ASSERT_EQ(tabs.size(), 10u) << "the panel never opened on Today";
        // The Apps panel (680 wide, narrower than Today's 820), once it has come to rest.
        desk.click(tabs[4], 20);
        std::optional<Shot> before, shot;
        ASSERT_TRUE(eventually([&] {
            shot = desk.shot();
            const bool apps = shot && shot->at(kPillX - 380, 200) == kBeneath && shot->at(kPillX - 300, 200) != kBeneath;
            const bool settled = apps && before && differing(*before, *shot, kPillX - 340, 0, kPillX + 340, 400) < 30;
            before = std::move(shot);
            return settled;
        }, 20s)) << "the Apps panel never showed\n" << log.all();
        // The first app of the list, in its 36 px letter tile of the colour its name gives
        // (#ff375f, its corners rounded): its middle, where two screenshots in a row agree on it.
        const auto tile_colour = [&](int left, int top) {
            int n = 0;
            for (int y = top; y < top + 36; ++y)
                for (int x = left; x < left + 36; ++x) n += shot->at(x, y) == 0xFF375F;
            return n;
        };
        std::optional<std::pair<int, int>> tile, last;
        ASSERT_TRUE(eventually([&] {
            last = std::exchange(tile, std::nullopt);
            shot = desk.shot();
            for (int y = 40; shot && y < 420 && !tile; ++y)
                for (int x = kPillX - 330; x < kPillX + 300 && !tile; ++x)
                    if (shot->at(x, y) == 0xFF375F && tile_colour(x - 10, y) > 800) tile = std::pair(x + 8, y + 18);
            return tile && tile == last;
        }, 20s)) << "the Apps tab never listed the app\n" << log.all();
        desk.click(tile->first, tile->second);
        EXPECT_TRUE(eventually([&] { return fs::exists(got); }, 20s)) << "the app never started\n" << log.all();
        std::ifstream in(got);
        const std::string backend((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(backend, users);
        const auto webkit = webkit_processes(program->pid());
        EXPECT_FALSE(webkit.empty()) << "no WebKit process";
        for (pid_t p : webkit) EXPECT_EQ(environment_value(p, "GDK_BACKEND"), "wayland") << "WebKit's process " << p;
        EXPECT_TRUE(alive(program->pid())) << log.all();
        program->signal(SIGTERM);
        EXPECT_EQ(program->wait(20s), 0) << log.all();
    }
}

}  // namespace
