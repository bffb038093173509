// The real `brimvale` island on an X server of its own: under xcompmgr the desktop shows around the
// black pill; without a compositor the window is cut to the island's shape.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "shell/desktop_island.h"
#include "support/pill_outline.h"

namespace {

using namespace std::chrono_literals;
using brimvale::testing::ChildProcess;
using brimvale::testing::eventually;

constexpr unsigned long kDesktop = brimvale::testing::kDesktopColour;

// The pill's black, give or take the page's shading.
bool dark(unsigned long pixel) {
    return (pixel >> 16 & 0xFF) < 0x20 && (pixel >> 8 & 0xFF) < 0x20 && (pixel & 0xFF) < 0x20;
}

// The desktop, or a blend of it with a sliver of the island's antialiased edge.
bool about_desktop(unsigned long pixel) {
    for (int shift : {16, 8, 0})
        if (std::abs(static_cast<int>(pixel >> shift & 0xFF) - static_cast<int>(kDesktop >> shift & 0xFF)) > 0x20)
            return false;
    return true;
}

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom outside
    bool empty() const { return right <= left || bottom <= top; }
};

class IslandShape : public brimvale::testing::DesktopIsland {
protected:
    // No window manager: the island's own window sits on the root, where its shape is looked at.
    IslandShape() { window_manager = false; }

    void SetUp() override {
        DesktopIsland::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The desktop: a plain colour as a root pixmap, which xcompmgr paints too.
        Pixmap tile = XCreatePixmap(x, root, 1, 1, static_cast<unsigned>(DefaultDepth(x, DefaultScreen(x))));
        GC gc = XCreateGC(x, tile, 0, nullptr);
        XSetForeground(x, gc, kDesktop);
        XFillRectangle(x, tile, gc, 0, 0, 1, 1);
        XFreeGC(x, gc);
        XChangeProperty(x, root, XInternAtom(x, "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&tile), 1);
        XSetWindowBackgroundPixmap(x, root, tile);
        XClearWindow(x, root);
        XSync(x, False);
    }

    void TearDown() override {
        program.reset();
        compositor.reset();
        DesktopIsland::TearDown();
    }

    void start_compositor() {
        if (::access("/usr/bin/xcompmgr", X_OK) != 0) GTEST_SKIP() << "no xcompmgr";
        compositor = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/xcompmgr"});
        const Atom manager = XInternAtom(x, "_NET_WM_CM_S0", False);
        ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(x, manager) != None; })) << "xcompmgr did not start";
    }

    // The program, and its window's box on the screen.
    void start_program(std::vector<std::string> env = {}) {
        DesktopIsland::start_program(std::move(env));
        if (HasFatalFailure()) return;
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(x, island, &a));
        area = {left, top, left + a.width, top + a.height};
        depth = a.depth;
    }

    // What the screen shows inside the island's window.
    struct Shot {
        Box area;
        std::vector<unsigned long> pixels;
        unsigned long at(int sx, int sy) const {
            return pixels[static_cast<std::size_t>(sy - area.top) * (area.right - area.left) + (sx - area.left)];
        }
        Box black() const {
            Box b{area.right, area.bottom, area.left, area.top};
            for (int sy = area.top; sy < area.bottom; ++sy) {
                for (int sx = area.left; sx < area.right; ++sx) {
                    if (!dark(at(sx, sy))) continue;
                    b.left = std::min(b.left, sx);
                    b.top = std::min(b.top, sy);
                    b.right = std::max(b.right, sx + 1);
                    b.bottom = std::max(b.bottom, sy + 1);
                }
            }
            return b;
        }
    };
    Shot screenshot() {
        Shot shot{area, {}};
        XImage* image = XGetImage(x, root, area.left, area.top, static_cast<unsigned>(area.right - area.left),
                                  static_cast<unsigned>(area.bottom - area.top), AllPlanes, ZPixmap);
        if (!image) return shot;
        for (int sy = 0; sy < area.bottom - area.top; ++sy) {
            for (int sx = 0; sx < area.right - area.left; ++sx) shot.pixels.push_back(XGetPixel(image, sx, sy) & 0xFFFFFF);
        }
        XDestroyImage(image);
        return shot;
    }
    // The island is drawn: black pixels, and the window's bottom corner shows the desktop.
    bool island_drawn(Shot& shot) {
        shot = screenshot();
        return !shot.pixels.empty() && !shot.black().empty() &&
               shot.at(area.right - 2, area.bottom - 2) == kDesktop;
    }

    // Screen pixels of the island's window that are not the desktop although the island's outline
    // is surely elsewhere: paint left behind.
    int ghosts(const Shot& shot, const brimvale::testing::TopPill& outline) const {
        int count = 0;
        for (int sy = area.top; sy < area.bottom; ++sy)
            for (int sx = area.left; sx < area.right; ++sx)
                if (!about_desktop(shot.at(sx, sy)) && outline.surely(sx - area.left + 0.5, sy - area.top + 0.5, false, 3))
                    ++count;
        return count;
    }

    // The island at about the given size (the page's own rounding may add a few pixels): its box
    // measured below the fillets, and nothing but the desktop outside its outline.
    bool shows_only(const brimvale::testing::TopPill& expected, Shot& shot, int& left_behind) {
        shot = screenshot();
        if (shot.pixels.empty()) return false;
        const Box all = shot.black();
        if (all.empty()) return false;
        // A row below the fillets, and inside a pill as short as the resting one.
        const int row = area.top + static_cast<int>(std::min(expected.flare + 8, expected.height * 0.6));
        int left = area.right, right = area.left;
        for (int sx = area.left; sx < area.right; ++sx) {
            if (!dark(shot.at(sx, row))) continue;
            left = std::min(left, sx);
            right = std::max(right, sx + 1);
        }
        const double width = right - left, height = all.bottom - area.top;
        auto near = [](double measured, double wanted) { return std::abs(measured - wanted) <= wanted * 0.02 + 3; };
        left_behind = -1;  // not yet the size asked for
        measured = {left - area.left, 0, right - area.left, all.bottom - area.top};
        if (!near(width, expected.width) || !near(height, expected.height)) return false;
        brimvale::testing::TopPill outline = expected;
        outline.x = left - area.left;
        outline.width = width;
        outline.height = height;
        // A few blended pixels at the fillets' thin tips are the page's antialiasing; paint left
        // behind by an earlier frame covers thousands.
        left_behind = ghosts(shot, outline);
        return left_behind <= 20;
    }

    Box measured;  // the island's box in the last look, window pixels

    // The box around the window's input shape, window pixels.
    Box input_box() const {
        int count = 0, ordering = 0;
        Box box{area.right, area.bottom, area.left, area.top};
        XRectangle* rects = XShapeGetRectangles(x, island, ShapeInput, &count, &ordering);
        for (int i = 0; i < count; ++i) {
            box.left = std::min<int>(box.left, rects[i].x);
            box.top = std::min<int>(box.top, rects[i].y);
            box.right = std::max(box.right, rects[i].x + rects[i].width);
            box.bottom = std::max(box.bottom, rects[i].y + rects[i].height);
        }
        if (rects) XFree(rects);
        return box;
    }
    // About the pill at the top of the window's middle (210 × 15 at rest, a little more as the
    // pointer nears it), far from the whole window.
    static bool takes_only_the_pill(const Box& b) {
        return b.left <= 480 && 480 < b.right && b.top <= 7 && 7 < b.bottom && b.right - b.left < 400 &&
               b.bottom - b.top < 100;
    }

    // The middle of each tab label in the open panel's tab bar, left to right (window pixels).
    std::vector<int> tab_centres(const Shot& shot, int panel_left, int panel_right) const {
        std::vector<int> centres;
        int start = -1, last = -1;
        for (int wx = panel_left + 50; wx < panel_right - 50; ++wx) {
            bool text = false;
            for (int wy = 10; wy < 30 && !text; ++wy) {
                const unsigned long p = shot.at(area.left + wx, area.top + wy);
                text = (p >> 16 & 0xFF) > 0x60 && (p >> 8 & 0xFF) > 0x60 && (p & 0xFF) > 0x60;
            }
            if (!text) continue;
            if (start < 0 || wx - last > 8) {
                if (start >= 0) centres.push_back((start + last) / 2);
                start = wx;
            }
            last = wx;
        }
        if (start >= 0) centres.push_back((start + last) / 2);
        return centres;
    }

    std::unique_ptr<ChildProcess> compositor;
    Box area;
    int depth = 0;
};

TEST_F(IslandShape, UnderACompositorTheDesktopShowsAroundThePill) {
    start_compositor();
    start_program();
    EXPECT_EQ(depth, 32) << "a see-through window needs an RGBA visual";
    Shot shot;
    ASSERT_TRUE(eventually([&] { return island_drawn(shot); })) << "the window hides the desktop";
    const Box pill = shot.black();
    EXPECT_LT((pill.right - pill.left) * (pill.bottom - pill.top), (area.right - area.left) * (area.bottom - area.top) / 4);
    EXPECT_TRUE(dark(shot.at((pill.left + pill.right) / 2, (pill.top + pill.bottom) / 2))) << "the pill is black";
    EXPECT_EQ(shot.at(area.left + 1, area.bottom - 2), kDesktop);
}

TEST_F(IslandShape, WithoutACompositorTheWindowIsCutToTheIsland) {
    start_program();
    int count = 0, ordering = 0;
    Box shape;
    auto shaped = [&] {
        XRectangle* rects = XShapeGetRectangles(x, island, ShapeBounding, &count, &ordering);
        if (!rects) return false;
        shape = {area.right, area.bottom, area.left, area.top};
        for (int i = 0; i < count; ++i) {
            shape.left = std::min(shape.left, area.left + rects[i].x);
            shape.top = std::min(shape.top, area.top + rects[i].y);
            shape.right = std::max(shape.right, area.left + rects[i].x + rects[i].width);
            shape.bottom = std::max(shape.bottom, area.top + rects[i].y + rects[i].height);
        }
        XFree(rects);
        return count > 0 && (shape.right - shape.left) < (area.right - area.left);
    };
    ASSERT_TRUE(eventually(shaped)) << "the window keeps its whole rectangle";
    Shot shot;
    ASSERT_TRUE(eventually([&] { return island_drawn(shot); }))
        << "the window hides the desktop: " << std::hex << shot.at(area.right - 2, area.bottom - 2) << std::dec
        << " black " << shot.black().left << "," << shot.black().top << "-" << shot.black().right << ","
        << shot.black().bottom << " shape " << shape.left << "," << shape.top << "-" << shape.right << ","
         << shape.bottom << " centre " << std::hex << shot.at((shape.left + shape.right) / 2, (shape.top + shape.bottom) / 2) << std::dec << " area " << area.left << "," << area.top << "-" << area.right << "," << area.bottom;
    // What the screen shows of the window is the shape: the island inside, the desktop around it.
    const Box black = shot.black();
    EXPECT_GE(black.left, shape.left);
    EXPECT_GE(black.top, shape.top);
    EXPECT_LE(black.right, shape.right);
    EXPECT_LE(black.bottom, shape.bottom);
    EXPECT_TRUE(dark(shot.at((shape.left + shape.right) / 2, (shape.top + shape.bottom) / 2))) << "the pill is black";
    if (shape.bottom < area.bottom) {
        EXPECT_EQ(shot.at((shape.left + shape.right) / 2, shape.bottom), kDesktop);
    }
    if (shape.left > area.left) {
        EXPECT_EQ(shot.at(shape.left - 1, (shape.top + shape.bottom) / 2), kDesktop);
    }
}

// Without a compositor the bounding shape is the resting pill's own outline: its two rounded
// corners are cut away and its fillets are part of it.
TEST_F(IslandShape, WithoutACompositorTheShapeIsThePillsOutline) {
    start_program();
    const int width = area.right - area.left, height = area.bottom - area.top;
    // The resting pill, 210 × 15, centred at the top of the window; radius 10, fillets of 10.
    const brimvale::testing::TopPill pill{375, 0, 210, 15, 10, 10, 1.0};
    int stray = 0, missing = 0;
    auto matches = [&] {
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(x, island, ShapeBounding, &count, &ordering);
        if (!rects) return false;
        std::vector<bool> in(static_cast<std::size_t>(width) * height);
        for (int i = 0; i < count; ++i)
            for (int yy = std::max(0, int(rects[i].y)); yy < std::min(height, rects[i].y + rects[i].height); ++yy)
                for (int xx = std::max(0, int(rects[i].x)); xx < std::min(width, rects[i].x + rects[i].width); ++xx)
                    in[static_cast<std::size_t>(yy) * width + xx] = true;
        XFree(rects);
        stray = missing = 0;
        for (int yy = 0; yy < height; ++yy) {
            for (int xx = 0; xx < width; ++xx) {
                const bool shaped = in[static_cast<std::size_t>(yy) * width + xx];
                if (shaped && pill.surely(xx + 0.5, yy + 0.5, false)) ++stray;
                if (!shaped && pill.surely(xx + 0.5, yy + 0.5, true)) ++missing;
            }
        }
        return stray == 0 && missing == 0;
    };
    EXPECT_TRUE(eventually(matches)) << stray << " pixels outside the outline, " << missing << " of it left out";
}

// Under a compositor nothing cuts the window: its input shape alone lets a click beside the pill
// through to the window beneath. It is the pill's whether or not the pointer is over the pill, so
// a click that comes with the pointer's first move onto the pill needs no one to switch it.
TEST_F(IslandShape, UnderACompositorOnlyThePillTakesThePointer) {
    start_compositor();
    // The window beneath: the whole screen, mapped before the island, so below it.
    const Window beneath = XCreateSimpleWindow(x, root, 0, 0, 1920, 1080, 0, 0, kDesktop);
    XSelectInput(x, beneath, ButtonPressMask);
    XMapWindow(x, beneath);
    XSync(x, False);
    start_program();
    Shot shot;
    ASSERT_TRUE(eventually([&] { return island_drawn(shot); })) << "the island never showed";
    Box taken;
    ASSERT_TRUE(eventually([&] { return takes_only_the_pill(taken = input_box()); }))
        << "input shape " << taken.left << "," << taken.top << "-" << taken.right << "," << taken.bottom;

    XTestFakeMotionEvent(x, -1, area.left + 100, area.top + 300, CurrentTime);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XSync(x, False);
    XEvent event{};
    EXPECT_TRUE(eventually([&] { return XCheckWindowEvent(x, beneath, ButtonPressMask, &event) != False; }, 10s))
        << "a click beside the pill never reached the window beneath";

    // Onto the pill and at once a click: it opens the panel.
    XTestFakeMotionEvent(x, -1, area.left + kPillX, area.top + kPillY, CurrentTime);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XSync(x, False);
    EXPECT_TRUE(eventually([&] { return covered(100, 300); }, 10s)) << "the click on the pill was lost";
    EXPECT_FALSE(XCheckWindowEvent(x, beneath, ButtonPressMask, &event)) << "it reached the window beneath";
}

// Under a compositor what the island no longer covers shows the desktop again at once: the open
// panel, each switch to a smaller tab and the collapse leave nothing behind outside the outline.
TEST_F(IslandShape, UnderACompositorNothingStaysWhereTheIslandWas) {
    start_compositor();
    start_program();
    Shot shot;
    ASSERT_TRUE(eventually([&] { return island_drawn(shot); })) << "the island never showed";
    using brimvale::testing::TopPill;
    // Panels centred at the top of the window: radius 30, fillets of 22 (tab sizes at scale 1).
    auto panel = [](double width, double height) { return TopPill{480 - width / 2, 0, width, height, 30, 22, 1.0}; };
    int left_behind = 0;
    auto settles = [&](const TopPill& outline, const char* what) {
        // Generous for a loaded machine; stale paint never goes away on its own.
        const bool clean = eventually([&] { return shows_only(outline, shot, left_behind); }, 10s);
        EXPECT_TRUE(clean) << what << ": " << left_behind << " pixels left behind (-1: another size), box " << measured.left << ","
                       << measured.top << "-" << measured.right << "," << measured.bottom;
        return clean;
    };

    // The panel's outline may settle a frame or two before its tab labels are all painted.
    std::vector<int> tabs;
    auto tab_bar = [&](int panel_left, int panel_right) {
        return eventually([&] {
            shot = screenshot();
            tabs = tab_centres(shot, panel_left, panel_right);
            return tabs.size() == 10;
        }, 10s);
    };
    click(480, 7);
    ASSERT_TRUE(settles(panel(820, 412), "the Today panel"));
    ASSERT_TRUE(tab_bar(70, 890)) << "the tab bar: " << tabs.size() << " labels";
    click(tabs[9], 20);
    ASSERT_TRUE(settles(panel(780, 480), "the Settings panel"));
    ASSERT_TRUE(tab_bar(90, 870)) << "the tab bar: " << tabs.size() << " labels";
    click(tabs[7], 20);
    ASSERT_TRUE(settles(panel(680, 190), "the Power panel"));
    // The collapse button: a 28 px circle 16 px from the panel's right and 6 px from its top.
    click(measured.right - 16 - 14, 6 + 14);
    // Then the pointer leaves, as a user's would, so the pill goes back to rest.
    std::this_thread::sleep_for(300ms);
    XTestFakeMotionEvent(x, -1, area.left + 900, area.top + 700, CurrentTime);
    XSync(x, False);
    // The resting pill, 210 × 15: radius 10, fillets of 10.
    settles(TopPill{375, 0, 210, 15, 10, 10, 1.0}, "the collapsed pill");
}

// The island follows a compositor that starts after it and stops again, under a window manager:
// each time it turns see-through or is cut to its outline, the desktop shows around it, and its
// panel opens and closes by click.
class IslandUnderAChangingCompositor : public IslandShape {
protected:
    IslandUnderAChangingCompositor() { window_manager = true; }

    bool shaped() {
        int bounding = 0, clip = 0;
        int bx, by, cx, cy;
        unsigned bw, bh, cw, ch;
        return XShapeQueryExtents(x, island, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch) && bounding;
    }

    // The island's window as it is now (a change of look may give it a new one), with the look
    // wanted, drawn: black inside, the desktop in the window's far corners, and only the pill
    // taking the pointer.
    bool looks(bool see_through) {
        island = find_island();
        if (!island) return false;
        XWindowAttributes a;
        Window child;
        if (!XGetWindowAttributes(x, island, &a)) return false;
        XTranslateCoordinates(x, island, root, 0, 0, &left, &top, &child);
        area = {left, top, left + a.width, top + a.height};
        if ((a.depth == 32) != see_through || shaped() == see_through) return false;
        Shot shot;
        return island_drawn(shot) && shot.at(area.left + 1, area.bottom - 2) == kDesktop &&
               shot.at(area.left + 1, area.top + 300) == kDesktop && takes_only_the_pill(input_box());
    }

    // Opens the panel with a click on the pill and closes it with its collapse button.
    void opens_and_closes(const char* when) {
        SCOPED_TRACE(when);
        open_panel();
        if (HasFatalFailure()) return;
        // The collapse button: a 28 px circle 16 px in from the panel's right and 6 px from its top.
        ASSERT_TRUE(eventually([&] {
            if (!covered(100, 300)) return true;
            const Shot shot = screenshot();
            int right = 0;
            for (int wx = 0; wx < area.right - area.left; ++wx)
                if (dark(shot.at(area.left + wx, area.top + 100))) right = wx + 1;
            click(right - 16 - 14, 6 + 14);
            return eventually([&] { return !covered(100, 300); }, 5s);
        }, 30s)) << "the panel never closed";
    }

    // Waits for an event of `type` on `window`, whose events this connection has asked for.
    bool next_event(Window window, int type, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        XEvent event{};
        while (std::chrono::steady_clock::now() < end) {
            while (XPending(x) > 0) {
                XNextEvent(x, &event);
                if (event.type == type && event.xany.window == window) return true;
            }
            pollfd fd{ConnectionNumber(x), POLLIN, 0};
            ::poll(&fd, 1, 50);
        }
        return false;
    }

    void snapshot(const std::string& name) {
        // For a person to look at, when asked for.
        if (const char* where = std::getenv("BRIMVALE_SHOTS_DIR"))
            ChildProcess({"/usr/bin/import", "-window", "root", std::string(where) + "/" + name + ".png"}).wait(30s);
    }
};

TEST_F(IslandUnderAChangingCompositor, TheIslandFollowsItEitherWay) {
    if (::access("/usr/bin/openbox", X_OK) != 0) GTEST_SKIP() << "no openbox";
    start_program();
    ASSERT_TRUE(eventually([&] { return looks(false); }, 60s)) << "no island cut to its outline at the start";
    snapshot("1-no-compositor");

    start_compositor();
    ASSERT_TRUE(eventually([&] { return looks(true); }, 30s)) << "the island did not turn see-through";
    snapshot("2-compositor-started");
    opens_and_closes("under the compositor that started late");
    ASSERT_TRUE(eventually([&] { return looks(true); }, 30s));

    compositor.reset();
    ASSERT_TRUE(eventually([&] { return looks(false); }, 30s)) << "the island was not cut to its outline again";
    snapshot("3-compositor-stopped");
    opens_and_closes("after the compositor stopped");
    ASSERT_TRUE(eventually([&] { return looks(false); }, 30s));
}

// A press on a tab of the open panel the moment the island is made anew for a compositor that
// starts or stops lands all the same: the tab it was aimed at opens. Ten changes in a row, each
// press made as soon as the X server says the old window has gone from the screen.
TEST_F(IslandUnderAChangingCompositor, ATabPressedAsTheIslandIsMadeAnewOpens) {
    if (::access("/usr/bin/openbox", X_OK) != 0) GTEST_SKIP() << "no openbox";
    if (::access("/usr/bin/xcompmgr", X_OK) != 0) GTEST_SKIP() << "no xcompmgr";
    start_program();
    ASSERT_TRUE(eventually([&] { return looks(false); }, 60s)) << "no island cut to its outline at the start";
    open_panel();
    if (HasFatalFailure()) return;
    using brimvale::testing::TopPill;
    // Panels centred at the top of the window: radius 30, fillets of 22 (tab sizes at scale 1).
    struct Tab {
        int index;
        double width, height;
        const char* name;
    };
    const Tab today{1, 820, 412, "Today"}, power{7, 680, 190, "Power"}, settings{9, 780, 480, "Settings"};
    const Tab order[] = {settings, power, today};
    auto panel = [](const Tab& t) { return TopPill{480 - t.width / 2, 0, t.width, t.height, 30, 22, 1.0}; };
    int left_behind = 0;
    Shot shot;
    // The panel opens on Today, unless a second press on the pill, made while it was still growing,
    // chose another tab: Today is chosen again, from the bar of the panel as it stands.
    ASSERT_TRUE(eventually([&] {
        int panel_left = -1, panel_right = -1;
        shot = screenshot();
        for (int wx = 0; wx < area.right - area.left; ++wx) {
            if (!dark(shot.at(area.left + wx, area.top + 100))) continue;
            if (panel_left < 0) panel_left = wx;
            panel_right = wx + 1;
        }
        if (shows_only(panel(today), shot, left_behind)) return true;
        const std::vector<int> tabs = panel_left < 0 ? std::vector<int>{} : tab_centres(shot, panel_left, panel_right);
        if (tabs.size() == 10) click(tabs[today.index], 20);
        return false;
    }, 30s)) << "the Today panel: box " << measured.left << "," << measured.top << "-" << measured.right << ","
             << measured.bottom;
    Tab shown = today;
    for (int round = 0; round < 10; ++round) {
        const bool starting = round % 2 == 0;
        const Tab& next = order[round % 3];
        SCOPED_TRACE(std::string("round ") + std::to_string(round + 1) + ": the " + next.name +
                     " tab as the compositor " + (starting ? "starts" : "stops"));
        // The tab's place in the bar of the panel shown now, once its labels are all painted.
        std::vector<int> tabs;
        const int panel_left = static_cast<int>(480 - shown.width / 2);
        const int panel_right = static_cast<int>(480 + shown.width / 2);
        ASSERT_TRUE(eventually([&] {
            tabs = tab_centres(screenshot(), panel_left, panel_right);
            return tabs.size() == 10;
        }, 10s)) << "the tab bar: " << tabs.size() << " labels";
        XTestFakeMotionEvent(x, -1, left + tabs[next.index], top + 20, CurrentTime);
        // The old window's end on the screen is told to this connection.
        const Window old = island;
        XSelectInput(x, old, StructureNotifyMask);
        XSync(x, False);
        if (starting) {
            compositor = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/xcompmgr"});
        } else {
            compositor.reset();
        }
        ASSERT_TRUE(next_event(old, UnmapNotify, 10s)) << "the island's window stayed on the screen";
        XTestFakeButtonEvent(x, 1, True, CurrentTime);
        XTestFakeButtonEvent(x, 1, False, CurrentTime);
        XSync(x, False);
        // The new window, with the look the compositor asks for.
        ASSERT_TRUE(eventually([&] {
            island = find_island();
            XWindowAttributes a;
            if (!island || island == old || !XGetWindowAttributes(x, island, &a) || (a.depth == 32) != starting)
                return false;
            Window child;
            XTranslateCoordinates(x, island, root, 0, 0, &left, &top, &child);
            area = {left, top, left + a.width, top + a.height};
            return true;
        }, 30s)) << "no new window for the island";
        EXPECT_TRUE(eventually([&] { return shows_only(panel(next), shot, left_behind); }, 10s))
            << "the press was lost: " << left_behind << " pixels left behind (-1: another size), box "
            << measured.left << "," << measured.top << "-" << measured.right << "," << measured.bottom;
        if (HasFailure()) return;
        shown = next;
    }
}

// Without a tray host on the session bus (a bus address where nothing listens), a right-click on
// the pill opens the tray's menu: a popup window of the program's own beside the island. Its
// three items: "Show Brimvale", "Select screen region", "Quit Brimvale".
class IslandMenu : public IslandShape {
protected:
    void open_menu() {
        start_program({"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string()});
        if (HasFatalFailure()) return;
        Shot shot;
        ASSERT_TRUE(eventually([&] { return island_drawn(shot); })) << "the island never showed";
        XTestFakeMotionEvent(x, -1, area.left + 480, area.top + 7, CurrentTime);
        XSync(x, False);
        std::this_thread::sleep_for(300ms);
        XTestFakeButtonEvent(x, 3, True, CurrentTime);
        XTestFakeButtonEvent(x, 3, False, CurrentTime);
        XSync(x, False);
        ASSERT_TRUE(eventually([&] { return menu_shows(); })) << "no menu opened";
    }

    // The item'th of the three, clicked.
    void choose(int item) {
        const int height = menu.bottom - menu.top;
        XTestFakeMotionEvent(x, -1, (menu.left + menu.right) / 2, menu.top + height * (2 * item + 1) / 6, CurrentTime);
        XSync(x, False);
        std::this_thread::sleep_for(300ms);
        XTestFakeButtonEvent(x, 1, True, CurrentTime);
        XTestFakeButtonEvent(x, 1, False, CurrentTime);
        XSync(x, False);
    }

    bool panel_opens() {
        return eventually([&] {
            const Box black = screenshot().black();
            return !black.empty() && black.bottom - black.top > 300;
        }, 10s);
    }

    Box menu;

private:
    bool menu_shows() {
        const Atom type = XInternAtom(x, "_NET_WM_WINDOW_TYPE", False);
        const Atom popup = XInternAtom(x, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
        Window parent, r, *children = nullptr;
        unsigned n = 0;
        bool found = false;
        if (!XQueryTree(x, root, &r, &parent, &children, &n)) return false;
        for (unsigned i = 0; i < n && !found; ++i) {
            Atom actual;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            XWindowAttributes a;
            if (XGetWindowProperty(x, children[i], type, 0, 1, False, XA_ATOM, &actual, &format, &count, &after,
                                   &data) == Success && data && count == 1 &&
                *reinterpret_cast<Atom*>(data) == popup && XGetWindowAttributes(x, children[i], &a) &&
                a.map_state == IsViewable && a.height > 30) {
                menu = {a.x, a.y, a.x + a.width, a.y + a.height};
                found = true;
            }
            if (data) XFree(data);
        }
        if (children) XFree(children);
        return found;
    }
};

// "Quit Brimvale" ends the program as the tray's would.
TEST_F(IslandMenu, WithoutATrayARightClickOnThePillOffersTheMenu) {
    ASSERT_NO_FATAL_FAILURE(open_menu());
    choose(2);
    EXPECT_EQ(program->wait(60s), 0);
}

// "Show Brimvale" opens the panel: the island drawn far below the pill's height. Without a window
// manager and under one.
class IslandMenuUnderAWindowManager : public IslandMenu {
protected:
    IslandMenuUnderAWindowManager() { window_manager = true; }
};

TEST_F(IslandMenu, ShowBrimvaleFromTheMenuOpensThePanel) {
    ASSERT_NO_FATAL_FAILURE(open_menu());
    choose(0);
    EXPECT_TRUE(panel_opens()) << "the panel never opened";
}

TEST_F(IslandMenuUnderAWindowManager, ShowBrimvaleFromTheMenuOpensThePanel) {
    ASSERT_NO_FATAL_FAILURE(open_menu());
    choose(0);
    EXPECT_TRUE(panel_opens()) << "the panel never opened";
}

}  // namespace
