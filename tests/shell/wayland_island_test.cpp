// The desktop host in real Wayland sessions. Under headless sway it is a layer surface: not in
// sway's tree, never focused, the pill at the top of the screenshot, a virtual pointer's click on
// the pill opens the panel and one elsewhere reaches the window beneath. Under headless mutter
// (GNOME's compositor, no layer shell) it runs through XWayland: at the top, kept above, not
// focused, and the region chord, which XWayland's root window refuses to be read for, does not end it.
// A closed panel leaves nothing of itself on the screen; the island's own output unplugged, it moves
// to the one that remains; it follows its output's new size and scale, and is gone while the screen
// saver is active. Under KWin (layer shell version 3) the open panel's search takes typing, and
// with XWayland stopped SIGTERM still ends the host in time.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/program_run.h"
#include "support/wayland_session.h"
#include "wayland_desk.h"
#include "x_window_named.h"

// Last: Xlib defines short macro names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using namespace brimvale::wayland_desk;
using brimvale::testing::alive;
using brimvale::testing::contains;
using brimvale::testing::eventually;
using brimvale::testing::folders_for_session_user;
using brimvale::testing::KWinSession;
using brimvale::testing::Log;
using brimvale::testing::MutterSession;
using brimvale::testing::private_folders;
using brimvale::testing::SwaySession;
using brimvale::testing::wait_for_line;
using brimvale::testing::XWindowFound;
using brimvale::testing::find_x_window;
using brimvale::testing::with_log_on_stdout;
namespace fs = std::filesystem;

// Connections left in the queue of an X display's sockets, the abstract one and the file, until
// each is full: the state the tries of a program waiting for a server leave a socket that nobody
// accepts on, reached here at once. Held for as long as this lives.
class FullQueues {
public:
    explicit FullQueues(const std::string& display) {
        const std::string path = "/tmp/.X11-unix/X" + display.substr(1);
        for (const bool abstract : {true, false}) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
            for (int tries = 0; tries < 4096; ++tries) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                if (fd < 0) break;
                if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
                    m_fds.push_back(fd);
                    continue;
                }
                const int error = errno;
                ::close(fd);
                if (error == EAGAIN) ++m_full;
                break;
            }
        }
    }
    ~FullQueues() {
        for (int fd : m_fds) ::close(fd);
    }
    FullQueues(const FullQueues&) = delete;
    FullQueues& operator=(const FullQueues&) = delete;

    // How many of the display's sockets had their queue filled.
    int full() const { return m_full; }

private:
    std::vector<int> m_fds;
    int m_full = 0;
};

// SIGTERM to a running host: how long it took to end, and its status.
std::pair<std::chrono::milliseconds, std::optional<int>> end_with_sigterm(brimvale::testing::ChildProcess& program) {
    const auto sent = std::chrono::steady_clock::now();
    program.signal(SIGTERM);
    const auto status = program.wait(20s);
    return {std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent), status};
}

TEST(WaylandIsland, OnSwayItIsAnOverlayLayerSurfaceThatLetsOtherClicksThrough) {
    // No borders: the tiled window beneath has its client area on the whole screen.
    SwaySession sway({.xwayland = true, .width = kWidth, .height = kHeight, .extra_config = {"default_border none"}});
    if (!sway.ok()) GTEST_SKIP() << sway.why();
    if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
    const auto folders = folders_for_session_user(sway.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    const fs::path& dir = folders->dir;

    // A window beneath that fills the screen (sway tiles it) and holds the focus.
    // It prints its focus before or after its first frame.
    auto beneath = window_beneath(sway, {"--title", "beneath"});
    ASSERT_TRUE(beneath) << "the test window never drew";

    auto program = sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), folders->env);
    ASSERT_TRUE(program->started());
    Log log(*program);

    const fs::path shot_file = dir / "shot.ppm";
    std::optional<Shot> shot;
    // The pill at the top, and beside it and under the panel's place nothing of the island: the
    // window beneath shows there (once sway has drawn it, which may come after its first frame).
    ASSERT_TRUE(eventually([&] {
        shot = screenshot(sway, shot_file);
        return shot && shot->at(kPillX, 4) != kBeneath && shot->at(kPillX - 400, 300) == kBeneath &&
               shot->at(100, 900) == kBeneath;
    })) << "the pill never showed at the top of a screen that shows the window beneath elsewhere";
    EXPECT_TRUE(eventually([&] { return log.has("the island runs on Wayland as a layer-shell overlay"); }, 20s));

    // Not a toplevel sway manages, and the focus stayed where it was.
    EXPECT_FALSE(has_brimvale_toplevel(sway));
    EXPECT_FALSE(wait_for_line(*beneath, "focus out", 1s));

    VirtualPointer pointer(sway.wayland_display());
    ASSERT_TRUE(pointer.ok()) << "no virtual pointer";

    // Outside the hit area the click reaches the window beneath, at that point.
    pointer.click(300, 600);
    auto click = wait_for_line(*beneath, "click", 10s);
    ASSERT_TRUE(click) << "a click beside the island never reached the window beneath";
    // Just beside the pill's row as well.
    pointer.click(kPillX - 300, kPillY);
    click = wait_for_line(*beneath, "click", 10s);
    ASSERT_TRUE(click) << "a click beside the pill never reached the window beneath";

    // The pill opens the panel, which covers what the pill did not; the click is the island's.
    const Desk desk{[&](int x, int y) { pointer.click(x, y); }, {}, [&] { return screenshot(sway, shot_file); }};
    ASSERT_TRUE(click_pill_until(desk, [](const Shot& open) { return open.at(kPillX - 380, 300) != kBeneath; }))
        << "the panel never opened";
    EXPECT_TRUE(alive(program->pid())) << "the program ended";
    EXPECT_FALSE(has_brimvale_toplevel(sway));
}

std::vector<std::string> atoms_of(Display* d, Window w, const char* property) {
    std::vector<std::string> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(d, atoms[i]);
            if (name) out.emplace_back(name), XFree(name);
        }
        XFree(data);
    }
    return out;
}

// Without the desktop's settings schemas GTK knows no font resolution on Wayland: the page is
// still shown at its own size.
TEST(WaylandIsland, OnSwayWithoutTheSettingsSchemasThePillShows) {
    SwaySession sway({.xwayland = false, .width = kWidth, .height = kHeight, .extra_config = {"default_border none"}});
    if (!sway.ok()) GTEST_SKIP() << sway.why();
    if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
    const auto folders = folders_for_session_user(sway.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    auto beneath = window_beneath(sway, {"--title", "beneath"});
    ASSERT_TRUE(beneath) << "the test window never drew";
    auto env = folders->env;
    env.push_back("XDG_DATA_DIRS=" + (folders->dir / "no-data").string());
    auto program = sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
    ASSERT_TRUE(program->started());
    Log log(*program);
    std::optional<Shot> shot;
    EXPECT_TRUE(eventually([&] {
        shot = screenshot(sway, folders->dir / "shot.ppm");
        return shot && shot->at(kPillX, 4) != kBeneath && shot->at(kPillX - 400, 300) == kBeneath;
    })) << "the pill never showed\n" << log.all();
    EXPECT_TRUE(alive(program->pid())) << log.all();
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0);
}

TEST(WaylandIsland, OnMutterItRunsThroughXWaylandAtTheTopAboveAndUnfocused) {
    MutterSession mutter(kWidth, kHeight);
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    const fs::path dir = fs::path(mutter.runtime_dir()).parent_path() / "brimvale";
    fs::create_directories(dir);

    auto beneath = mutter.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size",
                                 "800x600", "--title", "beneath"},
                                {"GDK_BACKEND=wayland"});
    // It prints its focus before or after its first frame.
    ASSERT_TRUE(wait_for_line(*beneath, "ready", 30s)) << "the test window never drew";

    auto program = mutter.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    ASSERT_TRUE(program->started());
    Log log(*program);

    auto scope = mutter.enter();
    Display* x = XOpenDisplay(nullptr);
    ASSERT_TRUE(x) << "cannot open XWayland's display";
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::optional<XWindowFound> island;
    ASSERT_TRUE(eventually([&] { return (island = find_x_window(x, "Brimvale")).has_value(); }))
        << "the island never showed on XWayland";
    EXPECT_TRUE(log.has("the island runs on X11 through XWayland"));
    // At the top, centred, where placement put it.
    EXPECT_TRUE(eventually([&] {
        island = find_x_window(x, "Brimvale");
        return island && island->x == (kWidth - 960) / 2 && island->y == 0;
    }, 20s)) << "the island is at " << (island ? island->x : -1) << "," << (island ? island->y : -1);
    // A dock, kept above by its type: marked above too, it would have mutter open every window it
    // overlaps beneath the focused one.
    EXPECT_TRUE(contains(atoms_of(x, island->window, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_DOCK"));
    const auto state = atoms_of(x, island->window, "_NET_WM_STATE");
    EXPECT_FALSE(contains(state, "_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(contains(state, "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(contains(state, "_NET_WM_STATE_SKIP_PAGER"));
    // The focus stayed on the window that had it.
    EXPECT_FALSE(wait_for_line(*beneath, "focus out", 2s));

    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(alive(program->pid())) << "the program ended";
    XCloseDisplay(x);
}

// Pixels of the island's 960 × 760 area that are not the window beneath, outside a box well around
// the resting pill (210 × 15 at the top centre): what a frame before left on the screen.
int left_behind(const Shot& shot) {
    int count = 0;
    for (int y = 0; y < 760; ++y)
        for (int x = kPillX - 480; x < kPillX + 480; ++x) {
            const bool near_pill = std::abs(x - kPillX) < 105 + 40 && y < 15 + 40;
            if (!near_pill && shot.at(x, y) != kBeneath) ++count;
        }
    return count;
}

// A layer surface shows nothing of earlier frames where the page turned clear: the panel shrinks
// from Settings to Power and closes, and nothing of them stays. (Painted in software, the web view
// lays each frame over the one before, and the closed panel's box stayed on the screen.)
TEST(WaylandIsland, OnSwayAClosedPanelLeavesNothingOfItselfOnTheScreen) {
    SwaySession sway({.xwayland = false, .width = kWidth, .height = kHeight, .extra_config = {"default_border none"}});
    if (!sway.ok()) GTEST_SKIP() << sway.why();
    if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
    const auto folders = folders_for_session_user(sway.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    const fs::path& dir = folders->dir;
    auto beneath = window_beneath(sway);
    ASSERT_TRUE(beneath) << "the test window never drew";
    auto program = sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), folders->env);
    ASSERT_TRUE(program->started());
    Log log(*program);
    VirtualPointer pointer(sway.wayland_display());
    ASSERT_TRUE(pointer.ok()) << "no virtual pointer";

    const fs::path shot_file = dir / "shot.ppm";
    std::optional<Shot> shot;
    ASSERT_TRUE(eventually([&] {
        shot = screenshot(sway, shot_file);
        return shot && shot->at(kPillX, 4) != kBeneath && shot->at(100, 900) == kBeneath;
    }, 30s)) << "the pill never showed";
    // Open, then a larger tab and a smaller one, so that outlines of several sizes were drawn. The
    // panel moves to each new size over a few frames: a press is aimed from tab places that two
    // screenshots in a row agree on, and made again until the panel it means shows.
    auto tabs_at_rest = [&](int panel_left, int panel_right) {
        std::vector<int> last;
        for (int i = 0; i < 50; ++i) {
            shot = screenshot(sway, shot_file);
            if (!shot) continue;
            auto now = tab_centres(*shot, panel_left, panel_right);
            if (now.size() == 10 && now == last) return now;
            last = std::move(now);
        }
        return std::vector<int>{};
    };
    std::vector<int> tabs;
    const Desk desk{[&](int x, int y) { pointer.click(x, y); }, {}, [&] { return screenshot(sway, shot_file); }};
    ASSERT_TRUE(click_pill_until(desk, [&](const Shot&) { return !(tabs = tabs_at_rest(kTodayLeft, kTodayRight)).empty(); }))
        << "the panel never opened on Today";
    ASSERT_TRUE(eventually([&] {
        pointer.click(tabs[9], 20);  // Settings: 780 × 480
        return eventually([&] {
            shot = screenshot(sway, shot_file);
            return shot && shot->at(kPillX, 470) != kBeneath && !(tabs = tabs_at_rest(kPillX - 390, kPillX + 390)).empty();
        }, 3s);
    }, 30s)) << "the Settings panel never showed";
    ASSERT_TRUE(eventually([&] {
        pointer.click(tabs[7], 20);  // Power: 680 × 190
        return eventually([&] {
            shot = screenshot(sway, shot_file);
            return shot && shot->at(kPillX, 470) == kBeneath && shot->at(kPillX, 150) != kBeneath;
        }, 3s);
    }, 30s)) << "the Power panel never showed";

    // Closed by its collapse button (a 28 px circle 16 px from the panel's right, 6 px from its
    // top); then the pointer goes away, so the pill rests. Once the panel has closed, the same
    // point lies outside the pill and reaches the window beneath. Its labels go first, then its
    // box shrinks to the pill.
    ASSERT_TRUE(eventually([&] {
        pointer.click(kPillX + 680 / 2 - 16 - 14, 6 + 14);
        pointer.move(200, 900);
        return eventually([&] {
            shot = screenshot(sway, shot_file);
            // No tab label left on either side of the pill.
            return shot && tab_centres(*shot, kPillX - 390, kPillX - 100).empty() &&
                   tab_centres(*shot, kPillX + 100, kPillX + 390).empty();
        }, 3s);
    }, 15s)) << "the panel never closed";
    // A busy machine draws the shrinking box over seconds, one frame staying on the screen for a
    // second or more (two screenshots in a row alike): what is judged is the page's last frame.
    // Within seconds nothing of the panel is left, and nothing of it comes back.
    int left = -1;
    EXPECT_TRUE(eventually([&] {
        shot = screenshot(sway, shot_file);
        return shot && (left = left_behind(*shot)) <= 20;
    }, 20s)) << "paint of the open panel stays on the screen: " << left << " pixels";
    std::optional<Shot> previous;
    ASSERT_TRUE(eventually([&] {
        previous = std::move(shot);
        shot = screenshot(sway, shot_file);
        return shot && previous && shot->rgb == previous->rgb;
    }, 10s)) << "the screen never came to rest";
    EXPECT_LE(left_behind(*shot), 20) << "paint of the open panel came back on the screen";
    EXPECT_TRUE(alive(program->pid())) << "the program ended; its log:\n" << log.all();
}

TEST(WaylandIsland, OnSwayItMovesToTheOutputThatRemainsWhenItsOwnGoesAway) {
    SwaySession outer({.xwayland = false, .width = 3000, .height = 1000, .extra_config = {"default_border none"}});
    if (!outer.ok()) GTEST_SKIP() << outer.why();
    if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
    // Two outputs, WL-1 left of WL-2, each a window of the outer sway tiled beside the other.
    SwaySession sway({.xwayland = false, .extra_config = {"default_border none"}, .nested_in = outer.wayland_display(),
                      .outputs = 2});
    ASSERT_TRUE(sway.ok()) << sway.why();
    const auto folders = folders_for_session_user(sway.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    const fs::path& dir = folders->dir;
    auto program = sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), folders->env);
    ASSERT_TRUE(program->started());
    Log log(*program);

    // The pill: a dark run about its width along the output's top row, sway's grey below it. (The
    // remaining output's window grows when the other closes, so the pill need not be at its middle.)
    const auto pill_at_top = [](const Shot& shot) {
        const auto dark = [](std::uint32_t p) { return (p >> 16 & 0xFF) < 0x20 && (p >> 8 & 0xFF) < 0x20 && (p & 0xFF) < 0x20; };
        int run = 0, longest = 0;
        for (int x = 0; x < shot.width; ++x) {
            // Above the pill's eyes.
            run = dark(shot.at(x, 1)) && !dark(shot.at(x, 300)) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest >= 150 && longest <= 400;
    };
    const fs::path shot_file = dir / "shot.ppm";
    std::optional<Shot> shot;
    ASSERT_TRUE(eventually([&] { return (shot = screenshot(sway, shot_file, "WL-1")) && pill_at_top(*shot); }, 30s))
        << "the pill never showed at the top of the first output";

    ASSERT_TRUE(outer.swaymsg({"[title=\"wlroots - WL-1\"]", "kill"})) << "the first output's window was not closed";
    EXPECT_TRUE(eventually([&] { return (shot = screenshot(sway, shot_file, "WL-2")) && pill_at_top(*shot); }, 15s))
        << "the pill never showed at the top of the output that remains";
    // It goes on: nothing ends it in the seconds after.
    EXPECT_FALSE(program->wait(6s)) << "the program ended";
    shot = screenshot(sway, shot_file, "WL-2");
    EXPECT_TRUE(shot && pill_at_top(*shot)) << "the pill left the output that remains";
}

// The output's mode, then its scale, changed under the island: each time the pill is at the top in
// the middle of the output as it is now, not where the first placement put it.
// The layer surface, and the XWayland island (GDK_BACKEND=x11) alike.
TEST(WaylandIsland, OnSwayItFollowsItsOutputsNewSizeAndScale) {
    for (const bool xwayland : {false, true}) {
        SCOPED_TRACE(xwayland ? "XWayland" : "layer shell");
        SwaySession sway({.xwayland = xwayland, .width = kWidth, .height = kHeight});
        if (!sway.ok()) GTEST_SKIP() << sway.why();
        if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
        const auto folders = folders_for_session_user(sway.user_dir());
        ASSERT_TRUE(folders) << "no folders for the session's user";
        auto env = folders->env;
        if (xwayland) env.emplace_back("GDK_BACKEND=x11");
        auto program = sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
        ASSERT_TRUE(program->started());
        Log log(*program);

        const fs::path shot_file = folders->dir / "shot.ppm";
        std::optional<Shot> shot;
        const auto centred_on = [&](int width) {
            return eventually([&] {
                shot = screenshot(sway, shot_file);
                if (!shot || shot->width != width) return false;
                const auto middle = pill_middle(*shot);
                return middle && std::abs(*middle - width / 2) <= 24;
            }, 30s);
        };
        ASSERT_TRUE(centred_on(kWidth)) << "the pill never showed at the top in the middle";
        ASSERT_TRUE(sway.swaymsg({"output", "HEADLESS-1", "resolution", "1280x720"}));
        EXPECT_TRUE(centred_on(1280)) << "the pill did not follow the output's new size: "
                                      << (shot ? pill_middle(*shot).value_or(-1) : -2);
        ASSERT_TRUE(sway.swaymsg({"output", "HEADLESS-1", "scale", "2"}));
        // Sway's screenshot of a scale-2 output is in its pixels: still 1280 wide.
        EXPECT_TRUE(centred_on(1280)) << "the pill did not follow the output's new scale: "
                                      << (shot ? pill_middle(*shot).value_or(-1) : -2);
        EXPECT_TRUE(alive(program->pid())) << log.all();
    }
}

// A DISPLAY whose socket takes connections and never answers (a compositor that starts XWayland on
// demand and has not) holds up no part of the start on a data-control session: the island shows,
// and the log says the X11 clipboard is unavailable. Nor the quit: SIGTERM ends the program within
// its bound with the store closed, also once the tries have filled the socket's queue, where a
// connection waits for a place for ever.
TEST(WaylandIsland, OnSwayADisplayThatNeverAnswersHoldsUpNeitherTheIslandNorTheClipboardNorTheQuit) {
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "its queue full" : "room in its queue");
        SwaySession sway({.xwayland = false, .width = kWidth, .height = kHeight});
        if (!sway.ok()) GTEST_SKIP() << sway.why();
        if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
        // An abstract socket nobody accepts on, which X clients try first.
        struct Socket {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ~Socket() { ::close(fd); }
        } silent;
        std::string number;
        for (int n = 20000 + ::getpid() % 9000; number.empty() && n < 30000; n += 97) {
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, path.data(), path.size());
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (::access(path.c_str(), F_OK) != 0 && ::bind(silent.fd, reinterpret_cast<const sockaddr*>(&address), length) == 0)
                number = std::to_string(n);
        }
        ASSERT_FALSE(number.empty()) << "no free display number";
        ASSERT_EQ(::listen(silent.fd, 16), 0);
        std::optional<FullQueues> queues;
        if (full) {
            queues.emplace(":" + number);
            ASSERT_EQ(queues->full(), 1) << "the socket's queue never filled";
        }
        auto folders = folders_for_session_user(sway.user_dir());
        ASSERT_TRUE(folders) << "no folders for the session's user";
        const brimvale::testing::DataInMemory data(*folders);
        ASSERT_TRUE(data.ok()) << "no data folder in memory";
        auto env = folders->env;
        env.push_back("DISPLAY=:" + number);
        auto program = sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
        ASSERT_TRUE(program->started());
        Log log(*program);
        const fs::path shot_file = folders->dir / "shot.ppm";
        EXPECT_TRUE(eventually([&] {
            const auto shot = screenshot(sway, shot_file);
            const auto middle = shot ? pill_middle(*shot) : std::nullopt;
            return middle && std::abs(*middle - kWidth / 2) <= 24;
        }, 30s)) << "the pill never showed";
        EXPECT_TRUE(log.waits_for("the X11 clipboard is unavailable", 20s)) << log.all();
        EXPECT_TRUE(eventually([&] { return brimvale::testing::any_wal(data.dir()); })) << "the store never opened";
        EXPECT_TRUE(alive(program->pid())) << log.all();
        // A quit held by the display waits for ever; one that comes while the start still runs (its
        // key watchers waiting on the display) ends the start after the step under way. It takes a
        // fraction of a second, every core busy or not. The store is in memory: its close waits for
        // the disk, which other programs' writes can keep busy for seconds.
        const auto [took, status] = end_with_sigterm(*program);
        EXPECT_EQ(status, 0) << log.all();
        EXPECT_LT(took, 10s) << "the program ended " << took.count() << " ms after SIGTERM\n" << log.all();
        EXPECT_FALSE(brimvale::testing::any_wal(data.dir())) << "the store was left open";
    }
}

// While GNOME's screen saver (mocked on the session's own bus) is active the layer surface is
// unmapped; once it is not, the pill is back where it was and the window beneath keeps the focus.
TEST(WaylandIsland, OnSwayTheIslandIsGoneWhileTheScreenSaverIsActive) {
    SwaySession sway({.xwayland = false, .width = kWidth, .height = kHeight, .extra_config = {"default_border none"},
                      .session_bus = true});
    if (!sway.ok()) GTEST_SKIP() << sway.why();
    if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
    const auto folders = folders_for_session_user(sway.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    const fs::path& dir = folders->dir;
    auto saver = sway.spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", "gnome_screensaver"});
    const auto set_saver = [&](bool active) {
        auto call = sway.spawn({"/usr/bin/gdbus", "call", "--session", "--dest", "org.gnome.ScreenSaver", "--object-path",
                                "/org/gnome/ScreenSaver", "--method", "org.gnome.ScreenSaver.SetActive",
                                active ? "true" : "false"});
        return call->started() && call->wait(20s) == 0;
    };
    ASSERT_TRUE(eventually([&] { return set_saver(false); }, 30s)) << "the screen saver mock never answered";
    auto beneath = window_beneath(sway);
    ASSERT_TRUE(beneath) << "the test window never drew";
    auto program = sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), folders->env);
    ASSERT_TRUE(program->started());
    Log log(*program);

    // Where the pill's dark top row starts and ends.
    const auto pill_row = [](const Shot& shot) {
        int first = -1, last = -1;
        for (int x = 0; x < shot.width; ++x)
            if (shot.at(x, 1) != kBeneath) {
                if (first < 0) first = x;
                last = x;
            }
        return std::pair(first, last);
    };
    const fs::path shot_file = dir / "shot.ppm";
    std::optional<Shot> shot;
    ASSERT_TRUE(eventually([&] {
        shot = screenshot(sway, shot_file);
        return shot && shot->at(kPillX, 4) != kBeneath && shot->at(100, 900) == kBeneath;
    }, 30s)) << "the pill never showed";
    // Once it has come to rest: two screenshots in a row agree.
    std::pair<int, int> before{-1, -1};
    ASSERT_TRUE(eventually([&] {
        const auto was = before;
        shot = screenshot(sway, shot_file);
        if (shot) before = pill_row(*shot);
        return shot && before.first >= 0 && before == was;
    }, 30s));

    ASSERT_TRUE(set_saver(true));
    EXPECT_TRUE(eventually([&] { return (shot = screenshot(sway, shot_file)) && pill_row(*shot).first < 0; }, 20s))
        << "the island stayed on the screen";
    ASSERT_TRUE(set_saver(false));
    EXPECT_TRUE(eventually([&] { return (shot = screenshot(sway, shot_file)) && pill_row(*shot) == before; }, 20s))
        << "the pill did not come back where it was";
    EXPECT_FALSE(wait_for_line(*beneath, "focus out", 1s));
}

TEST(WaylandIsland, OnKWinTheOpenPanelsSearchTakesTypingAndEscapeGivesTheKeyboardBack) {
    KWinSession kwin(kWidth, kHeight);
    if (!kwin.ok()) GTEST_SKIP() << kwin.why();
    const auto folders = folders_for_session_user(kwin.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    const fs::path& dir = folders->dir;
    auto beneath = window_beneath(kwin, {"--size", "1920x1080"});
    ASSERT_TRUE(beneath) << "the test window never drew";
    // KWin reads through a new client's executable before it answers: seconds for this build's.
    auto env = folders->env;
    env.push_back("BRIMVALE_SESSION_PROBE_MS=20000");
    auto program = kwin.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
    ASSERT_TRUE(program->started());
    Log log(*program);
    FakeInput input(kwin);
    ASSERT_TRUE(input.ok()) << "no fake input";

    const fs::path shot_file = dir / "shot.ppm";
    std::optional<Shot> shot;
    ASSERT_TRUE(eventually([&] {
        shot = screenshot(kwin, shot_file);
        return shot && shot->width == kWidth && shot->at(kPillX, 4) != kBeneath && shot->at(100, 900) == kBeneath;
    }, 60s)) << "the pill never showed at the top of a screen that shows the window beneath elsewhere\n"
             << log.all();
    EXPECT_TRUE(log.has("the island runs on Wayland as a layer-shell overlay"));

    std::vector<int> tabs;
    ASSERT_TRUE(click_pill_until(kwin_desk(kwin, input, shot_file), [&](const Shot& open) {
        return (tabs = tab_centres(open, kTodayLeft, kTodayRight)).size() == 10;
    })) << "the panel never opened on Today";
    // KWin moves the keyboard to the island with the click that opens it. Closed with Escape before
    // any field is used, the island gives it back to the window beneath, three times over.
    for (int run = 0; run < 3; ++run) {
        ASSERT_TRUE(wait_for_line(*beneath, "focus out", 10s)) << "the opening click left the keyboard beneath";
        input.key(KEY_ESC);
        ASSERT_TRUE(wait_for_line(*beneath, "focus in", 10s)) << "the keyboard stayed on the closed island, " << run;
        // Closed on the screen too before the one click that opens it again (a second click
        // would close it).
        ASSERT_TRUE(eventually([&] {
            shot = screenshot(kwin, shot_file);
            return shot && shot->at(kPillX - 380, 300) == kBeneath;
        }, 30s)) << "the panel never closed";
        input.click(kPillX, kPillY);
        ASSERT_TRUE(eventually([&] {
            shot = screenshot(kwin, shot_file);
            return shot && (tabs = tab_centres(*shot, kTodayLeft, kTodayRight)).size() == 10;
        }, 30s)) << "the panel never opened again on Today";
    }
    // The Clipboard tab, 860 wide, whose search takes the focus as it shows.
    input.click(tabs[3], 20);
    ASSERT_TRUE(eventually([&] {
        shot = screenshot(kwin, shot_file);
        return shot && shot->at(kPillX - 420, 200) != kBeneath;
    }, 30s)) << "the Clipboard panel never showed";
    // The keyboard is the island's now: the window beneath loses it.
    ASSERT_TRUE(wait_for_line(*beneath, "focus out", 10s)) << "the island never took the keyboard";

    // The head of the panel, with its search field, once it has stopped moving (a caret blinks).
    const auto head_changes = [](const Shot& a, const Shot& b) { return differing(a, b, kPillX - 430, 30, kPillX + 430, 110); };
    std::optional<Shot> before = screenshot(kwin, shot_file);
    ASSERT_TRUE(eventually([&] {
        auto next = screenshot(kwin, shot_file);
        const bool settled = before && next && head_changes(*before, *next) < 30;
        before = next;
        return settled;
    }, 10s)) << "the panel never settled";
    for (int i = 0; i < 8; ++i) input.key(KEY_W);
    // Eight wide letters in the search field, the list below filtered by them.
    EXPECT_TRUE(eventually([&] {
        shot = screenshot(kwin, shot_file);
        return shot && head_changes(*before, *shot) > 150;
    }, 30s)) << "the typing never showed in the search field";

    // Escape closes the panel: the keyboard goes back to the window beneath, and nothing of the
    // panel stays on the screen. The keyboard goes back as the closing starts, so the screen may
    // still rest on the whole open panel then (a busy machine draws its first closing frame
    // seconds later): what is judged is the page's last frame, awaited for seconds.
    input.key(KEY_ESC);
    EXPECT_TRUE(wait_for_line(*beneath, "focus in", 10s)) << "the keyboard never came back to the window beneath";
    int left = -1;
    EXPECT_TRUE(eventually([&] {
        shot = screenshot(kwin, shot_file);
        return shot && (left = left_behind(*shot)) <= 20;
    }, 20s)) << "paint of the open panel stays on the screen: " << left << " pixels";
    std::optional<Shot> previous;
    ASSERT_TRUE(eventually([&] {
        previous = std::move(shot);
        shot = screenshot(kwin, shot_file);
        return shot && previous && shot->rgb == previous->rgb && shot->at(kPillX, 4) != kBeneath;
    }, 10s)) << "the screen never came to rest";
    EXPECT_LE(left_behind(*shot), 20) << "paint of the open panel came back on the screen";
    // The island's surface, mapped anew, still lets every click beside the pill through.
    input.click(kPillX - 400, 300);
    EXPECT_TRUE(wait_for_line(*beneath, "click", 10s)) << "a click beside the pill never reached the window beneath";

    EXPECT_TRUE(alive(program->pid())) << "the program ended";
}


// KWin told to start XWayland no more once it ends, as it does after its crashes: its X11 socket
// still takes connections that nobody answers, and the facilities' tries fill its queue (here the
// test's own fill it at once), after which a connection waits for a place for ever. The host
// outlives XWayland, and SIGTERM then ends it within the quit's own bound, exit 0, the store
// closed and checkpointed.
TEST(WaylandIsland, OnKWinWithXWaylandStoppedSigtermEndsWithinTheQuitsBound) {
    KWinSession kwin(kWidth, kHeight, "[Xwayland]\nXwaylandCrashPolicy=Stop\n");
    if (!kwin.ok()) GTEST_SKIP() << kwin.why();
    auto folders = folders_for_session_user(kwin.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    const brimvale::testing::DataInMemory data(*folders);
    ASSERT_TRUE(data.ok()) << "no data folder in memory";
    auto beneath = window_beneath(kwin, {"--size", "1920x1080"});
    ASSERT_TRUE(beneath) << "the test window never drew";
    const auto x = kwin.x11_env(20s);
    ASSERT_TRUE(x) << "KWin's XWayland never ran";
    std::string display;
    for (const auto& v : *x)
        if (v.starts_with("DISPLAY=")) display = v.substr(8);
    auto env = folders->env;
    env.insert(env.end(), x->begin(), x->end());
    // KWin reads through a new client's executable before it answers: seconds for this build's.
    env.push_back("BRIMVALE_SESSION_PROBE_MS=20000");
    auto program = kwin.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
    ASSERT_TRUE(program->started());
    Log log(*program);
    // Set up: the island shown (among the last steps of the start) and the store open.
    const fs::path shot_file = folders->dir / "shot.ppm";
    ASSERT_TRUE(eventually([&] {
        const auto shot = screenshot(kwin, shot_file);
        return shot && shot->width == kWidth && shot->at(kPillX, 4) != kBeneath;
    }, 60s)) << "the pill never showed\n" << log.all();
    ASSERT_TRUE(eventually([&] { return brimvale::testing::any_wal(data.dir()); })) << "the store never opened";

    std::optional<pid_t> xwayland;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string line = brimvale::testing::read_proc_file(entry.path() / "cmdline").value_or("");
        if (line.substr(0, line.find('\0')).ends_with("Xwayland") &&
            line.find(std::string(1, '\0') + display + '\0') != std::string::npos)
            xwayland = std::atoi(entry.path().filename().c_str());
    }
    ASSERT_TRUE(xwayland) << "no Xwayland for " << display;
    ASSERT_EQ(::kill(*xwayland, SIGKILL), 0);
    ASSERT_TRUE(log.waits_for("the X11 clipboard lost its display", 20s)) << log.all();
    FullQueues queues(display);
    ASSERT_GE(queues.full(), 1) << "KWin's X11 socket took every connection";
    // The clipboard's watch tries the display again after its pause, and finds no server.
    ASSERT_TRUE(log.waits_for("the X11 clipboard is unavailable", 20s)) << log.all();
    EXPECT_TRUE(alive(program->pid())) << log.all();

    // Held by the display, the quit would wait for ever; the bound is the one beside sway's silent
    // display.
    const auto [took, status] = end_with_sigterm(*program);
    EXPECT_EQ(status, 0) << log.all();
    EXPECT_LT(took, 10s) << "the program ended " << took.count() << " ms after SIGTERM\n" << log.all();
    EXPECT_FALSE(brimvale::testing::any_wal(data.dir())) << "the store was left open";
}

}  // namespace
