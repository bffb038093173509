// The XWayland island under nested weston and mutter, where the compositor has a seat (the Xvfb it
// runs in): the pill shows at every start, a focused window keeps the focus as the island maps,
// clicks beside the island reach the window beneath, a press heard after the window moved is where
// it was made, a new maximized window opens on top, and the keyboard goes back to the window that had
// it, or to the one clicked, when the panel closes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/private_display.h"
#include "support/process.h"
#include "support/program_run.h"
#include "support/wayland_session.h"
#include "support/weston_session.h"
#include "support/x_events.h"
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

// Weston nested, no other X11 window and the pointer away from the pill: each start shows the
// pill soon after its window exists, and each end takes it away again.
TEST(XWaylandIsland, UnderNestedWestonThePillShowsAtEveryStartWithThePointerAway) {
    WestonSession weston(true);
    if (!weston.ok()) GTEST_SKIP() << weston.why();
    OuterSeat seat(weston.outer_display());
    ASSERT_TRUE(seat.d());
    seat.away();
    const int pill_x = kWidth / 2, pill_y = 4;
    const auto pill = [&] { return dark(seat.pixel(pill_x, pill_y)); };
    // Weston's output is black until its desktop has faded in.
    ASSERT_TRUE(eventually([&] { return !pill(); }, 20s)) << "the desktop stays dark where the pill goes";
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        const fs::path dir = fs::path(weston.runtime_dir()).parent_path() / ("brimvale" + std::to_string(start));
        auto program = weston.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
        Log log(*program);
        {
            auto scope = weston.enter();
            XView x;
            ASSERT_TRUE(x.d());
            ASSERT_TRUE(eventually([&] { return x.find("Brimvale").has_value(); })) << log.all();
        }
        EXPECT_TRUE(eventually(pill, 5s)) << "weston never showed the pill\n" << log.all();
        program->signal(SIGTERM);
        EXPECT_EQ(program->wait(20s), 0) << log.all();
        ASSERT_TRUE(eventually([&] { return !pill(); }, 10s)) << "the pill stayed after its program ended";
    }
}

// With a seat, weston gives a window the focus when it maps, and on a click: a focused X11 window
// keeps it while the island maps and shows where it is put, a click through the island's box
// beside its hit areas reaches that window and the keys typed next go there, the open panel closes
// at a click outside it, and a closed window hands the focus back to the window beneath, never to
// the island.
TEST(XWaylandIsland, UnderNestedWestonAFocusedWindowKeepsTheFocusAsTheIslandMaps) {
    WestonSession weston(true);
    if (!weston.ok()) GTEST_SKIP() << weston.why();
    OuterSeat seat(weston.outer_display());
    ASSERT_TRUE(seat.d());
    const fs::path dir = fs::path(weston.runtime_dir()).parent_path() / "brimvale";
    auto beneath = weston.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size",
                                 "1800x1000", "--position", "0,0", "--title", "beneath"},
                                {"GDK_BACKEND=x11"});
    ASSERT_TRUE(wait_for_line(*beneath, "focus in", 30s)) << "the test window never had the focus";
    auto scope = weston.enter();
    XView x;
    ASSERT_TRUE(x.d());
    std::optional<Window> beneath_window;
    ASSERT_TRUE(eventually([&] { return (beneath_window = x.find("beneath")) && x.focus_within(*beneath_window); }))
        << "the test window never had the X focus";
    // The pill's top middle, on the screen, before the island shows there.
    const int pill_x = (kWidth - 960) / 2 + 480, pill_y = 4;
    const unsigned long desktop = seat.pixel(pill_x, pill_y);
    seat.away();

    auto program = weston.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    Log log(*program);
    std::optional<Window> island;
    ASSERT_TRUE(eventually([&] { return (island = x.find("Brimvale")).has_value(); })) << log.all();
    // Weston shows it where it is put: mapped, and past the moment weston would activate it.
    EXPECT_TRUE(eventually([&] { return seat.pixel(pill_x, pill_y) != desktop; }, 20s))
        << "weston never showed the pill at the top in the middle";
    EXPECT_FALSE(wait_for_line(*beneath, "focus out", 2s)) << "the island took the focus as it mapped";
    EXPECT_TRUE(x.focus_within(*beneath_window));
    EXPECT_EQ(x.active(), *beneath_window);

    // Inside the island's box, beside the pill: the click and the keys after it reach the window
    // beneath.
    seat.click((kWidth - 960) / 2 + 100, 600);
    EXPECT_TRUE(wait_for_line(*beneath, "click", 10s)) << "the click never reached the window beneath\n" << log.all();
    seat.type({XK_o, XK_k});
    EXPECT_TRUE(wait_for_line(*beneath, "text ok", 10s)) << "the keys never reached the window beneath";
    EXPECT_FALSE(x.focus_within(*island));

    // The pill opens the panel, which takes no focus while none of its fields is in use. Weston
    // tells the island of no click elsewhere: the host hears the one outside the panel, which
    // closes it, and the click and the keys after it go to the window beneath.
    const int panel_x = (kWidth - 960) / 2 + 100, panel_y = 300;
    const unsigned long bare = seat.pixel(panel_x, panel_y);
    const desk::Desk hands = outer_desk(seat);
    ASSERT_TRUE(desk::click_pill_until(hands, [&](const desk::Shot& shot) { return shot.at(panel_x, panel_y) != bare; }))
        << "the panel never opened\n" << log.all() << weston.log();
    EXPECT_TRUE(x.focus_within(*beneath_window));
    seat.click(200, 900);
    EXPECT_TRUE(wait_for_line(*beneath, "click", 10s)) << "the click outside never reached the window beneath";
    EXPECT_TRUE(eventually([&] { return seat.pixel(panel_x, panel_y) == bare; }, 30s))
        << "a click outside never closed the panel";
    seat.type({XK_o, XK_k});
    EXPECT_TRUE(wait_for_line(*beneath, "text okok", 10s)) << "the keys never reached the window beneath";

    // An X11 window over the whole screen, activated after the island mapped: weston raises it to
    // the top of XWayland's stack, the island is raised above it again, and the pill still opens
    // the panel at each click.
    auto cover = weston.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size",
                               std::to_string(kWidth) + "x" + std::to_string(kHeight), "--position", "0,0", "--color",
                               "336699", "--title", "cover"},
                              {"GDK_BACKEND=x11"});
    ASSERT_TRUE(wait_for_line(*cover, "focus in", 30s)) << "the covering window never had the focus";
    ASSERT_TRUE(eventually([&] { return on_top(x, *island); }, 10s)) << "the island stayed beneath the new window";
    const unsigned long covered = 0x336699;
    ASSERT_TRUE(eventually([&] { return seat.pixel(panel_x, panel_y) == covered; }, 10s))
        << "the covering window never showed";
    for (int i = 0; i < 4; ++i) {
        // The click outside went to the covering window, which weston activated and raised again.
        ASSERT_TRUE(eventually([&] { return on_top(x, *island); }, 10s)) << "the island stayed beneath, " << i;
        ASSERT_TRUE(still(seat, (kWidth - 960) / 2, 0, 960, 80)) << "the pill never came to rest";
        EXPECT_TRUE(desk::click_pill_until(hands, [&](const desk::Shot& shot) { return shot.at(panel_x, panel_y) != covered; }))
            << "click " << i + 1 << " on the pill never opened the panel\n" << log.all();
        seat.click(200, 900);
        EXPECT_TRUE(eventually([&] { return seat.pixel(panel_x, panel_y) == covered; }, 30s))
            << "a click outside never closed the panel";
    }
    EXPECT_FALSE(x.focus_within(*island));
    cover->signal(SIGTERM);
    (void)cover->wait(10s);
    ASSERT_TRUE(wait_for_line(*beneath, "focus in", 10s)) << "the focus never came back to the window beneath";

    ASSERT_NO_FATAL_FAILURE(expect_focus_back_beneath(weston, *beneath, x, *island));
    EXPECT_TRUE(alive(program->pid())) << log.all();
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0);
}

// Where the compositor gives every click inside an X window to it, input shape or not, a Wayland
// window beneath the island's 960 x 760 box hears every click beside the island, anywhere in the box;
// the pill and the open panel still take theirs, and the pill still grows under the pointer. Where
// XWayland hears no click on a Wayland window (weston), the open panel stays open at one.
template <class Session>
void expect_clicks_beside_the_island_reach_a_wayland_window(Session& session, OuterSeat& seat,
                                                            bool outside_click_closes) {
    const fs::path dir = fs::path(session.runtime_dir()).parent_path() / "brimvale";
    // Maximized beneath the whole box, of a colour of its own; its title bar is above every point.
    constexpr unsigned long kBody = 0x2e8b57;
    auto beneath = session.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--maximize",
                                  "--color", "2e8b57", "--title", "beneath"},
                                 {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(wait_for_line(*beneath, "ready", 30s)) << "the Wayland window never drew";
    ASSERT_TRUE(eventually([&] { return seat.pixel(1200, 537) == kBody && seat.pixel(600, 700) == kBody; }, 20s))
        << "the Wayland window never filled the screen";
    seat.away();
    auto scope = session.enter();
    XView x;
    ASSERT_TRUE(x.d());
    auto program = session.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    Log log(*program);
    std::optional<Window> island;
    ASSERT_TRUE(eventually([&] { return (island = x.find("Brimvale")).has_value(); })) << log.all();
    // The pill shows at the top in the middle, and the window has come down to it: the compositor
    // shows it there, and nothing of the whole box it had is left to the right of it.
    const int pill_x = kWidth / 2, pill_y = 4;
    ASSERT_TRUE(eventually([&] { return dark(seat.pixel(pill_x, pill_y)); }, 20s)) << "the pill never showed";
    XGeometry g;
    ASSERT_TRUE(eventually([&] {
        g = geometry_of(x, *island);
        return g.width <= 400 && g.height <= 200;
    }, 20s)) << "the island's window stayed " << g.width << "x" << g.height << "\n" << log.all();
    ASSERT_NO_FATAL_FAILURE(expect_at_top_middle(x, *island));
    const int moved_pill_x = g.x + (kWidth / 2 - (kWidth - 960) / 2);
    ASSERT_TRUE(eventually([&] { return dark(seat.pixel(pill_x, pill_y)) && !dark(seat.pixel(moved_pill_x, pill_y)); }, 10s))
        << "the compositor never took the window's new size";
    ASSERT_TRUE(still(seat, (kWidth - 960) / 2, 0, 960, 120)) << "the pill never came to rest";

    // Ten clicks in the old box beside the pill, each in the Wayland window's body: each reaches it.
    const std::pair<int, int> beside[] = {{500, 60},  {760, 80},  {1200, 90}, {1430, 70},  {600, 300},
                                          {960, 200}, {1300, 400}, {950, 520}, {1100, 700}, {1420, 740}};
    int reached = 0;
    for (const auto& [cx, cy] : beside) {
        seat.click(cx, cy);
        if (heard_click(*beneath, cx, cy)) ++reached;
    }
    EXPECT_EQ(reached, 10) << log.all();
    // Close around the resting pill (210 x 15, with its fillets 230 wide), where the collapsed pill's
    // window once kept room for it to grow on hover (300 x 100) and a pointer resting there grew the
    // pill or its tendril under it: the window covers none of these points, and three clicks on each,
    // the pointer brought there as a hand brings it, each reach the window beneath.
    const std::pair<int, int> close_beside[] = {{820, 50}, {830, 90}, {960, 45}, {960, 90}, {1095, 50}, {1090, 90}};
    g = geometry_of(x, *island);
    for (const auto& [cx, cy] : close_beside)
        EXPECT_FALSE(cx >= g.x && cy >= g.y && cx < g.x + g.width && cy < g.y + g.height)
            << "the island's window, " << g.width << "x" << g.height << " at " << g.x << "," << g.y << ", covers "
            << cx << "," << cy;
    reached = 0;
    for (const auto& [cx, cy] : close_beside)
        for (int i = 0; i < 3; ++i) {
            glide(seat, x, g, cx, 500, cx, cy);
            press(seat, cx, cy);
            if (heard_click(*beneath, cx, cy)) ++reached;
        }
    EXPECT_EQ(reached, 18) << "of 18 clicks close beside the pill\n" << log.all();

    // The pill still grows under the pointer, past its resting height, and rests again once it has gone.
    const int below_x = pill_x, below_y = 40;
    ASSERT_EQ(seat.pixel(below_x, below_y), kBody);
    glide(seat, x, g, pill_x, 500, pill_x, 8);
    EXPECT_TRUE(grows_under(seat, pill_x, 8, [&] { return seat.pixel(below_x, below_y) != kBody; })) << "the pill never grew";
    glide(seat, x, g, pill_x, 8, pill_x, 500);
    EXPECT_TRUE(eventually([&] { return seat.pixel(below_x, below_y) == kBody; }, 10s))
        << "the pill never rested; XWayland's pointer is at " << xwayland_pointer(x);
    // In one jump from the grown pill onto the Wayland window, far from the island: XWayland hears
    // no move away, only that its windows have lost the pointer, and keeps the last position.
    glide(seat, x, g, pill_x, 500, pill_x, 8);
    ASSERT_TRUE(grows_under(seat, pill_x, 8, [&] { return seat.pixel(below_x, below_y) != kBody; }))
        << "the pill never grew again";
    XTestFakeMotionEvent(seat.d(), -1, 1500, 800, CurrentTime);
    XSync(seat.d(), False);
    EXPECT_TRUE(eventually([&] { return seat.pixel(below_x, below_y) == kBody; }, 5s))
        << "the pill stayed grown once the pointer had jumped away; XWayland's pointer is at " << xwayland_pointer(x);

    // The pill opens the panel, which takes its own clicks: the click in it reaches no window beneath,
    // and the next one it hears is the click outside, which closes the panel.
    const int panel_x = 700, panel_y = 300;
    glide(seat, x, g, pill_x, 500, pill_x, 8);
    press(seat, pill_x, 8);
    ASSERT_TRUE(eventually([&] { return seat.pixel(panel_x, panel_y) != kBody; }, 30s))
        << "the panel never opened\n" << log.all();
    // Settled, the window has come down to the panel's box.
    ASSERT_TRUE(eventually([&] {
        g = geometry_of(x, *island);
        return g.width < 960 && g.height < 760 && g.x <= panel_x && g.y + g.height > panel_y;
    }, 20s)) << "the island's window stayed " << g.width << "x" << g.height;
    glide(seat, x, g, pill_x, 8, panel_x, panel_y);
    press(seat, panel_x, panel_y);
    EXPECT_TRUE(seat.pixel(panel_x, panel_y) != kBody);
    // Outside the panel, inside the old box, once the window is down to the panel's box again (the
    // click in the panel may have had it take the whole box for a moment).
    const int outside_x = 1420, outside_y = 740;
    ASSERT_TRUE(eventually([&] {
        g = geometry_of(x, *island);
        return outside_x >= g.x + g.width || outside_y >= g.y + g.height;
    }, 20s)) << "the island's window stayed over the point beside the panel";
    seat.click(outside_x, outside_y);
    std::vector<std::string> passed;
    EXPECT_TRUE(heard_click(*beneath, outside_x, outside_y, &passed))
        << "the click outside the panel never reached the window beneath";
    for (const auto& heard : passed) EXPECT_FALSE(heard_click_at(heard, panel_x, panel_y)) << "the window beneath heard the click in the panel";
    if (outside_click_closes) {
        EXPECT_TRUE(eventually([&] { return seat.pixel(panel_x, panel_y) == kBody; }, 10s))
            << "a click outside never closed the panel";
        // The pointer went with the click: the pill rests, centred, with no tendril beside it.
        const auto resting = [&] {
            return seat.pixel(below_x, below_y) == kBody && dark(seat.pixel(pill_x - 95, 4)) &&
                   dark(seat.pixel(pill_x + 95, 4)) && !dark(seat.pixel(pill_x - 130, 4)) &&
                   !dark(seat.pixel(pill_x + 130, 4));
        };
        // A busy machine draws the closing motion over seconds.
        EXPECT_TRUE(eventually(resting, 30s)) << "the pill never came to rest in the middle after the panel closed";

        // A click in the panel, then at once one beside it, whatever the window's size meanwhile
        // (the compositor may hand it to the island's window): it closes the panel all the same.
        for (int round = 0; round < 3; ++round) {
            // Closed for the host too: the window is back down to the pill.
            ASSERT_TRUE(eventually([&] {
                g = geometry_of(x, *island);
                return g.width <= 400 && g.height <= 200;
            }, 20s)) << "the island's window stayed " << g.width << "x" << g.height << " once closed";
            glide(seat, x, g, pill_x, 500, pill_x, 8);
            press(seat, pill_x, 8);
            ASSERT_TRUE(eventually([&] { return seat.pixel(panel_x, panel_y) != kBody; }, 30s))
                << "the panel never opened again\n" << log.all();
            press(seat, panel_x, panel_y);
            seat.click(outside_x, outside_y);
            EXPECT_TRUE(eventually([&] { return seat.pixel(panel_x, panel_y) == kBody; }, 10s))
                << "a click beside the panel, at once after one in it, never closed it (round " << round << ")";
            // A busy machine draws the closing motion over seconds. The closed island keeps no focus
            // (mutter draws a focused window's wider shadow under the pill).
            EXPECT_TRUE(eventually(resting, 30s))
                << "the pill never came to rest after the panel closed (round " << round << "); the X focus is "
                << (x.focus_within(*island) ? "on the island" : "elsewhere") << ", XWayland's pointer at "
                << xwayland_pointer(x);
            EXPECT_FALSE(x.focus_within(*island)) << "the closed island kept the focus (round " << round << ")";
        }
    }

    EXPECT_TRUE(alive(program->pid())) << log.all();
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0);
}

TEST(XWaylandIsland, UnderNestedMutterClicksBesideTheIslandReachAWaylandWindow) {
    brimvale::testing::PrivateDisplay outer(kWidth, kHeight + kOuterStrip);
    if (!outer.ok()) GTEST_SKIP() << "no Xvfb";
    MutterSession mutter(kWidth, kHeight, outer.name());
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    OuterSeat seat(outer.name());
    ASSERT_TRUE(seat.d());
    expect_clicks_beside_the_island_reach_a_wayland_window(mutter, seat, true);
}

TEST(XWaylandIsland, UnderNestedWestonClicksBesideTheIslandReachAWaylandWindow) {
    WestonSession weston(true);
    if (!weston.ok()) GTEST_SKIP() << weston.why();
    OuterSeat seat(weston.outer_display());
    ASSERT_TRUE(seat.d());
    expect_clicks_beside_the_island_reach_a_wayland_window(weston, seat, false);
}

// Weston nested in an Xvfb: the open panel's window moved on twice while the program is held up,
// and pressed between the two moves on the panel's collapse button. The program hears the first
// move when the window is already at the second place, and the press after it: the press is the
// collapse button's, where it was made on the screen, and the panel closes.
TEST(XWaylandIsland, UnderNestedWestonAPressHeardAfterTheWindowMovedOnIsWhereItWasMade) {
    WestonSession weston(true);
    if (!weston.ok()) GTEST_SKIP() << weston.why();
    OuterSeat seat(weston.outer_display());
    ASSERT_TRUE(seat.d());
    seat.away();
    const fs::path dir = fs::path(weston.runtime_dir()).parent_path() / "brimvale";
    auto program = weston.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    Log log(*program);
    auto scope = weston.enter();
    XView x;
    ASSERT_TRUE(x.d());
    std::optional<Window> island;
    ASSERT_TRUE(eventually([&] { return (island = x.find("Brimvale")).has_value(); })) << log.all();
    ASSERT_TRUE(eventually([&] { return dark(seat.pixel(kWidth / 2, 4)); }, 30s)) << "the pill was never drawn";
    // Open once the window, cut to the panel, has its full height and the collapse button is drawn
    // at the panel's top right (white at 9 % over the panel's black): its middle, found along the
    // row through it.
    const auto grey = [](unsigned long p) {
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        return r >= 0x10 && r <= 0x30 && std::abs(r - g) <= 3 && std::abs(r - b) <= 3;
    };
    const int button_y = 20;
    int button_x = 0;
    const auto button_drawn = [&](const XGeometry& g) {
        int first = 0, last = 0;
        for (int sx = g.x + g.width - 1; sx > g.x + g.width - 120; --sx) {
            if (!grey(seat.pixel(sx, g.y + button_y))) continue;
            if (!last) last = sx;
            first = sx;
        }
        button_x = (first + last) / 2;
        return last - first >= 20 && last - first <= 36;
    };
    XGeometry open;
    ASSERT_TRUE(eventually([&] {
        if ((open = geometry_of(x, *island)).height < 300) hover_then_press(seat, x, kWidth / 2, 6);
        return eventually([&] { return (open = geometry_of(x, *island)).height >= 300 && button_drawn(open); }, 10s);
    }, 60s)) << "the panel never opened\n" << log.all();
    XTestFakeMotionEvent(seat.d(), -1, button_x, open.y + button_y, CurrentTime);
    XSync(seat.d(), False);
    ASSERT_TRUE(eventually([&] { return xwayland_pointer_at(x) == std::pair(button_x, open.y + button_y); }, 10s));

    const auto held = [&](bool down) {
        return eventually([&] {
            Window root = 0, child = 0;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned mask = 0;
            XQueryPointer(x.d(), DefaultRootWindow(x.d()), &root, &child, &rx, &ry, &wx, &wy, &mask);
            return ((mask & Button1Mask) != 0) == down;
        }, 10s);
    };
    program->signal(SIGSTOP);
    XMoveWindow(x.d(), *island, open.x + 40, open.y);
    XSync(x.d(), False);
    XTestFakeButtonEvent(seat.d(), 1, True, CurrentTime);
    XSync(seat.d(), False);
    const bool pressed = held(true);
    XTestFakeButtonEvent(seat.d(), 1, False, CurrentTime);
    XSync(seat.d(), False);
    const bool released = held(false);
    XMoveWindow(x.d(), *island, open.x + 80, open.y);
    XSync(x.d(), False);
    program->signal(SIGCONT);
    ASSERT_TRUE(pressed && released) << "XWayland never had the press";
    EXPECT_TRUE(eventually([&] { return geometry_of(x, *island).height < 100; }, 20s))
        << "the press missed the collapse button\n" << log.all();
    EXPECT_TRUE(alive(program->pid()));
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0) << log.all();
}

// With the island up, a maximized Wayland window opened after it (by another app, while a window
// has the focus) opens on top and takes the focus, as it does without the island.
TEST(XWaylandIsland, UnderNestedMutterANewMaximizedWindowOpensOnTopWithTheFocus) {
    brimvale::testing::PrivateDisplay outer(kWidth, kHeight + kOuterStrip);
    if (!outer.ok()) GTEST_SKIP() << "no Xvfb";
    MutterSession mutter(kWidth, kHeight, outer.name());
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    OuterSeat seat(outer.name());
    ASSERT_TRUE(seat.d());
    // Inside the nested window, away from every window in it: mutter leaves the keyboard alone.
    XTestFakeMotionEvent(seat.d(), -1, 1850, 1050, CurrentTime);
    XSync(seat.d(), False);
    constexpr unsigned long kFirst = 0x4169e1, kNew = 0x2e8b57;
    auto first = mutter.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size",
                               "1000x700", "--color", "4169e1", "--title", "first"},
                              {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(wait_for_line(*first, "focus in", 30s)) << "the first window never had the focus";
    ASSERT_TRUE(eventually([&] { return seat.pixel(kWidth / 2, kHeight / 2) == kFirst; }, 20s))
        << "the first window never showed in the middle";

    const fs::path dir = fs::path(mutter.runtime_dir()).parent_path() / "brimvale";
    auto program = mutter.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    Log log(*program);
    {
        auto scope = mutter.enter();
        XView x;
        ASSERT_TRUE(x.d());
        ASSERT_TRUE(eventually([&] { return x.find("Brimvale").has_value(); })) << log.all();
    }
    ASSERT_TRUE(eventually([&] { return dark(seat.pixel(kWidth / 2, 4)); }, 20s)) << "the pill never showed";

    // Mapped at nearly the screen's size before it is maximized, so that it overlaps the island
    // from the start.
    auto opened = mutter.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size",
                                "1800x1000", "--maximize", "--color", "2e8b57", "--title", "opened"},
                               {"GDK_BACKEND=wayland"});
    EXPECT_TRUE(wait_for_line(*opened, "focus in", 30s)) << "the new window never had the focus\n" << log.all();
    EXPECT_TRUE(eventually([&] { return seat.pixel(kWidth / 2, kHeight / 2) == kNew; }, 20s))
        << "the new window opened beneath the focused one";
    EXPECT_TRUE(wait_for_line(*first, "focus out", 10s)) << "the first window kept the focus";
    // The island stays above the maximized window.
    EXPECT_TRUE(eventually([&] { return dark(seat.pixel(kWidth / 2, 4)); }, 10s)) << "the pill went beneath";

    EXPECT_TRUE(alive(program->pid())) << log.all();
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0);
}

// Mutter nested in an Xvfb, where it has a seat: a Wayland window holding the keyboard, an X11 one
// open beside it that had the keyboard before, the panel opened with a click and closed with Escape
// before any field was used, or by Enter on a clipboard item; the keys typed next reach the Wayland
// window again, never the X11 one the window manager last named active, nor the island, each time.
TEST(XWaylandIsland, UnderNestedMutterClosingThePanelGivesTheKeyboardBackToTheWindowThatHadIt) {
    brimvale::testing::PrivateDisplay outer(kWidth, kHeight + kOuterStrip);
    if (!outer.ok()) GTEST_SKIP() << "no Xvfb";
    MutterSession mutter(kWidth, kHeight, outer.name());
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    const fs::path dir = fs::path(mutter.runtime_dir()).parent_path() / "brimvale";
    auto beneath = mutter.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size",
                                 "1800x1000", "--title", "beneath"},
                                {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(wait_for_line(*beneath, "focus in", 30s)) << "the Wayland window never had the keyboard";
    auto program = mutter.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    Log log(*program);
    auto scope = mutter.enter();
    XView x;
    ASSERT_TRUE(x.d());
    const auto island = island_once_drawn(x);
    ASSERT_TRUE(island) << "the pill was never drawn\n" << log.all();
    OuterSeat seat(outer.name());
    ASSERT_TRUE(seat.d());
    // An X11 window made active while the island runs, then the Wayland window clicked: from
    // XWayland no window is active since.
    auto beside = mutter.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size",
                                "400x200", "--title", "beside"},
                               {"GDK_BACKEND=x11"});
    ASSERT_TRUE(wait_for_line(*beside, "focus in", 30s)) << "the X11 window never had the keyboard";
    ASSERT_TRUE(wait_for_line(*beneath, "focus out", 10s)) << "the Wayland window kept the keyboard";
    seat.click(200, kHeight - 100);
    ASSERT_TRUE(wait_for_line(*beneath, "focus in", 30s)) << "the Wayland window never had the keyboard back";
    // The click that opens the panel moves the keyboard to the island. It is made once the island
    // has the pointer on the pill: mutter shows the island some time after XWayland has drawn it,
    // and maps it anew as it gives the keyboard back, and a press before reached the window beneath.
    const auto click_pill = [&] { hover_then_press(seat, x, kWidth / 2, 6); };
    const std::string typed[] = {"text k", "text kk", "text kkk"};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(brimvale::testing::click_until_focus_out(*beneath, click_pill))
            << "the panel never took the keyboard\n" << log.all();
        seat.type({XK_Escape});
        ASSERT_TRUE(wait_for_line(*beneath, "focus in", 30s)) << "the keyboard never came back\n" << log.all();
        seat.type({XK_k});
        ASSERT_TRUE(wait_for_line(*beneath, typed[round], 10s)) << "the keys went elsewhere\n" << log.all();
    }
    // Enter on a clipboard item gives the keys back as its copy is made, the panel still open.
    auto clip = mutter.spawn({"/bin/sh", "-c", "printf brimvale-clip | xclip -selection clipboard"}, {});
    ASSERT_TRUE(clip->started());
    std::string text = "kkk";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(testing::Message() << "Enter, round " << round);
        ASSERT_TRUE(brimvale::testing::click_until_focus_out(*beneath, click_pill))
            << "the panel never took the keyboard\n" << log.all();
        // The Clipboard tab clicked, shown or not, once the island has the pointer there (mutter
        // shows the window's growth to the panel some time after XWayland has it, and a press
        // before reached the window beneath), gives its search the keys; until its list has loaded
        // nothing is selected for Enter to copy.
        hover_then_press(seat, x, kWidth / 2 - 92, 20);
        ASSERT_TRUE(eventually([&] {
            seat.type({XK_Return});
            return wait_for_line(*beneath, "focus in", 3s).has_value();
        }, 30s)) << "the keyboard never came back\n" << log.all();
        seat.type({XK_k});
        text += 'k';
        ASSERT_TRUE(wait_for_line(*beneath, "text " + text, 10s)) << "the keys went elsewhere\n" << log.all();
        // The panel closes a moment after its copy; a click on its pill before is the open
        // panel's own and opens nothing.
        std::optional<desk::Shot> shot;
        ASSERT_TRUE(eventually([&] { return (shot = seat.shot()) && desk::pill_shows(*shot) && !desk::panel_below_pill(*shot); }, 30s))
            << "the panel never closed after its copy\n" << log.all();
    }
    EXPECT_TRUE(alive(program->pid()));
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0);
}

// Mutter nested in an Xvfb: a Wayland window holding the keyboard and an X11 window beside it, out
// of the island's box. The panel opened with a click, a click on the X11 window reaches it, closes
// the panel and gives it the keyboard: the keys typed next reach it, each time.
TEST(XWaylandIsland, UnderNestedMutterAClickOnAnX11WindowBesideTheOpenPanelReachesItWithTheKeys) {
    brimvale::testing::PrivateDisplay outer(kWidth, kHeight + kOuterStrip);
    if (!outer.ok()) GTEST_SKIP() << "no Xvfb";
    MutterSession mutter(kWidth, kHeight, outer.name());
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    OuterSeat seat(outer.name());
    ASSERT_TRUE(seat.d());
    const fs::path dir = fs::path(mutter.runtime_dir()).parent_path() / "brimvale";
    // On the right, from x 1200; the Wayland window, mapped over it, holds (700, 900) wherever
    // mutter puts it.
    auto x11 = mutter.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size", "700x900",
                             "--position", "1200,150", "--title", "x11"},
                            {"GDK_BACKEND=x11"});
    ASSERT_TRUE(wait_for_line(*x11, "ready", 30s)) << "the X11 window never drew";
    // Mapped last, the Wayland window has the keyboard.
    auto wayland = mutter.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size",
                                 "1000x900", "--title", "wayland"},
                                {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(wait_for_line(*wayland, "focus in", 30s)) << "the Wayland window never had the keyboard";
    auto program = mutter.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    Log log(*program);
    auto scope = mutter.enter();
    XView x;
    ASSERT_TRUE(x.d());
    const auto island = island_once_drawn(x);
    ASSERT_TRUE(island) << "the pill was never drawn\n" << log.all();
    const auto x11_window = x.find("x11");
    ASSERT_TRUE(x11_window) << "the X11 window is not on the display";
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // Outside the island's box, and inside it beside the open panel (Today's, 820 x 412).
        const auto [cx, cy] = round % 2 == 0 ? std::pair(1700, 900) : std::pair(1420, 600);
        // The Wayland window takes the keyboard back with a click of its own.
        if (round > 0) {
            seat.click(700, 900);
            ASSERT_TRUE(wait_for_line(*wayland, "focus in", 30s)) << "the Wayland window never took the keyboard\n"
                                                                << log.all();
        }
        // The click that opens the panel, once the island has the pointer on the pill, moves the
        // keyboard to the island.
        ASSERT_TRUE(brimvale::testing::click_until_focus_out(*wayland, [&] { hover_then_press(seat, x, kWidth / 2, 6); }))
            << "the panel never took the keyboard\n" << log.all();
        // Once the island's window has come down to the open panel's box (it takes the whole box
        // while the panel opens), the point is beside it.
        XGeometry g;
        ASSERT_TRUE(eventually([&] {
            g = geometry_of(x, *island);
            return g.width < 960 && (cx >= g.x + g.width || cy >= g.y + g.height);
        }, 20s)) << "the island's window stayed " << g.width << "x" << g.height << " over " << cx << "," << cy;
        seat.click(cx, cy);
        ASSERT_TRUE(wait_for_line(*x11, "click", 10s)) << "the click never reached the X11 window\n" << log.all();
        // The X focus in the X11 window (its toplevel or the toolkit's focus window inside it).
        ASSERT_TRUE(eventually([&] { return x.focus_within(*x11_window); }, 10s))
            << "the X11 window never got the X focus\n" << log.all();
        seat.type({XK_k});
        ASSERT_TRUE(wait_for_line(*x11, "text " + std::string(round + 1, 'k'), 10s))
            << "the keys went elsewhere\n" << log.all();
    }
    EXPECT_TRUE(alive(program->pid()));
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0);
}

// Mutter nested in an Xvfb, an X11 window with the keyboard: a click on the pill and one on the X11
// window just after, both made before the program takes in the first (held still meanwhile, as a
// busy machine holds it). The panel opens and closes again at once, asking for no keyboard: the
// keys typed next reach the X11 window.
TEST(XWaylandIsland, UnderNestedMutterAClickElsewhereBeforeThePanelHasOpenedKeepsTheKeysThere) {
    brimvale::testing::PrivateDisplay outer(kWidth, kHeight + kOuterStrip);
    if (!outer.ok()) GTEST_SKIP() << "no Xvfb";
    MutterSession mutter(kWidth, kHeight, outer.name());
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    OuterSeat seat(outer.name());
    ASSERT_TRUE(seat.d());
    const fs::path dir = fs::path(mutter.runtime_dir()).parent_path() / "brimvale";
    auto x11 = mutter.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size", "700x900",
                             "--position", "1200,150", "--title", "x11"},
                            {"GDK_BACKEND=x11"});
    ASSERT_TRUE(wait_for_line(*x11, "focus in", 30s)) << "the X11 window never had the keyboard";
    auto program = mutter.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    Log log(*program);
    auto scope = mutter.enter();
    XView x;
    ASSERT_TRUE(x.d());
    const auto island = island_once_drawn(x);
    ASSERT_TRUE(island) << "the pill was never drawn\n" << log.all();
    // The island's window grows to the box as the panel opens and comes back to the pill as it closes.
    XSelectInput(x.d(), *island, StructureNotifyMask);
    const auto configured = [&](auto wanted) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            const auto event = brimvale::testing::next_x_event(x.d());
            if (event && event->type == ConfigureNotify && event->xconfigure.window == *island &&
                wanted(event->xconfigure.height))
                return true;
        }
        return false;
    };
    const int at = hover(seat, x, kWidth / 2, 6);
    program->signal(SIGSTOP);
    press(seat, at, 6);
    seat.click(1700, 900);
    const bool reached = wait_for_line(*x11, "click", 10s).has_value();
    program->signal(SIGCONT);
    ASSERT_TRUE(reached) << "the click never reached the X11 window";
    ASSERT_TRUE(configured([](int height) { return height >= 300; })) << "the panel never opened\n" << log.all();
    ASSERT_TRUE(configured([](int height) { return height < 100; })) << "the panel stayed open\n" << log.all();
    seat.type({XK_k});
    std::string heard;
    while (auto line = x11->read_line(10s)) {
        heard += *line + "\n";
        if (*line == "text k" || *line == "focus out") break;
    }
    EXPECT_TRUE(heard.ends_with("text k\n")) << "the X11 window heard:\n" << heard << log.all();
    EXPECT_TRUE(alive(program->pid()));
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0);
}

}  // namespace
