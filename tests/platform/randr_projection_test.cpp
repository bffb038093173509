#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "controls/display_mode.h"
#include "platform/linux/randr_display_config.h"
#include "platform/linux/randr_projection.h"
#include "support/private_display.h"
#include "support/silent_x_display.h"

using namespace brimvale;
using platform::CrtcPlacement;
using platform::CrtcSetting;
using platform::RandrLayout;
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

// The server's side of a change, kept as a layout: a CRTC must fit the screen as it is, the screen
// cannot shrink past a lit CRTC, and the primary goes with its output's CRTC, as a server may do.
// The CRTC call or size call named by number fails, after taking effect where `applies` says so.
class FakeRandr final : public platform::RandrLayer {
public:
    explicit FakeRandr(RandrLayout layout) : state(std::move(layout)) {}

    std::optional<RandrLayout> read_layout() override { return state; }
    bool size_allowed(std::uint32_t width, std::uint32_t height) override { return width <= 8192 && height <= 8192; }

    bool set_crtc(const CrtcSetting& c) override {
        ++crtc_calls;
        const auto [w, h] = c.mode == 0 ? std::pair<std::uint32_t, std::uint32_t>{0, 0} : kSizes.at(c.mode);
        if (static_cast<std::uint32_t>(c.x) + w > state.size.width || static_cast<std::uint32_t>(c.y) + h > state.size.height)
            return false;
        if (crtc_calls == fail_crtc_call && !applies) return false;
        for (auto& current : state.crtcs)
            if (current.crtc == c.crtc) current = c;
        const bool primary_lit = std::ranges::any_of(state.crtcs, [&](const CrtcSetting& s) {
            return std::ranges::find(s.outputs, state.primary) != s.outputs.end();
        });
        if (!primary_lit) state.primary = 0;
        return crtc_calls != fail_crtc_call;
    }

    bool set_screen_size(const platform::ScreenSize& size) override {
        ++size_calls;
        for (const auto& c : state.crtcs) {
            if (c.mode == 0) continue;
            const auto [w, h] = kSizes.at(c.mode);
            if (static_cast<std::uint32_t>(c.x) + w > size.width || static_cast<std::uint32_t>(c.y) + h > size.height)
                return false;
        }
        if (size_calls == fail_size_call && !applies) return false;
        state.size = size;
        return size_calls != fail_size_call;
    }

    bool set_primary(std::uint32_t output) override {
        state.primary = output;
        return true;
    }

    RandrLayout state;
    int fail_crtc_call = 0;
    int fail_size_call = 0;
    bool applies = false;
    int crtc_calls = 0;
    int size_calls = 0;

private:
    inline static const std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> kSizes{
        {k2560.id, {2560, 1440}}, {k1920.id, {1920, 1080}}, {k1280.id, {1280, 720}}, {k1024.id, {1024, 768}}};
};

constexpr platform::ScreenSize kPanelSize{1920, 1080, 508, 285};

// The laptop and monitor above as the server holds them: the panel alone on CRTC 40.
RandrLayout panel_only() { return {{{40, k1920.id, 0, 0, 1, {50}}, {41, 0, 0, 0, 1, {}}}, kPanelSize, 50}; }

// Both screens lit side by side, the monitor on CRTC 41 to the right.
RandrLayout extended() {
    return {{{40, k1920.id, 0, 0, 1, {50}}, {41, k2560.id, 1920, 0, 1, {60}}}, {4480, 1440, 1185, 381}, 50};
}

std::vector<RandrOutput> extended_outputs() {
    auto outputs = laptop_and_monitor();
    outputs[0].crtc = 41;
    outputs[0].mode = k2560.id;
    outputs[0].x = 1920;
    return outputs;
}

}  // namespace

// Through the server's side, each mode ends in the layout its plan gives.
TEST(RandrProjection, TheFourModesAppliedThroughTheServer) {
    struct Case {
        const char* what;
        std::uint32_t topology;
        RandrLayout after;
    };
    const Case cases[] = {
        {"pc only leaves the panel as it is", 1, panel_only()},
        {"duplicate", 2, {{{40, k1920.id, 0, 0, 1, {50}}, {41, k1920.id, 0, 0, 1, {60}}}, kPanelSize, 50}},
        {"extend", 4, {{{40, k1920.id, 0, 0, 1, {50}}, {41, k2560.id, 1920, 0, 1, {60}}}, {4480, 1440, 1185, 381}, 50}},
        {"second only", 8, {{{40, k2560.id, 0, 0, 1, {60}}, {41, 0, 0, 0, 1, {}}}, {2560, 1440, 677, 381}, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRandr server(panel_only());
        auto layout = platform::plan_projection(laptop_and_monitor(), c.topology);
        ASSERT_TRUE(layout);
        EXPECT_TRUE(platform::apply_projection(server, *layout));
        EXPECT_EQ(server.state, c.after);
    }
}

// A change the server refuses part-way leaves the layout it found: CRTCs, size and primary.
TEST(RandrProjection, AChangeThatFailsPartWayPutsTheOldLayoutBack) {
    struct Case {
        const char* what;
        RandrLayout found;
        std::uint32_t topology;
        int fail_crtc_call;
        int fail_size_call;
        bool applies;
    };
    const Case cases[] = {
        {"second only: lighting the monitor fails after the panel went dark", panel_only(), 8, 2, 0, false},
        {"second only: the monitor lit, yet the call failed", panel_only(), 8, 2, 0, true},
        {"second only: the panel would not go dark", panel_only(), 8, 1, 0, false},
        {"second only: the screen would not resize", panel_only(), 8, 0, 1, false},
        {"extend: lighting the monitor fails", panel_only(), 4, 1, 0, false},
        {"extend: the screen grew, yet the call failed", panel_only(), 4, 0, 1, true},
        {"duplicate from extended: relighting the monitor fails", extended(), 2, 2, 0, false},
        {"pc only from extended: the screen would not shrink", extended(), 1, 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRandr server(c.found);
        server.fail_crtc_call = c.fail_crtc_call;
        server.fail_size_call = c.fail_size_call;
        server.applies = c.applies;
        const auto outputs = c.found == extended() ? extended_outputs() : laptop_and_monitor();
        auto layout = platform::plan_projection(outputs, c.topology);
        ASSERT_TRUE(layout);
        EXPECT_FALSE(platform::apply_projection(server, *layout));
        EXPECT_EQ(server.state, c.found);
    }
}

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

// A display whose socket takes the connection and never answers: every display-mode command gives
// its answer for no display within the bound of the first answer, never a wait for ever.
TEST(RandrProjection, ADisplayThatNeverAnswersIsNoneWithinTheBound) {
    using namespace std::chrono_literals;
    brimvale::testing::SilentXDisplay silent;
    ASSERT_TRUE(silent.ok());
    controls::DisplayModeControl control(platform::make_randr_display_config());
    const auto started = std::chrono::steady_clock::now();
    const auto state = control.state();
    EXPECT_EQ(state.displays, 0u);
    EXPECT_EQ(state.mode, std::nullopt);
    for (auto mode : {controls::ProjectMode::pc_only, controls::ProjectMode::duplicate, controls::ProjectMode::extend,
                      controls::ProjectMode::second_only}) {
        auto result = control.set_mode(mode);
        ASSERT_FALSE(result);
        EXPECT_EQ(controls::to_string(result.error()), mode == controls::ProjectMode::pc_only
                                                           ? "Windows did not accept the display mode"
                                                           : "connect a second display to use this mode");
    }
    // Each of the seven display questions is bounded by a second; a wait for ever never ends.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}
