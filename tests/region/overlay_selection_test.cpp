// The selection overlay's logic: the rectangle an outline gives, the points it keeps, how a run
// ends, and a whole selection over the simulated screen.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "base/imaging/imaging.h"
#include "platform/sim/sim_screen.h"
#include "region/overlay_selection.h"

using namespace brimvale;
using namespace brimvale::region;
using platform::MonitorEntry;
using platform::OverlayEvent;
using platform::ScreenPoint;
using Kind = platform::OverlayEvent::Kind;

namespace {

constexpr MonitorEntry kMonitor{0, 0, 1920, 1080, 1, 96};

class NoKeys final : public platform::KeyStateReader {
public:
    bool escape = false;
    bool is_key_down(std::uint32_t vk) const override { return escape && vk == 0x1B; }
};

struct SelectionRig {
    SelectionRig() : tracker({kMonitor}, cancel, screen, keys, clock) {}
    void send(Kind kind, std::int32_t x = 0, std::int32_t y = 0) { tracker.on_event({kind, 0, {x, y}}); }
    std::optional<RegionError> error() {
        auto out = tracker.take_outcome();
        if (!out) return std::nullopt;
        if (auto* e = std::get_if<RegionError>(&*out)) return *e;
        return std::nullopt;
    }
    std::atomic<bool> cancel{false};
    std::shared_ptr<platform::sim::SimScreen> screen = std::make_shared<platform::sim::SimScreen>();
    std::shared_ptr<NoKeys> keys = std::make_shared<NoKeys>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    OverlayTracker tracker;
};

TEST(RegionOverlay, RectangleFromAnOutline) {
    struct Case {
        const char* name;
        std::vector<ScreenPoint> points;
        std::optional<RegionRect> rect;
        RegionError error = RegionError::too_small;
    };
    const MonitorEntry m{-100, 0, 5000, 5000, 1, 96};
    const std::vector<Case> cases = {
        {"click", {{10, 10}, {10, 10}}, {}},
        {"thin stroke", {{0, 0}, {300, 2}, {0, 1}}, {}},
        {"4 x 4", {{0, 0}, {4, 0}, {4, 4}}, RegionRect{0, 0, 4, 4}},
        {"3 x 100", {{0, 0}, {3, 0}, {3, 100}}, {}},
        {"4096 x 4096", {{0, 0}, {4096, 0}, {4096, 4096}}, RegionRect{0, 0, 4096, 4096}},
        {"4097 x 4096", {{0, 0}, {4097, 0}, {4097, 4096}}, {}, RegionError::too_large},
        {"leaves the monitor", {{-500, 10}, {20, -30}, {6000, 40}}, RegionRect{-100, 0, 5000, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rect = selection_from_outline(m, c.points);
        if (c.rect) {
            ASSERT_TRUE(rect);
            EXPECT_EQ(*rect, *c.rect);
        } else {
            ASSERT_FALSE(rect);
            EXPECT_EQ(rect.error(), c.error);
        }
    }
}

TEST(RegionOverlay, PointsThreePixelsApartUpToTwoThousand) {
    SelectionRig rig;
    rig.send(Kind::left_down, 0, 0);
    for (auto [x, y] : {std::pair{2, 0}, {2, 2}, {0, 2}, {-2, -2}}) rig.send(Kind::move, x, y);  // within 2 px
    EXPECT_EQ(rig.tracker.outline_on(0).size(), 1u);
    for (int i = 1; i <= 2500; ++i) rig.send(Kind::move, 3 * i, i % 2);
    EXPECT_EQ(rig.tracker.outline_on(0).size(), kMaxOutlinePoints);
    EXPECT_TRUE(rig.tracker.outline_on(1).empty());
    rig.send(Kind::left_up, 10, 500);
    auto outcome = rig.tracker.take_outcome();
    ASSERT_TRUE(outcome);
    auto& selection = std::get<RegionSelection>(*outcome);
    EXPECT_EQ(selection.points.size(), kMaxOutlinePoints + 1) << "the release point comes on top";
    EXPECT_EQ(selection.rect, (RegionRect{0, 0, 1920, 500}));
}

TEST(RegionOverlay, EndingsOfARun) {
    struct Case {
        const char* name;
        std::function<void(SelectionRig&)> act;
        std::optional<RegionError> error;
    };
    const std::vector<Case> cases = {
        {"escape message", [](SelectionRig& r) { r.send(Kind::escape); }, RegionError::cancelled},
        {"escape held", [](SelectionRig& r) { r.keys->escape = true; }, RegionError::cancelled},
        {"right button", [](SelectionRig& r) { r.send(Kind::right_down); }, RegionError::cancelled},
        {"closed", [](SelectionRig& r) { r.send(Kind::close); }, RegionError::cancelled},
        {"cancel flag", [](SelectionRig& r) { r.cancel = true; }, RegionError::cancelled},
        {"grab lost while drawing", [](SelectionRig& r) { r.send(Kind::left_down); r.send(Kind::capture_lost); },
         RegionError::cancelled},
        {"grab lost without drawing", [](SelectionRig& r) { r.send(Kind::capture_lost); }, std::nullopt},
        {"display change", [](SelectionRig& r) { r.send(Kind::display_changed); }, RegionError::layout_changed},
        {"escape right after the release",
         [](SelectionRig& r) {
             r.send(Kind::left_down, 0, 0);
             r.send(Kind::move, 50, 50);
             r.send(Kind::left_up, 100, 0);
             r.send(Kind::escape);
         },
         RegionError::cancelled},
        {"90 s", [](SelectionRig& r) { r.clock->advance(std::chrono::milliseconds(90'001)); }, RegionError::timed_out},
        {"89 s", [](SelectionRig& r) { r.clock->advance(std::chrono::seconds(89)); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionRig rig;
        c.act(rig);
        EXPECT_EQ(rig.tracker.poll(), c.error.has_value());
        EXPECT_EQ(rig.error(), c.error);
    }
}

TEST(RegionOverlay, ALayoutChangeIsFoundAtTheNextCheck) {
    SelectionRig rig;
    rig.screen->set_monitors({kMonitor, {1920, 0, 1280, 1024, 2, 96}});
    rig.clock->advance(std::chrono::milliseconds(250));
    EXPECT_FALSE(rig.tracker.poll()) << "checked only after more than 250 ms";
    rig.clock->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(rig.tracker.poll());
    EXPECT_EQ(rig.error(), RegionError::layout_changed);

    SelectionRig scaled;
    scaled.screen->set_monitors({{0, 0, 1920, 1080, 1, 144}});
    scaled.clock->advance(std::chrono::milliseconds(300));
    EXPECT_TRUE(scaled.tracker.poll()) << "a scaling change counts";
}

struct SelectorRig {
    std::shared_ptr<platform::sim::SimScreen> screen = std::make_shared<platform::sim::SimScreen>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    OverlaySelector selector{screen, screen, std::make_shared<NoKeys>(), clock};
    std::atomic<bool> cancel{false};
    int capturing = 0;
    RegionOutcome run() { return selector.select_and_capture(cancel, [this] { ++capturing; }); }
};

TEST(RegionOverlay, AScriptedSelectionIsCapturedFromTheScreen) {
    SelectorRig rig;
    rig.screen->set_monitors({{-1280, 0, 1280, 1024, 2, 96}, kMonitor});
    rig.screen->script({{{Kind::left_down, 1, {300, 200}}, {}},
                        {{Kind::move, 1, {340, 200}}, {}},
                        {{Kind::move, 1, {340, 230}}, {}},
                        {{Kind::left_up, 1, {300, 230}}, {}}});
    auto outcome = rig.run();
    ASSERT_TRUE(std::holds_alternative<RegionCapture>(outcome));
    auto& capture = std::get<RegionCapture>(outcome);
    EXPECT_EQ(capture.rect, (RegionRect{300, 200, 40, 30}));
    EXPECT_EQ(rig.capturing, 1);
    EXPECT_FALSE(rig.screen->overlay_showing());
    auto png = imaging::decode(capture.png.bytes());
    ASSERT_TRUE(png);
    ASSERT_EQ(png->pixels.size(), 40u * 30 * 4);
    // The outline is the rectangle itself: every pixel is bright and the screen's own.
    for (std::uint32_t y = 0; y < 30; ++y)
        for (std::uint32_t x = 0; x < 40; ++x) {
            std::uint8_t bgra[4];
            platform::sim::SimScreen::pattern_pixel(300 + x, 200 + y, bgra);
            const auto* px = &png->pixels[(y * 40 + x) * 4];
            ASSERT_EQ(px[0], bgra[2]);
            ASSERT_EQ(px[1], bgra[1]);
            ASSERT_EQ(px[2], bgra[0]);
            ASSERT_EQ(px[3], 255);
        }
}

// An overlay during which the displays change just as the run ends some other way.
class ChangingOverlay final : public platform::RegionOverlay {
public:
    std::function<void(platform::OverlayDriver&)> act;
    std::shared_ptr<platform::sim::SimScreen> screen;
    bool run(const std::vector<MonitorEntry>&, platform::OverlayDriver& driver) override {
        screen->set_monitors({kMonitor, {1920, 0, 1280, 1024, 2, 96}});
        act(driver);
        while (!driver.poll()) {
        }
        return true;
    }
};

TEST(RegionOverlay, OnlyTheLayoutCheckReportsALayoutChange) {
    struct Case {
        const char* name;
        std::function<void(platform::OverlayDriver&, std::atomic<bool>&, NoKeys&, ManualClock&)> act;
        RegionError error;
    };
    const std::vector<Case> cases = {
        {"cancel flag", [](auto&, auto& cancel, auto&, auto&) { cancel = true; }, RegionError::cancelled},
        {"escape held", [](auto&, auto&, auto& keys, auto&) { keys.escape = true; }, RegionError::cancelled},
        {"time limit", [](auto&, auto&, auto&, auto& clock) { clock.advance(std::chrono::seconds(91)); },
         RegionError::timed_out},
        {"quit", [](auto& driver, auto&, auto&, auto&) { driver.on_event({Kind::quit, 0, {}}); }, RegionError::cancelled},
        {"layout check", [](auto&, auto&, auto&, auto& clock) { clock.advance(std::chrono::milliseconds(251)); },
         RegionError::layout_changed},
        // An ending the windows decided is checked against the displays once they close.
        {"right button", [](auto& driver, auto&, auto&, auto&) { driver.on_event({Kind::right_down, 0, {}}); },
         RegionError::layout_changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = std::make_shared<platform::sim::SimScreen>();
        auto keys = std::make_shared<NoKeys>();
        auto clock = std::make_shared<ManualClock>();
        auto overlay = std::make_shared<ChangingOverlay>();
        std::atomic<bool> cancel{false};
        overlay->screen = screen;
        overlay->act = [&](platform::OverlayDriver& driver) { c.act(driver, cancel, *keys, *clock); };
        OverlaySelector selector(screen, overlay, keys, clock);
        EXPECT_EQ(std::get<RegionError>(selector.select_and_capture(cancel, {})), c.error);
    }
}

TEST(RegionOverlay, RunsThatEndBeforeTheCapture) {
    {
        SelectorRig rig;
        std::vector<MonitorEntry> many;
        for (int i = 0; i < 17; ++i) many.push_back({i * 100, 0, 100, 100, std::uint64_t(i + 1), 96});
        rig.screen->set_monitors(many);
        EXPECT_EQ(std::get<RegionError>(rig.run()), RegionError::unavailable);
        EXPECT_EQ(rig.screen->overlay_runs(), 0u) << "no overlay is shown";
    }
    {
        SelectorRig rig;
        rig.screen->set_overlay_fails(true);
        EXPECT_EQ(std::get<RegionError>(rig.run()), RegionError::unavailable);
    }
    {
        SelectorRig rig;
        rig.screen->script({{{Kind::left_down, 0, {10, 10}}, {}}, {{Kind::left_up, 0, {10, 10}}, {}}});
        EXPECT_EQ(std::get<RegionError>(rig.run()), RegionError::too_small);
        EXPECT_EQ(rig.capturing, 0);
    }
    {
        SelectorRig rig;
        rig.cancel = true;
        EXPECT_EQ(std::get<RegionError>(rig.run()), RegionError::cancelled);
        EXPECT_EQ(rig.screen->overlay_runs(), 0u);
    }
    {
        SelectorRig rig;
        rig.screen->set_frame_failure(platform::ScreenFailure::failed);
        rig.screen->script({{{Kind::left_down, 0, {10, 10}}, {}}, {{Kind::move, 0, {50, 10}}, {}},
                            {{Kind::left_up, 0, {50, 50}}, {}}});
        EXPECT_EQ(std::get<RegionError>(rig.run()), RegionError::capture_failed);
        EXPECT_EQ(rig.capturing, 1);
    }
}

}  // namespace
