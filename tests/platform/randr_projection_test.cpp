#include <gtest/gtest.h>

#include "controls/display_mode.h"
#include "platform/linux/randr_display_config.h"
#include "platform/linux/randr_projection.h"
#include "support/private_display.h"

using namespace brimvale;
using platform::CrtcPlacement;
using platform::ProjectionLayout;
using platform::RandrMode;
using platform::RandrOutput;

namespace {

constexpr RandrMode k2560{1, 2560, 1440}, k1920{2, 1920, 1080}, k1280{3, 1280, 720}, k1024{4, 1024, 768};

// A laptop panel that is lit and an external screen that is off, the external one listed first
// as some drivers do.
std::vector<RandrOutput> laptop_and_monitor() {
    return {
        {.id = 60, .name = "HDMI-1", .modes = {k2560, k1920, k1280}, .crtcs = {40, 41}},
        {.id = 50, .name = "eDP-1", .modes = {k1920, k1280}, .crtcs = {40, 41}, .crtc = 40, .mode = k1920.id},
    };
}

}  // namespace

TEST(RandrProjection, TheFourModesAsLayouts) {
    struct Case {
        const char* what;
        std::uint32_t topology;
        std::optional<ProjectionLayout> layout;
    };
    const Case cases[] = {
        {"pc only keeps the panel", 1, ProjectionLayout{{{40, 50, k1920.id, 0, 0}}, 1920, 1080}},
        {"duplicate at the largest common size", 2,
         ProjectionLayout{{{40, 50, k1920.id, 0, 0}, {41, 60, k1920.id, 0, 0}}, 1920, 1080}},
        {"extend to the right of the panel", 4,
         ProjectionLayout{{{40, 50, k1920.id, 0, 0}, {41, 60, k2560.id, 1920, 0}}, 4480, 1440}},
        {"second only takes the panel's CRTC", 8, ProjectionLayout{{{40, 60, k2560.id, 0, 0}}, 2560, 1440}},
        {"an unknown topology", 3, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::plan_projection(laptop_and_monitor(), c.topology), c.layout) << c.what;
}

TEST(RandrProjection, LayoutsThatCannotBeShown) {
    auto no_common = laptop_and_monitor();
    no_common[0].modes = {k2560, k1024};
    EXPECT_FALSE(platform::plan_projection(no_common, 2)) << "no size both screens have";
    EXPECT_TRUE(platform::plan_projection(no_common, 4));

    auto one_crtc = laptop_and_monitor();
    for (auto& o : one_crtc) o.crtcs = {40};
    EXPECT_FALSE(platform::plan_projection(one_crtc, 4)) << "both screens need the same CRTC";
    EXPECT_TRUE(platform::plan_projection(one_crtc, 8)) << "the panel gives its CRTC up";

    const std::vector<RandrOutput> alone{laptop_and_monitor()[1]};
    for (std::uint32_t t : {2u, 4u, 8u}) EXPECT_FALSE(platform::plan_projection(alone, t)) << t;
    EXPECT_TRUE(platform::plan_projection(alone, 1));
}

TEST(RandrProjection, TopologyOfTheLitOutputs) {
    auto lit = [](RandrOutput o, std::uint32_t crtc, std::int32_t x) {
        o.crtc = crtc;
        o.mode = o.modes.front().id;
        o.x = x;
        return o;
    };
    const RandrOutput hdmi = laptop_and_monitor()[0];
    RandrOutput panel = laptop_and_monitor()[1];
    panel.crtc = 0;
    struct Case {
        std::vector<RandrOutput> outputs;
        std::optional<std::uint32_t> topology;
    };
    const Case cases[] = {
        {{hdmi, lit(panel, 40, 0)}, 1},
        {{lit(hdmi, 41, 0), lit(panel, 40, 0)}, 2},
        {{lit(hdmi, 41, 1920), lit(panel, 40, 0)}, 4},
        {{lit(hdmi, 41, 0), panel}, 8},
        {{hdmi, panel}, std::nullopt},
        // Without a built-in panel the first connected output is the PC's own.
        {{lit(RandrOutput{.id = 7, .name = "DP-1", .modes = {k1920}}, 40, 0), RandrOutput{.id = 8, .name = "DP-2"}}, 1},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(platform::topology_of(cases[i].outputs), cases[i].topology) << i;
}

// Xvfb's one output: the count is one and a mode that needs a second display is refused before
// anything changes; "pc only" is the one it can take.
TEST(RandrProjection, OneOutputUnderXvfb) {
    brimvale::testing::PrivateDisplay display(1024, 768);
    ASSERT_TRUE(display.ok());
    controls::DisplayModeControl control(platform::make_randr_display_config());
    const auto before = control.state();
    EXPECT_EQ(before.displays, 1u);
    EXPECT_EQ(before.mode, controls::ProjectMode::pc_only);
    for (auto mode : {controls::ProjectMode::duplicate, controls::ProjectMode::extend, controls::ProjectMode::second_only}) {
        auto result = control.set_mode(mode);
        ASSERT_FALSE(result);
        EXPECT_EQ(controls::to_string(result.error()), "connect a second display to use this mode");
    }
    EXPECT_TRUE(control.set_mode(controls::ProjectMode::pc_only));
    EXPECT_EQ(control.state().mode, controls::ProjectMode::pc_only);
}
