#include "shell/sim/sim_window.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "platform/sim/sim_display.h"
#include "shell/context.h"

namespace brimvale::shell::sim {
namespace {

using platform::DisplayInfo;

// A display at scale 1 on the left and one at 1.5 on its right.
std::shared_ptr<platform::sim::SimDisplay> two_displays() {
    auto display = std::make_shared<platform::sim::SimDisplay>();
    display->set_monitors({DisplayInfo{"A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                           DisplayInfo{"B", {1920, 0, 2880, 1620}, {1920, 0, 2880, 1620}, 1.5}},
                          0);
    return display;
}

TEST(SimWindow, SizesInTheScaleOfTheDisplayNearestItsCentre) {
    SimWindow window(build_app_context().windows.front(), two_displays());
    EXPECT_EQ(window.state().size, (PixelSize{960, 760}));
    EXPECT_FALSE(window.is_visible());

    ASSERT_TRUE(window.set_position({1500, 0}));  // its centre lies on the second display
    EXPECT_EQ(*window.scale_factor(), 1.5);
    ASSERT_TRUE(window.set_logical_size(960, 760));
    EXPECT_EQ(*window.inner_size(), (PixelSize{1440, 1140}));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (auto [width, height] : {std::pair{nan, 10.0}, {-5.0, 10.0}, {10.0, 1e12}}) {
        EXPECT_EQ(window.set_logical_size(width, height).error(), "invalid window size") << width << " " << height;
        EXPECT_EQ(*window.inner_size(), (PixelSize{1440, 1140}));
    }
}

TEST(SimWindow, ShowingRestoresWithoutTheFocusAndFocusNeedsAWindowInSight) {
    SimWindow window(build_app_context().windows.front(), two_displays());
    ASSERT_TRUE(window.set_focus());
    EXPECT_FALSE(window.is_focused());  // hidden

    window.set_minimised(true);
    ASSERT_TRUE(window.show());
    ASSERT_TRUE(window.show());
    const auto state = window.state();
    EXPECT_TRUE(state.visible);
    EXPECT_FALSE(state.minimised);
    EXPECT_FALSE(state.focused);
    EXPECT_EQ(state.show_count, 2u);

    window.set_minimised(true);
    ASSERT_TRUE(window.set_focus());
    EXPECT_FALSE(window.is_focused());
    window.set_minimised(false);
    ASSERT_TRUE(window.set_focus());
    EXPECT_TRUE(window.is_focused());
}

// A click reaches the page inside the input region of a shown window, and without a compositor only
// inside the island's outline too.
TEST(SimWindow, AClickLandsOnlyWhereTheWindowTakesThePointer) {
    SimWindow window(build_app_context().windows.front(), two_displays());
    ASSERT_TRUE(window.show());
    EXPECT_FALSE(window.takes_click_at(480, 10)) << "no input region given yet";
    ASSERT_TRUE(window.set_input_region({{375, 0, 210, 40}, {0, 700, 10, 100}}));
    ASSERT_TRUE(window.set_visible_shape({platform::IslandOutline{.x = 375, .y = 0, .width = 210, .height = 30}}));
    struct Case {
        bool composited;
        std::int32_t x, y;
        bool lands;
    } cases[] = {
        {true, 375, 0, true},    {true, 584, 39, true},   {true, 585, 10, false}, {true, 480, 40, false},
        {true, 374, 10, false},  {true, 5, 759, true},    {true, 5, 760, false},  // beyond the window
        {false, 480, 10, true},  {false, 480, 35, false},  // cut to the outline
    };
    for (const auto& c : cases) {
        window.set_composited(c.composited);
        EXPECT_EQ(window.takes_click_at(c.x, c.y), c.lands) << c.x << "," << c.y << " composited " << c.composited;
    }
    window.set_composited(true);
    window.set_minimised(true);
    EXPECT_FALSE(window.takes_click_at(480, 10)) << "minimised";
}

TEST(SimWindow, AClosedEventLoopRefusesEveryRequest) {
    SimWindow window(build_app_context().windows.front(), two_displays());
    ASSERT_TRUE(window.show());
    ASSERT_TRUE(window.set_focus());
    window.set_failing(WindowOp::move, true);
    EXPECT_EQ(window.set_position({1, 1}).error(), "simulated window failure");
    EXPECT_TRUE(window.outer_position());

    window.close_event_loop();
    const std::string closed = "the event loop has been closed";
    EXPECT_EQ(window.outer_position().error(), closed);
    EXPECT_EQ(window.inner_position().error(), closed);
    EXPECT_EQ(window.inner_size().error(), closed);
    EXPECT_EQ(window.scale_factor().error(), closed);
    EXPECT_EQ(window.available_displays().error(), closed);
    EXPECT_EQ(window.primary_display().error(), closed);
    EXPECT_EQ(window.set_position({2, 2}).error(), closed);
    EXPECT_EQ(window.set_logical_size(10, 10).error(), closed);
    EXPECT_EQ(window.show().error(), closed);
    EXPECT_EQ(window.set_ignore_cursor_events(true).error(), closed);
    EXPECT_EQ(window.set_focus().error(), closed);
    EXPECT_FALSE(window.is_focused());
    EXPECT_FALSE(window.is_visible());
    EXPECT_TRUE(window.state().moves.empty());
}

}  // namespace
}  // namespace brimvale::shell::sim
