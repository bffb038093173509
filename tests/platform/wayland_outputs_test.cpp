// The outputs' one model: the events' rules and the logical place every reader takes from them.
#include <gtest/gtest.h>
#include <wayland-client-protocol.h>

#include "platform/linux/wayland_outputs.h"

namespace {

using namespace brimvale::platform;
using namespace brimvale::platform::wayland;

TEST(WaylandOutputs, ThePlaceIsXdgOutputsWhereGivenElseTheShownPixelsOverTheScale) {
    struct Case {
        const char* what;
        std::int32_t transform, scale;
        bool xdg_position, xdg_size;
        ScreenRect area;
        std::int32_t monitor_width;  // the region's pixels as shown
    };
    const Case cases[] = {
        {"xdg_output's place and size", WL_OUTPUT_TRANSFORM_NORMAL, 2, true, true, {1000, 50, 1800, 500}, 1600},
        {"no xdg_output: wl_output's position, pixels over the scale", WL_OUTPUT_TRANSFORM_NORMAL, 2, false, false,
         {10, 20, 810, 470}, 1600},
        {"no xdg_output, turned a quarter", WL_OUTPUT_TRANSFORM_90, 1, false, false, {10, 20, 910, 1620}, 900},
        {"xdg_output's position only", WL_OUTPUT_TRANSFORM_NORMAL, 1, true, false, {1000, 50, 2600, 950}, 1600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wayland::OutputInfo o;
        o.global = 7;
        output_geometry(o, 10, 20, c.transform);
        output_mode(o, WL_OUTPUT_MODE_CURRENT, 1600, 900);
        output_mode(o, 0, 640, 480);  // a mode that is not the current one changes nothing
        output_scale(o, c.scale);
        if (c.xdg_position) output_logical_position(o, 1000, 50);
        if (c.xdg_size) output_logical_size(o, 800, 450);
        output_logical_size(o, 0, -3);  // nonsense is passed over
        EXPECT_TRUE(o.has_mode);
        EXPECT_EQ(logical_area(o), c.area);
        EXPECT_EQ(shown_width(o), c.monitor_width);
    }
}

TEST(WaylandOutputs, AModeBeyondAnySideIsNoMode) {
    wayland::OutputInfo o;
    output_mode(o, WL_OUTPUT_MODE_CURRENT, 1 << 20, 900);
    EXPECT_FALSE(o.has_mode);
    EXPECT_EQ(logical_area(o), (ScreenRect{0, 0, 0, 0}));
    output_geometry(o, 0, 0, 99);  // an unknown transform reads as none
    EXPECT_EQ(o.transform, 0);
}

}  // namespace
