// The desktop host in real Wayland sessions. Under headless sway it is a layer surface: not in
// sway's tree, never focused, the pill at the top of the screenshot, a virtual pointer's click on
// the pill opens the panel and one elsewhere reaches the window beneath. Under headless mutter
// (GNOME's compositor, no layer shell) it runs through XWayland: at the top, kept above, not
// focused, and the region chord, which XWayland's root window refuses to be read for, does not end it.
// A closed panel leaves nothing of itself on the screen; the island's own output unplugged, it moves
// to the one that remains; it follows its output's new size and scale, and is gone while the screen
// saver is active. Under KWin (layer shell version 3) the open panel's search takes typing. Under
// sway and KWin a click on another window, Wayland or X11, closes the panel on every tab and the
// keys go to that window.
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

// The X11 window of that name on the display, and its frame's top-left.
struct XWindowFound {
    Window window = 0;
    int x = 0, y = 0;
};

std::optional<XWindowFound> find_x_window(Display* d, const std::string& title) {
    Window root = DefaultRootWindow(d), r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    std::optional<XWindowFound> found;
    std::function<void(Window)> visit = [&](Window w) {
        char* name = nullptr;
        if (XFetchName(d, w, &name) && name) {
            XWindowAttributes a;
            if (title == name && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && a.width > 100) {
                XWindowFound f{w, 0, 0};
                Window child;
                XTranslateCoordinates(d, w, root, 0, 0, &f.x, &f.y, &child);
                found = f;
            }
            XFree(name);
        }
        Window r2, p2, *inner = nullptr;
        unsigned m = 0;
        if (!found && XQueryTree(d, w, &r2, &p2, &inner, &m)) {
            for (unsigned i = 0; i < m && !found; ++i) visit(inner[i]);
            if (inner) XFree(inner);
        }
    };
    if (XQueryTree(d, root, &r, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) visit(children[i]);
        if (children) XFree(children);
    }
    return found;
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

}  // namespace

namespace {

// A window with an entry of the session's own, on Wayland or through XWayland, once it has drawn.
template <class Session>
std::unique_ptr<brimvale::testing::ChildProcess> entry_window(const Session& session, const char* backend,
                                                              const char* title, const char* size = "400x300") {
    auto window = session.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--title", title,
                                 "--size", size},
                                {std::string("GDK_BACKEND=") + backend});
    if (!wait_for_line(*window, "ready", 30s)) return nullptr;
    return window;
}

// The program on sway's layer surface, with the virtual pointer and keyboard made once it is up,
// and the desk they make.
class SwayIsland {
public:
    SwayIsland(const SwaySession& sway, const brimvale::testing::UserFolders& folders)
        : m_sway(sway), m_shot(folders.dir / "shot.ppm"),
          program(sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), folders.env)), log(*program) {}
    // Empty once the island is up and the devices are made; else what went wrong.
    std::string up() {
        if (!program->started()) return "the program never started";
        if (!log.waits_for("the island runs on Wayland as a layer-shell overlay")) return log.all();
        pointer.emplace(m_sway.wayland_display());
        keyboard.emplace(m_sway.wayland_display());
        if (!pointer->ok() || !keyboard->ok()) return "no virtual pointer or keyboard";
        desk = sway_desk(m_sway, *pointer, *keyboard, m_shot);
        return {};
    }

private:
    const SwaySession& m_sway;
    fs::path m_shot;

public:
    std::unique_ptr<brimvale::testing::ChildProcess> program;
    Log log;
    std::optional<VirtualPointer> pointer;
    std::optional<VirtualKeyboard> keyboard;
    Desk desk;
};

// The entry of a test window: near white, focused or not.
bool light(std::uint32_t rgb) {
    return ((rgb >> 16) & 0xFF) >= 0xF0 && ((rgb >> 8) & 0xFF) >= 0xF0 && (rgb & 0xFF) >= 0xF0;
}

// Where to click each window, and the window.
struct Target {
    const char* name;
    int x, y;
    brimvale::testing::ChildProcess* window;
    // Its focus out is its Wayland keyboard's leave. Through XWayland it is the X focus, which
    // sway's X window manager keeps on its own time and at times out of step.
    bool wayland;
};

// A window's lines read on to the first that starts with `prefix`, its focus noted on the way:
// sway moves the keyboard through the windows as a click lands, and tells each window so.
bool line_noting_focus(brimvale::testing::ChildProcess& window, const std::string& prefix,
                       std::chrono::milliseconds limit, bool& focused) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto line = left > 0ms ? window.read_line(left) : std::nullopt;
        if (!line) return false;
        if (*line == "focus in" || *line == "focus out") focused = *line == "focus in";
        if (line->starts_with(prefix)) return true;
    }
}

// The window holds the keyboard once the last of its focus lines so far says so.
bool ends_focused(brimvale::testing::ChildProcess& window, bool& focused) {
    while (line_noting_focus(window, "focus ", 50ms, focused)) {
    }
    return focused || line_noting_focus(window, "focus in", 10s, focused);
}

// On each tab in turn (or each of `only`) the panel is opened and a window beside it clicked: the
// panel closes and the keys typed next reach that window, never the panel's fields.
void leave_the_panel_on_every_tab(const Desk& desk, const std::vector<Target>& targets,
                                  const std::function<std::string()>& log, const std::vector<std::size_t>& only = {}) {
    // A point the open panel covers on every tab.
    constexpr int kProbeX = kPillX - 300, kProbeY = 150;
    // There the entry of the window beneath shows while the panel is closed (light).
    std::optional<Shot> shot;
    const auto is_open = [&] { return (shot = desk.shot()) && !light(shot->at(kProbeX, kProbeY)); };
    const auto covers_probe = [&](const Shot& open) {
        if (light(open.at(kProbeX, kProbeY))) return false;
        shot = open;
        return true;
    };
    // The pill first, so that no click meant for it reaches a window.
    ASSERT_TRUE(eventually([&] { return (shot = desk.shot()) && pill_shows(*shot); }, 60s)) << "the pill never showed";
    const auto tabs = open_on_today(desk);
    ASSERT_EQ(tabs.size(), 10u) << "the panel never opened on Today";
    const auto open = [&] { return click_pill_until(desk, covers_probe); };
    std::size_t shown = 1;  // Today
    // The Wayland window the keys were typed into last: the opening panel takes the keyboard from it.
    brimvale::testing::ChildProcess* typed_into = nullptr;
    for (std::size_t tab = 0; tab < tabs.size(); ++tab) {
        if (!only.empty() && std::ranges::find(only, tab) == only.end()) continue;
        for (const Target& target : targets) {
            SCOPED_TRACE("tab " + std::to_string(tab) + ", " + target.name);
            ASSERT_TRUE(open()) << "the panel never opened";
            // The user leaves a panel that holds the keyboard.
            bool focused = true;
            if (typed_into) {
                ASSERT_TRUE(line_noting_focus(*typed_into, "focus out", 10s, focused))
                    << "the open panel never took the keyboard\n" << log();
            }
            desk.click(tabs[tab], 20);
            // The tab's own page, once it shows.
            if (tab != shown) {
                const auto before = shot;
                ASSERT_TRUE(eventually([&] {
                    return is_open() && differing(*before, *shot, kPillX - 400, 60, kPillX + 400, 400) > 500;
                }, 30s)) << "the tab never showed\n" << log();
                shown = tab;
            }
            focused = false;
            desk.click(target.x, target.y);
            ASSERT_TRUE(line_noting_focus(*target.window, "click", 10s, focused)) << "the click never reached the window";
            // A busy machine draws the close seconds after the page made it.
            ASSERT_TRUE(eventually([&] { return (shot = desk.shot()) && light(shot->at(kProbeX, kProbeY)); }, 30s))
                << "the panel stayed open\n" << log();
            // Sway hands the keyboard on once the panel let it go: typed before, a key reaches no window.
            ASSERT_TRUE(ends_focused(*target.window, focused)) << "the window clicked never got the keyboard\n" << log();
            desk.key(KEY_W);
            EXPECT_TRUE(line_noting_focus(*target.window, "text ", 10s, focused)) << "the typing never reached the window";
            typed_into = target.wayland ? target.window : nullptr;
        }
    }
}

}  // namespace

TEST(WaylandIsland, OnSwayAClickOnAnotherWindowClosesThePanelOnEveryTabAndTheKeysGoThere) {
    SwaySession sway({.xwayland = true, .width = kWidth, .height = kHeight, .extra_config = {"default_border none"}});
    if (!sway.ok()) GTEST_SKIP() << sway.why();
    if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
    const auto folders = folders_for_session_user(sway.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    // Tiled side by side: the Wayland one on the left, the X11 one on the right.
    auto wayland = entry_window(sway, "wayland", "left");
    ASSERT_TRUE(wayland) << "the Wayland window never drew";
    auto x11 = entry_window(sway, "x11", "right");
    ASSERT_TRUE(x11) << "the X11 window never drew";
    SwayIsland island(sway, *folders);
    ASSERT_EQ(island.up(), "");
    auto& program = island.program;
    auto& log = island.log;
    auto& desk = island.desk;
    leave_the_panel_on_every_tab(desk, {{"a Wayland window", 200, 800, wayland.get(), true},
                                        {"an X11 window", kWidth - 200, 800, x11.get(), false}},
                                 [&] { return log.all(); });
    EXPECT_TRUE(alive(program->pid())) << "the program ended";
}

// The click on the pill opens the panel, and another window clicked at once after, before the
// opening panel has the keyboard, takes it: sway hands that window the keyboard, and the panel
// neither takes it back nor stays open. A panel opened after that holds the keyboard again.
TEST(WaylandIsland, OnSwayAWindowClickedAtOnceAfterThePillKeepsTheKeysAndThePanelCloses) {
    SwaySession sway({.xwayland = false, .width = kWidth, .height = kHeight, .extra_config = {"default_border none"}});
    if (!sway.ok()) GTEST_SKIP() << sway.why();
    if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
    const auto folders = folders_for_session_user(sway.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    auto left = entry_window(sway, "wayland", "left");
    ASSERT_TRUE(left) << "the left window never drew";
    auto right = entry_window(sway, "wayland", "right");
    ASSERT_TRUE(right) << "the right window never drew";
    SwayIsland island(sway, *folders);
    ASSERT_EQ(island.up(), "");
    auto& program = island.program;
    auto& log = island.log;
    auto& pointer = *island.pointer;
    auto& desk = island.desk;
    // The page answers the pill: opened and left once, as a user would.
    const Target to_left{"the left window", 200, 800, left.get(), true};
    leave_the_panel_on_every_tab(desk, {to_left}, [&] { return log.all(); }, {1});
    if (HasFatalFailure()) return;

    // The right window has the keyboard: the left one clicked takes it from another window.
    bool focused = false;
    ASSERT_TRUE(sway.swaymsg({"[title=\"right\"]", "focus"})) << "sway would not focus the right window";
    ASSERT_TRUE(ends_focused(*right, focused)) << "the right window never got the keyboard";
    pointer.click_then(kPillX, kPillY, to_left.x, to_left.y);
    focused = false;
    ASSERT_TRUE(line_noting_focus(*left, "click", 10s, focused)) << "the click never reached the left window";
    ASSERT_TRUE(ends_focused(*left, focused)) << "the left window never kept the keyboard\n" << log.all();
    desk.key(KEY_W);
    EXPECT_TRUE(line_noting_focus(*left, "text ", 10s, focused)) << "the typing never reached the left window\n"
                                                                   << log.all();
    // The panel the pill opened closes. A busy machine may draw its opening and its close seconds
    // after the page made them, and two screenshots alike are no sign of rest then: the screen is
    // awaited with nothing of the panel on it, then at rest, and still with nothing of it.
    constexpr int kProbeX = kPillX - 300, kProbeY = 150;
    const auto closed = [&](const Shot& shot) { return light(shot.at(kProbeX, kProbeY)); };
    std::optional<Shot> shot, previous;
    EXPECT_TRUE(eventually([&] { return (shot = desk.shot()) && closed(*shot); }, 30s))
        << "the panel stayed open\n" << log.all();
    ASSERT_TRUE(eventually([&] {
        previous = std::move(shot);
        shot = desk.shot();
        return shot && previous && shot->rgb == previous->rgb;
    }, 20s)) << "the screen never came to rest";
    EXPECT_TRUE(closed(*shot)) << "the panel opened again\n" << log.all();
    // Nor did it take the keyboard for a while: the keys typed meanwhile would have gone to it.
    bool left_it = false;
    desk.key(KEY_W);
    while (true) {
        const auto line = left->read_line(10s);
        ASSERT_TRUE(line) << "the typing at rest never reached the left window\n" << log.all();
        if (*line == "focus out") left_it = true;
        if (line->starts_with("text ")) break;
    }
    EXPECT_FALSE(left_it) << "the opening panel took the keyboard from the left window for a while\n" << log.all();

    // A panel opened next takes the keyboard and keeps it until Escape gives it back.
    ASSERT_EQ(open_on_today(desk).size(), 10u) << "the panel never opened again";
    ASSERT_TRUE(line_noting_focus(*left, "focus out", 10s, focused)) << "the open panel never took the keyboard\n" << log.all();
    desk.key(KEY_W);
    desk.key(KEY_ESC);
    bool typed_beside = false;
    while (true) {
        const auto line = left->read_line(10s);
        ASSERT_TRUE(line) << "Escape never gave the keyboard back\n" << log.all();
        if (line->starts_with("text ")) typed_beside = true;
        if (*line == "focus in") break;
    }
    EXPECT_FALSE(typed_beside) << "the open panel let go of the keyboard before Escape";
    EXPECT_TRUE(alive(program->pid())) << "the program ended";
}

// A tab clicked as soon as it shows, while the panel still unfolds, is the panel's: the surface
// takes the whole box until the box the page publishes settles, so the click never reaches the
// window beneath, and the tab shows.
TEST(WaylandIsland, OnSwayATabClickedAsSoonAsItShowsIsThePanels) {
    SwaySession sway({.xwayland = false, .width = kWidth, .height = kHeight, .extra_config = {"default_border none"}});
    if (!sway.ok()) GTEST_SKIP() << sway.why();
    if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
    const auto folders = folders_for_session_user(sway.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    auto beneath = entry_window(sway, "wayland", "beneath");
    ASSERT_TRUE(beneath) << "the window beneath never drew";
    SwayIsland island(sway, *folders);
    ASSERT_EQ(island.up(), "");
    auto& program = island.program;
    auto& log = island.log;
    auto& pointer = *island.pointer;
    auto& desk = island.desk;
    bool focused = false;
    ASSERT_TRUE(ends_focused(*beneath, focused)) << "the window beneath never had the keyboard";
    std::optional<Shot> shot;
    ASSERT_TRUE(eventually([&] { return (shot = desk.shot()) && pill_middle(*shot).has_value(); }, 60s))
        << "the pill never showed";
    // The panel is opening once it has taken the keyboard; its last tab is clicked as it shows.
    std::vector<int> tabs;
    ASSERT_TRUE(click_until_focus_out(*beneath, [&] { desk.click(kPillX, kPillY); }))
        << "the opening panel never took the keyboard";
    // A busy machine draws what the page has long shown seconds later.
    ASSERT_TRUE(eventually([&] {
        return (shot = desk.shot()) && (tabs = tab_centres(*shot, kTodayLeft, kTodayRight)).size() == 10;
    }, 30s)) << "the tabs never showed";
    const Shot before = *shot;
    pointer.click(tabs.back(), 20);
    // The pointer drawn over the tab it clicked may cut that label in two.
    ASSERT_TRUE(eventually([&] {
        return (shot = desk.shot()) && tab_centres(*shot, kTodayLeft, kTodayRight).size() >= 10 &&
               differing(before, *shot, kPillX - 400, 60, kPillX + 400, 400) > 500;
    }, 30s)) << "the tab never showed\n" << log.all();
    // Escape closes the panel and gives the keyboard back; the click never reached the window.
    desk.key(KEY_ESC);
    bool clicked = false;
    while (true) {
        const auto line = beneath->read_line(10s);
        ASSERT_TRUE(line) << "Escape never gave the keyboard back\n" << log.all();
        if (line->starts_with("click")) clicked = true;
        if (*line == "focus in") break;
    }
    EXPECT_FALSE(clicked) << "the click on the tab reached the window beneath";
    EXPECT_TRUE(alive(program->pid())) << "the program ended";
}

// A tab taller than its panel (Settings, with the host's real cards) shows the panels' own thin
// scrollbar in WebKit: a light translucent thumb at the tab area's right edge, never WebKit's
// overlay scrollbar, which fades out while the pointer rests.
TEST(WaylandIsland, OnSwayATabTallerThanThePanelShowsTheThinScrollbar) {
    SwaySession sway({.xwayland = false, .width = kWidth, .height = kHeight, .extra_config = {"default_border none"}});
    if (!sway.ok()) GTEST_SKIP() << sway.why();
    if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
    const auto folders = folders_for_session_user(sway.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    SwayIsland island(sway, *folders);
    ASSERT_EQ(island.up(), "");
    const auto tabs = open_on_today(island.desk);
    ASSERT_EQ(tabs.size(), 10u) << island.log.all();
    // The Settings panel, 780 × 480 at scale 1 and centred under the pill. A busy machine may
    // still move the Today panel as the tabs are seen, so the press is made again until the
    // Settings box shows.
    ASSERT_TRUE(eventually([&] {
        island.desk.click(tabs[9], 20);
        return eventually([&] {
            const auto shot = island.desk.shot();
            return shot && shot->at(kPillX, 470) != kBeneath;
        }, 5s);
    }, 30s)) << "the Settings panel never showed\n" << island.log.all();
    // Its tab area's last 6 px are the scrollbar's. The thumb is white at 25 % over the panel's
    // black, drawn once the host's cards have made the tab taller than the panel.
    constexpr int kRight = kPillX + 780 / 2;
    const auto thumb = [](std::uint32_t rgb) {
        const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
        return r >= 0x30 && r <= 0x50 && std::abs(r - g) <= 4 && std::abs(r - b) <= 4;
    };
    // The longest run of thumb pixels down the scrollbar's columns.
    const auto longest_run = [&](const Shot& shot) {
        int longest = 0;
        for (int x = kRight - 10; x < kRight; ++x) {
            int run = 0;
            for (int y = 50; y < 440; ++y) {
                run = thumb(shot.at(x, y)) ? run + 1 : 0;
                longest = std::max(longest, run);
            }
        }
        return longest;
    };
    std::optional<Shot> shot;
    ASSERT_TRUE(eventually([&] { return (shot = island.desk.shot()) && longest_run(*shot) >= 60; }, 20s))
        << "no scrollbar thumb at the tab area's right edge";
    // It stays with the pointer resting over the panel, where an overlay scrollbar fades out. Its
    // length follows the tab's height, which grows as the host's cards come in (a busy machine
    // brings them seconds late): what is judged is that a thumb still shows.
    island.pointer->move(kPillX, 150);
    const auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - since < 4s) {
        ASSERT_TRUE(shot = island.desk.shot());
        ASSERT_GE(longest_run(*shot), 20) << "the scrollbar thumb went";
    }
    EXPECT_TRUE(alive(island.program->pid())) << "the program ended";
}

// The host through XWayland, as the user's GDK_BACKEND=x11 asks: the island an X11 window, which
// XWayland tells nothing of a click on a Wayland window. Each case in a session of its own: the
// X11 island, once closed, takes no more clicks of sway's pointer there.
TEST(WaylandIsland, OnSwayTheXWaylandIslandIsLeftByAClickOnAnotherWindowAndTheKeysGoThere) {
    struct Case {
        std::size_t tab;
        bool wayland;
    };
    // Today, Clipboard (its search field takes the typing as it shows) and Apps.
    for (const Case& c : {Case{1, true}, Case{3, true}, Case{4, false}}) {
        SCOPED_TRACE("tab " + std::to_string(c.tab));
        SwaySession sway({.xwayland = true, .width = kWidth, .height = kHeight, .extra_config = {"default_border none"}});
        if (!sway.ok()) GTEST_SKIP() << sway.why();
        if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
        const auto folders = folders_for_session_user(sway.user_dir());
        ASSERT_TRUE(folders) << "no folders for the session's user";
        // The seat's pointer and keyboard first, as a session has them before its clients start:
        // GTK's X11 side can fall over input devices that XWayland adds under it.
        VirtualPointer pointer(sway.wayland_display());
        VirtualKeyboard keyboard(sway.wayland_display());
        ASSERT_TRUE(pointer.ok() && keyboard.ok()) << "no virtual pointer or keyboard";
        // Tiled side by side, the X11 one given the keyboard: the Wayland one clicked later takes it
        // from another window. (Sway keeps the keyboard where it is for a click on the window that
        // had it before the island took it, and tells no other client of that click.)
        auto wayland = entry_window(sway, "wayland", "left");
        ASSERT_TRUE(wayland) << "the Wayland window never drew";
        auto x11 = entry_window(sway, "x11", "right");
        ASSERT_TRUE(x11) << "the X11 window never drew";
        // By sway's own focus command: a click of the new virtual pointer may not yet reach an
        // X11 window through XWayland.
        bool focused = false;
        ASSERT_TRUE(sway.swaymsg({"[title=\"left\"]", "focus"}) && sway.swaymsg({"[title=\"right\"]", "focus"}))
            << "sway would not focus the windows";
        ASSERT_TRUE(ends_focused(*x11, focused)) << "the X11 window never got the keyboard";
        auto env = folders->env;
        env.emplace_back("GDK_BACKEND=x11");
        auto program = sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
        ASSERT_TRUE(program->started());
        Log log(*program);
        ASSERT_TRUE(log.waits_for("the island runs on X11 through XWayland, as GDK_BACKEND=x11 asks")) << log.all();
        const Desk desk = sway_desk(sway, pointer, keyboard, folders->dir / "shot.ppm");
        const Target target = c.wayland ? Target{"a Wayland window", 200, 800, wayland.get(), true}
                                        : Target{"an X11 window", kWidth - 200, 800, x11.get(), false};
        leave_the_panel_on_every_tab(desk, {target}, [&] { return log.all(); }, {c.tab});
        EXPECT_TRUE(alive(program->pid())) << "the program ended\n" << log.all();
    }
}

TEST(WaylandIsland, OnKWinAClickOnAnotherWindowClosesThePanelOnEveryTabAndTheKeysGoThere) {
    KWinSession kwin(kWidth, kHeight);
    if (!kwin.ok()) GTEST_SKIP() << kwin.why();
    const auto folders = folders_for_session_user(kwin.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    // A window on Wayland that KWin centres (510 to 1410), and one through XWayland to its right
    // (from 1020), neither over the other where it is clicked.
    auto wayland = entry_window(kwin, "wayland", "middle", "900x1080");
    ASSERT_TRUE(wayland) << "the Wayland window never drew";
    const auto x = kwin.x11_env(20s);
    ASSERT_TRUE(x) << "KWin's XWayland never ran";
    auto x_env = *x;
    x_env.push_back("GDK_BACKEND=x11");
    auto x11 = kwin.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--title", "right",
                           "--size", "900x1080", "--position", "1020,0"},
                          x_env);
    ASSERT_TRUE(wait_for_line(*x11, "ready", 30s)) << "the X11 window never drew";
    // Where KWin put it, and a point of it below the panel.
    std::vector<std::pair<std::string, std::optional<std::string>>> x_vars;
    for (const auto& v : *x) x_vars.emplace_back(v.substr(0, v.find('=')), v.substr(v.find('=') + 1));
    std::optional<XWindowFound> right;
    {
        // XWayland lets in only the compositor's user: root, which the test runs as, is added.
        auto xhost = kwin.spawn({"/usr/bin/xhost", "+si:localuser:root"}, *x);
        ASSERT_EQ(xhost->wait(10s), 0) << "xhost failed";
        brimvale::testing::EnvScope x_scope(x_vars);
        Display* d = XOpenDisplay(nullptr);
        ASSERT_TRUE(d) << "no connection to KWin's XWayland";
        EXPECT_TRUE(eventually([&] { return (right = find_x_window(d, "right")).has_value(); }, 10s));
        XCloseDisplay(d);
    }
    ASSERT_TRUE(right) << "the X11 window is not on the display";
    const int x11_x = std::clamp(right->x + 700, 1450, kWidth - 50), x11_y = std::min(kHeight - 50, right->y + 700);
    // KWin reads through a new client's executable before it answers: seconds for this build's.
    auto env = folders->env;
    env.push_back("BRIMVALE_SESSION_PROBE_MS=20000");
    auto program = kwin.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
    ASSERT_TRUE(program->started());
    Log log(*program);
    ASSERT_TRUE(log.waits_for("the island runs on Wayland as a layer-shell overlay", 60s)) << log.all();
    FakeInput input(kwin);
    ASSERT_TRUE(input.ok()) << "no fake input";
    const Desk desk = kwin_desk(kwin, input, folders->dir / "shot.ppm");
    leave_the_panel_on_every_tab(desk, {{"a Wayland window", 800, 800, wayland.get(), true},
                                        {"an X11 window", x11_x, x11_y, x11.get(), false}},
                                 [&] { return log.all(); });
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
        std::ifstream in(entry.path() / "cmdline");
        const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

namespace {

// The island's output as sway shows it: its mode, scale and the logical size they make.
struct OutputCase {
    const char* resolution;
    const char* scale;
    int logical_width, logical_height;
};

}  // namespace

// A click on the pill opens the panel, whole on the screen, and Escape closes it, twice in a row,
// with a window on the workspace and on an empty one (no window to give the keyboard back to), at
// every output size and scale.
TEST(WaylandIsland, OnSwayThePillOpensThePanelAgainAfterEscapeOnAnEmptyWorkspaceAtEverySizeAndScale) {
    SwaySession sway({.xwayland = false, .width = kWidth, .height = kHeight, .extra_config = {"default_border none"}});
    if (!sway.ok()) GTEST_SKIP() << sway.why();
    if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
    const auto folders = folders_for_session_user(sway.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    auto beneath = window_beneath(sway, {"--title", "beneath"});
    ASSERT_TRUE(beneath) << "the test window never drew";
    SwayIsland island(sway, *folders);
    ASSERT_EQ(island.up(), "");
    auto& desk = island.desk;
    const OutputCase outputs[] = {{"1920x1080", "1", 1920, 1080},
                                  {"1920x1080", "1.5", 1280, 720},
                                  {"1920x1080", "2", 960, 540},
                                  {"1280x720", "1", 1280, 720}};
    for (const OutputCase& output : outputs) {
        ASSERT_TRUE(sway.swaymsg({"output", "HEADLESS-1", "resolution", output.resolution, "scale", output.scale}));
        for (const char* workspace : {"1", "2"}) {
            SCOPED_TRACE(std::string(output.resolution) + " at " + output.scale + ", workspace " + workspace);
            ASSERT_TRUE(sway.swaymsg({"workspace", workspace}));
            // Screen pixels of a logical point; the pointer's own are those of a kWidth x kHeight screen.
            std::optional<Shot> shot;
            const auto at = [&](int lx, int ly) {
                return shot->at(lx * shot->width / output.logical_width, ly * shot->height / output.logical_height);
            };
            const int middle = output.logical_width / 2;
            // What shows where the panel does not: the window beneath, or sway's background.
            const auto ground = [&] { return at(20, output.logical_height - 20); };
            // The pill in the middle of the top edge (under the pointer, at rest or grown), on the
            // workspace shown, and nothing of the panel.
            const auto dark = [](std::uint32_t p) {
                return (p >> 16 & 0xFF) < 0x20 && (p >> 8 & 0xFF) < 0x20 && (p & 0xFF) < 0x20;
            };
            const auto closed = [&] {
                shot = desk.shot();
                return shot && shot->width * output.logical_height == shot->height * output.logical_width &&
                       dark(at(middle - 60, 2)) && dark(at(middle + 60, 2)) && at(middle - 300, 150) == ground() &&
                       (std::string(workspace) == "2") != (ground() == kBeneath);
            };
            // Today's panel, 820 x 412, all of it on the screen: its corners' insides are the panel's.
            const auto open = [&](const Shot& now) {
                shot = now;
                const std::uint32_t g = ground();
                return at(middle - 390, 30) != g && at(middle + 390, 30) != g && at(middle - 390, 395) != g &&
                       at(middle + 390, 395) != g && at(middle, 395) != g;
            };
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(round);
                ASSERT_TRUE(eventually(closed, 20s)) << "the pill never rested alone\n" << island.log.all();
                // Clicked again only where the click came before the island, placed anew for the
                // output, took it. Where the pill never opens the panel again, none opens it.
                ASSERT_TRUE(click_pill_until(desk, open)) << "the click on the pill never opened the panel\n"
                                                          << island.log.all();
                desk.key(KEY_ESC);
                ASSERT_TRUE(eventually(closed, 30s)) << "Escape never closed the panel\n" << island.log.all();
            }
        }
    }
    EXPECT_TRUE(alive(island.program->pid())) << "the program ended";
}
