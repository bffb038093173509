#include "island/click_through.h"

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "island_rig.h"
#include "island/outline.h"

namespace brimvale::island {
namespace {

using namespace testing;

TEST(CursorFrame, ExactOverTheWindowAndCoarseElsewhere) {
    const IslandRect at_one{500, 0, 1.0, 960, 760};
    const IslandRect at_two{0, 0, 2.0, 1920, 1520};
    struct Case {
        IslandRect rect;
        std::int32_t lx, ly;
        bool inside;
        CursorFrame want;
    };
    const std::vector<Case> cases = {
        {at_one, 150, 20, true, {true, true, 150, 20}},
        {at_one, 0, 0, false, {true, false, 0, 0}},
        {at_one, -100, 10, false, {false, false, -96, 0}},
        {at_one, -103, 14, false, {false, false, -96, 0}},  // same 32-pixel cell
        {at_one, 960, 10, false, {false, false, 960, 0}},   // x = width is outside
        {at_one, 16, -16, false, {false, false, 32, -32}},  // halves round away from zero
        {at_one, 100, 760, true, {false, false, 96, 768}},  // never inside while not present
        {at_two, 301, 41, false, {true, false, 150.5, 20.5}},
        {at_two, -2000, 4000, false, {false, false, -992, 2016}},
        {IslandRect{0, 0, 0.0, 960, 760}, 10, 10, true, {false, false, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto got = cursor_frame_for(c.lx, c.ly, c.rect, c.inside);
        EXPECT_EQ(got, c.want) << c.lx << "," << c.ly << " at " << c.rect.scale << ": "
                               << cursor_frame_json(got).dump();
    }
    EXPECT_EQ(cursor_frame_json({false, false, -96, 0}).dump(),
              R"({"present":false,"inside":false,"x":-96.0,"y":0.0})");
}

TEST(ClickThrough, EachTickActsOnlyOnChange) {
    HitAreaStore hit_areas;
    ASSERT_TRUE(hit_areas.publish(1, {{100, 0, 200, 40}}));
    const IslandRect rect{500, 0, 1.0, 960, 760};
    struct Tick {
        std::optional<ScreenPoint> cursor;
        std::optional<IslandRect> rect;
        std::optional<bool> set_click_through;
        std::optional<CursorFrame> frame;
    };
    const std::vector<Tick> ticks = {
        {ScreenPoint{400, 10}, rect, true, CursorFrame{false, false, -96, 0}},  // first tick always acts
        {ScreenPoint{397, 12}, rect, std::nullopt, std::nullopt},               // same coarse cell
        {std::nullopt, rect, std::nullopt, std::nullopt},                       // cursor unreadable
        {ScreenPoint{650, 20}, std::nullopt, std::nullopt, std::nullopt},       // window unreadable
        {ScreenPoint{650, 20}, rect, false, CursorFrame{true, true, 150, 20}},
        {ScreenPoint{651, 20}, rect, std::nullopt, CursorFrame{true, true, 151, 20}},
        {ScreenPoint{800, 20}, rect, true, CursorFrame{true, false, 300, 20}},  // right edge is outside
        {ScreenPoint{800, 20}, rect, std::nullopt, std::nullopt},
    };
    ClickThroughState state;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        const auto actions = click_through_decide(state, ticks[i].cursor, ticks[i].rect, hit_areas);
        EXPECT_EQ(actions.set_click_through, ticks[i].set_click_through) << "tick " << i;
        EXPECT_EQ(actions.emit_frame, ticks[i].frame) << "tick " << i;
    }
}

// Where the pointer cannot be read any more (a Wayland surface it has left, XWayland's pointer on
// no X11 window) the page is told once that it is gone, then nothing until it is back.
TEST(ClickThrough, APointerThatCanNoLongerBeReadIsGoneOnce) {
    HitAreaStore hit_areas;
    ASSERT_TRUE(hit_areas.publish(1, {{100, 0, 200, 40}}));
    const IslandRect rect{500, 0, 1.0, 960, 760};
    ClickThroughState state;
    EXPECT_EQ(click_through_decide(state, ScreenPoint{650, 20}, rect, hit_areas).emit_frame,
              (CursorFrame{true, true, 150, 20}));
    EXPECT_EQ(click_through_decide(state, std::nullopt, rect, hit_areas).emit_frame,
              (CursorFrame{false, false, 160, 32}));
    EXPECT_EQ(click_through_decide(state, std::nullopt, rect, hit_areas).emit_frame, std::nullopt);
    EXPECT_EQ(click_through_decide(state, std::nullopt, std::nullopt, hit_areas).emit_frame, std::nullopt);
    EXPECT_EQ(click_through_decide(state, ScreenPoint{651, 21}, rect, hit_areas).emit_frame,
              (CursorFrame{true, true, 151, 21}));
}

TEST(ClickThrough, TheInputRegionCoversEveryPixelOfEachHitRectangle) {
    using platform::PixelRect;
    EXPECT_EQ(input_region_of({{375, 0, 210, 40}}), (std::vector<PixelRect>{{375, 0, 210, 40}}));
    EXPECT_EQ(input_region_of({{374.5, 0.25, 210, 39.5}}), (std::vector<PixelRect>{{374, 0, 211, 40}}));
    EXPECT_EQ(input_region_of({{-3.5, 10, 2, 2}, {0, 0, 0, 5}, {5, 5, 5, 0}}),
              (std::vector<PixelRect>{{-4, 10, 3, 2}}));  // empty rectangles take nothing
    EXPECT_TRUE(input_region_of({}).empty());
}

TEST(ClickThrough, TheWindowTakesTheMouseOnlyInsideTheHitArea) {
    IslandRig rig({display(0, 0, 1920, 1080, 1.0, 40)});
    rig.window->place({480, 0});
    HitAreaStore hit_areas;
    ASSERT_TRUE(hit_areas.publish(1, {{375, 0, 210, 40}}));
    ClickThroughState state;
    auto step_at = [&](ScreenPoint at) {
        rig.desk->set_cursor(at);
        click_through_step(state, *rig.cursor, *rig.host, hit_areas);
        return rig.window->state().ignore_cursor_events;
    };
    EXPECT_EQ(step_at({100, 500}), true);
    EXPECT_EQ(step_at({960, 20}), false);   // over the pill
    EXPECT_EQ(step_at({960, 45}), true);    // just below it
    EXPECT_EQ(step_at({1064, 10}), false);  // its last column
    ASSERT_TRUE(hit_areas.publish(2, {}));  // an empty list leaves no hit area
    EXPECT_EQ(step_at({1064, 10}), true);

    std::vector<std::string> frames;
    for (const auto& e : rig.events->take()) {
        EXPECT_EQ(e.event, "cursor-frame");
        frames.push_back(e.payload_json);
    }
    EXPECT_EQ(frames, (std::vector<std::string>{
                          R"({"present":false,"inside":false,"x":-384.0,"y":512.0})",
                          R"({"present":true,"inside":true,"x":480.0,"y":20.0})",
                          R"({"present":true,"inside":false,"x":480.0,"y":45.0})",
                          R"({"present":true,"inside":true,"x":584.0,"y":10.0})",
                          R"({"present":true,"inside":false,"x":584.0,"y":10.0})",
                      }));
}

// Where the page's hit areas arrive, the window takes them at once: no pass of the thread between.
TEST(ClickThrough, ShapingNowGivesTheWindowTheHitAreasAsTheyAre) {
    IslandRig rig({display(0, 0, 1920, 1080, 1.0, 40)});
    HitAreaStore hit_areas;
    ASSERT_TRUE(hit_areas.publish(1, {{70, 0, 820.5, 412}}));
    shape_window_now(*rig.host, hit_areas, IslandPlacement::initial());
    auto state = rig.window->state();
    EXPECT_EQ(state.input_region, (std::vector<platform::PixelRect>{{70, 0, 821, 412}}));
    ASSERT_TRUE(state.visible_shape);
    ASSERT_EQ(state.visible_shape->size(), 1u);
    EXPECT_EQ((*state.visible_shape)[0].width, 820.5);

    ASSERT_TRUE(hit_areas.publish(2, {}));
    shape_window_now(*rig.host, hit_areas, IslandPlacement::initial());
    state = rig.window->state();
    EXPECT_EQ(state.input_region, std::vector<platform::PixelRect>{});
    EXPECT_EQ(state.visible_shape, std::vector<platform::IslandOutline>{});
}

// A box the page only shows (the region toast) is in the window's cut, rounded as the card is,
// but not in its input region.
TEST(ClickThrough, AShownBoxIsCutInButTakesNoClicks) {
    IslandRig rig({display(0, 0, 1920, 1080, 1.0, 40)});
    HitAreaStore hit_areas;
    ASSERT_TRUE(hit_areas.publish(1, {{375, 0, 210, 15}}, {{270, 420, 420, 76}}));
    shape_window_now(*rig.host, hit_areas, IslandPlacement::initial());
    const auto state = rig.window->state();
    EXPECT_EQ(state.input_region, (std::vector<platform::PixelRect>{{375, 0, 210, 15}}));
    ASSERT_TRUE(state.visible_shape);
    ASSERT_EQ(state.visible_shape->size(), 2u);
    const auto& card = (*state.visible_shape)[1];
    EXPECT_EQ((std::array{card.x, card.y, card.width, card.height}), (std::array{270.0, 420.0, 420.0, 76.0}));
    EXPECT_EQ((std::array{card.top_left, card.top_right, card.bottom_right, card.bottom_left}),
              (std::array{18.0, 18.0, 18.0, 18.0}));
    EXPECT_TRUE(card.fillets.empty());
    // At twice the pixels the corners are twice as round; a thin box is rounded at most by half its height.
    EXPECT_EQ(shown_outline_of({0, 0, 840, 152}, 2.0).top_left, 36.0);
    EXPECT_EQ(shown_outline_of({0, 0, 100, 20}, 2.0).bottom_right, 10.0);
}

// The tendril travels as a few small square boxes it only shows: each is cut as a whole circle, and
// the pill's own outline keeps its shape beside them.
TEST(ClickThrough, TheTendrilsCirclesAreCutAsCircles) {
    IslandRig rig({display(0, 0, 1920, 1080, 1.0, 40)});
    HitAreaStore hit_areas;
    const std::vector<HitRect> circles{{460, 58, 30, 30}, {466, 80, 18, 18}, {470, 100, 18, 18}};
    ASSERT_TRUE(hit_areas.publish(1, {{405, 0, 150, 58}}, circles));
    shape_window_now(*rig.host, hit_areas, IslandPlacement::initial());
    const auto state = rig.window->state();
    EXPECT_EQ(state.input_region, (std::vector<platform::PixelRect>{{405, 0, 150, 58}}));
    ASSERT_TRUE(state.visible_shape);
    ASSERT_EQ(state.visible_shape->size(), 4u);
    EXPECT_EQ((*state.visible_shape)[0], outline_of({405, 0, 150, 58}, IslandPlacement::initial(), 1.0));
    for (std::size_t i = 0; i < circles.size(); ++i) {
        const auto& c = (*state.visible_shape)[i + 1];
        const double r = circles[i].width / 2;
        EXPECT_EQ((std::array{c.top_left, c.top_right, c.bottom_right, c.bottom_left}), (std::array{r, r, r, r}));
    }
}

// Waits up to five seconds for `pred`.
template <class Pred>
bool soon(Pred pred) {
    for (int i = 0; i < 500; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

TEST(ClickThrough, ThreadRunsUntilQuitIsRequested) {
    IslandRig rig({display(0, 0, 1920, 1080, 1.0, 40)});
    rig.window->place({480, 0});
    auto hit_areas = std::make_shared<HitAreaStore>();
    ASSERT_TRUE(hit_areas->publish(1, {{375, 0, 210, 40}}));
    auto quit = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> quit_seen{false};
    rig.desk->set_cursor(ScreenPoint{960, 20});
    // The sleeper runs on the thread. Each tick ends with a pointer event, which wakes the next:
    // off the pill after the first, then the same point again; quit comes with the third.
    rig.sleeper->script = [&](int tick) {
        if (tick == 3) quit->store(true);
        rig.desk->set_cursor(ScreenPoint{960, 700});
    };
    auto thread = start_click_through(
        {rig.cursor, rig.host, hit_areas, rig.sleeper, [quit, &quit_seen] { return quit_seen = quit->load(); }});
    ASSERT_TRUE(thread);
    const bool ended = soon([&] { return quit_seen.load(); });
    thread->request_stop();  // lets the test end even when the thread missed it
    thread->join();
    EXPECT_TRUE(ended) << "the thread never read the quit request";
    EXPECT_EQ(rig.sleeper->ticks, 3);
    EXPECT_EQ(rig.window->state().ignore_cursor_events, true);
    EXPECT_EQ(rig.events->all().size(), 2u);
}

TEST(ClickThrough, WhileThePointerIsStillTheThreadSleepsUntilItMoves) {
    IslandRig rig({display(0, 0, 1920, 1080, 1.0, 40)});
    rig.window->place({480, 0});
    auto hit_areas = std::make_shared<HitAreaStore>();
    ASSERT_TRUE(hit_areas->publish(1, {{375, 0, 210, 40}}));
    // Over the window, off the pill.
    rig.desk->set_cursor(ScreenPoint{960, 700});
    std::atomic<int> passes{0};
    rig.sleeper->script = [&](int) { ++passes; };
    auto thread = start_click_through({rig.cursor, rig.host, hit_areas, rig.sleeper, {}});
    ASSERT_TRUE(thread);
    auto frames = [&] { return rig.events->all(); };
    auto ignoring = [&] { return rig.window->state().ignore_cursor_events; };

    // One pass decides; then nothing, over the window as outside it, until something moves.
    ASSERT_TRUE(soon([&] { return passes.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(passes.load(), 1) << "passes while the pointer was still over the window";

    const auto frames_before = frames().size();
    rig.desk->set_cursor(ScreenPoint{0, 900});
    ASSERT_TRUE(soon([&] { return frames().size() == frames_before + 1; }));
    ASSERT_TRUE(soon([&] { return passes.load() == 2; }));  // that pass ends with its sleep
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(passes.load(), 2) << "passes while the pointer was still outside the window";

    // Onto the pill: the motion wakes it, and the window takes the mouse.
    rig.desk->set_cursor(ScreenPoint{960, 20});
    EXPECT_TRUE(soon([&] { return ignoring() == false; }));

    // A new hit area wakes it too: the pill's spot no longer takes the mouse.
    ASSERT_TRUE(hit_areas->publish(2, {{0, 0, 10, 10}}));
    EXPECT_TRUE(soon([&] { return ignoring() == true; }));

    // So does the window moving under the still pointer: the hit area comes under it, and the page
    // hears where the pointer now is on it.
    rig.window->place({955, 15});
    EXPECT_TRUE(soon([&] { return ignoring() == false; }));
    ASSERT_FALSE(frames().empty());
    EXPECT_EQ(frames().back().payload_json, R"({"present":true,"inside":true,"x":5.0,"y":5.0})");
    thread->request_stop();
    thread->join();
}

// A source that keeps its answer (as the X11 one does) and counts how often it was told to forget it.
class KeepingCursor final : public platform::CursorSource {
public:
    explicit KeepingCursor(std::shared_ptr<platform::CursorSource> real) : m_real(std::move(real)) {}
    std::optional<ScreenPoint> cursor_position() const override { return m_real->cursor_position(); }
    platform::MouseButtons mouse_buttons() const override { return m_real->mouse_buttons(); }
    bool watch_input(const std::shared_ptr<WakeSignal>& signal) const override { return m_real->watch_input(signal); }
    void forget_kept() const override { ++forgotten; }
    mutable std::atomic<int> forgotten{0};

private:
    std::shared_ptr<platform::CursorSource> m_real;
};

// A pointer event or a new hit area leaves the kept answer standing; an event of the window itself
// (a pointer warped onto it makes only that) has the next pass read the pointer afresh.
TEST(ClickThrough, TheWindowsOwnEventsHaveThePointerReadAfresh) {
    IslandRig rig({display(0, 0, 1920, 1080, 1.0, 40)});
    rig.window->place({480, 0});
    auto hit_areas = std::make_shared<HitAreaStore>();
    ASSERT_TRUE(hit_areas->publish(1, {{375, 0, 210, 40}}));
    rig.desk->set_cursor(ScreenPoint{960, 700});
    auto cursor = std::make_shared<KeepingCursor>(rig.cursor);
    std::atomic<int> passes{0};
    rig.sleeper->script = [&](int) { ++passes; };
    auto thread = start_click_through({cursor, rig.host, hit_areas, rig.sleeper, {}});
    ASSERT_TRUE(thread);
    ASSERT_TRUE(soon([&] { return passes.load() == 1; }));

    rig.desk->set_cursor(ScreenPoint{0, 900});
    ASSERT_TRUE(soon([&] { return passes.load() == 2; }));
    ASSERT_TRUE(hit_areas->publish(2, {{0, 0, 10, 10}}));
    ASSERT_TRUE(soon([&] { return passes.load() == 3; }));
    EXPECT_EQ(cursor->forgotten.load(), 0);

    rig.window->place({500, 0});
    ASSERT_TRUE(soon([&] { return passes.load() == 4; }));
    EXPECT_EQ(cursor->forgotten.load(), 1);
    thread->request_stop();
    thread->join();
}

}  // namespace
}  // namespace brimvale::island
