// The pill and its tendril on an X server with no compositor, where the window is cut to what the
// page shows: the pointer (XTest motion, as a mouse's, or warped) on the pill or near it grows it,
// and a little further off draws the tendril toward the pointer, which the cut shape takes in whole.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "shell/desktop_island.h"

namespace {

using namespace std::chrono_literals;
using brimvale::testing::eventually;

struct Case {
    const char* name;
    bool window_manager;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class IslandTendril : public brimvale::testing::DesktopIsland, public ::testing::WithParamInterface<Case> {
protected:
    IslandTendril() { window_manager = GetParam().window_manager; }

    // The box around the window's bounding shape, window pixels; empty without a shape.
    struct Box {
        int left = 0, top = 0, right = 0, bottom = 0;
    };
    Box shape_box() {
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(x, island, ShapeBounding, &count, &ordering);
        Box box{1 << 20, 1 << 20, -(1 << 20), -(1 << 20)};
        for (int i = 0; i < count; ++i) {
            box.left = std::min<int>(box.left, rects[i].x);
            box.top = std::min<int>(box.top, rects[i].y);
            box.right = std::max(box.right, rects[i].x + rects[i].width);
            box.bottom = std::max(box.bottom, rects[i].y + rects[i].height);
        }
        if (rects) XFree(rects);
        return count > 0 ? box : Box{};
    }
    void move_to(int wx, int wy) {
        XTestFakeMotionEvent(x, -1, left + wx, top + wy, CurrentTime);
        XSync(x, False);
    }
    bool dark(int wx, int wy) {
        const unsigned long p = pixel(wx, wy);
        return (p >> 16 & 0xFF) < 0x30 && (p >> 8 & 0xFF) < 0x30 && (p & 0xFF) < 0x30;
    }
};

TEST_P(IslandTendril, HoverGrowsThePillAndTheTendrilShowsWhole) {
    if (window_manager && !manager) GTEST_SKIP() << "no openbox";
    move_to(kPillX, 700);  // far from the pill before the page looks
    start_program();
    if (HasFatalFailure()) return;
    // At rest the shape is the resting pill's (15 px tall, its fillets within it).
    ASSERT_TRUE(eventually([&] { return shape_box().bottom > 0 && shape_box().bottom <= 20; }, 30s))
        << "resting shape bottom " << shape_box().bottom;

    // On the pill: the pill grows (58 px tall near the pointer).
    move_to(kPillX, 7);
    EXPECT_TRUE(eventually([&] { return shape_box().bottom >= 50; }, 10s)) << "hover left the pill at " << shape_box().bottom;

    // Off again first: once grown, the pill stays so out to 100 px.
    move_to(kPillX, 700);
    ASSERT_TRUE(eventually([&] { return shape_box().bottom > 0 && shape_box().bottom <= 20; }, 10s))
        << "the pill did not rest again: " << shape_box().bottom;

    // 95 px below the resting pill: too far for the pill to grow, near enough for the tendril, which
    // hangs straight down toward the pointer. The shape takes it in, and it shows black down its
    // middle from the pill's edge (15 px; the mascot sits inside) to past 35 px.
    move_to(kPillX, 15 + 95);
    ASSERT_TRUE(eventually([&] { return shape_box().bottom >= 40 && shape_box().bottom < 100; }, 10s))
        << "the shape did not take the tendril in: bottom " << shape_box().bottom;
    const Box box = shape_box();
    EXPECT_LT(box.right - box.left, 260) << "the pill grew";
    int first_light = -1;
    EXPECT_TRUE(eventually([&] {
        first_light = -1;
        for (int wy = 15; wy < 36 && first_light < 0; ++wy)
            if (!dark(kPillX, wy)) first_light = wy;
        return first_light < 0;
    }, 10s)) << "the tendril is cut at y " << first_light;

    // Far away again: the tendril is drawn back and the shape is the pill's alone.
    move_to(kPillX, 700);
    EXPECT_TRUE(eventually([&] { return shape_box().bottom > 0 && shape_box().bottom <= 20; }, 10s))
        << "shape bottom " << shape_box().bottom;
}

// A program that warps the pointer (xdotool mousemove, a keyboard pointer tool) moves no device:
// one that puts it near the pill, off its shape, grows the pill all the same, and one that takes it
// far away lets it rest.
TEST_P(IslandTendril, APointerWarpedNearThePillGrowsIt) {
    if (window_manager && !manager) GTEST_SKIP() << "no openbox";
    move_to(kPillX, 700);
    start_program();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] { return shape_box().bottom > 0 && shape_box().bottom <= 20; }, 30s))
        << "resting shape bottom " << shape_box().bottom;
    auto warp_to = [&](int wx, int wy) {
        XWarpPointer(x, None, root, 0, 0, 0, 0, left + wx, top + wy);
        XSync(x, False);
    };
    warp_to(kPillX, 15 + 25);
    EXPECT_TRUE(eventually([&] { return shape_box().bottom >= 50; }, 10s)) << "shape bottom " << shape_box().bottom;
    warp_to(kPillX, 700);
    EXPECT_TRUE(eventually([&] { return shape_box().bottom > 0 && shape_box().bottom <= 20; }, 10s))
        << "shape bottom " << shape_box().bottom;
}

INSTANTIATE_TEST_SUITE_P(NoCompositor, IslandTendril,
                         ::testing::Values(Case{"no_window_manager", false}, Case{"openbox", true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
