// The open island and the keyboard in real Wayland sessions. Under sway and KWin a click on another
// window, Wayland or X11, closes the panel on every tab and the keys go to that window; a window
// clicked at once after the pill keeps them; a tab clicked as soon as it shows is the panel's; a tab
// taller than the panel shows the thin scrollbar; and the pill opens the panel again after Escape,
// on an empty workspace too, at every output size and scale.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/program_run.h"
#include "support/wayland_session.h"
#include "wayland_desk.h"
#include "x_window_named.h"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using namespace brimvale::wayland_desk;
using brimvale::testing::alive;
using brimvale::testing::eventually;
using brimvale::testing::find_x_window;
using brimvale::testing::folders_for_session_user;
using brimvale::testing::KWinSession;
using brimvale::testing::Log;
using brimvale::testing::SwaySession;
using brimvale::testing::wait_for_line;
using brimvale::testing::with_log_on_stdout;
using brimvale::testing::XWindowFound;
namespace fs = std::filesystem;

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

