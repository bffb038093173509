#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "island/drag_motion.h"
#include "island/island_mover.h"
#include "island_rig.h"

namespace brimvale::island {
namespace {

using namespace testing;
using namespace std::chrono_literals;

TEST(DragSamples, KeepTheLast70MillisecondsForTheReleaseSpeed) {
    DragSamples samples;
    EXPECT_EQ(samples.velocity(), (Velocity{0, 0}));
    samples.add(MonoTime{0ms}, 0, 0);
    EXPECT_EQ(samples.velocity(), (Velocity{0, 0}));
    samples.add(MonoTime{70ms}, 70, -7);  // the first sample is exactly 70 ms old: it stays
    EXPECT_EQ(samples.samples().size(), 2u);
    EXPECT_DOUBLE_EQ(samples.velocity().x, 1000);
    EXPECT_DOUBLE_EQ(samples.velocity().y, -100);
    samples.add(MonoTime{71ms}, 80, -7);
    EXPECT_EQ(samples.samples().size(), 2u);
    samples.add(MonoTime{71ms}, 90, -7);
    samples.add(MonoTime{200ms}, 90, -7);
    EXPECT_EQ(samples.samples().size(), 1u);
    EXPECT_EQ(samples.velocity(), (Velocity{0, 0}));
}

TEST(DragThrow, IsClampedTo320LogicalPixelsPerAxis) {
    EXPECT_DOUBLE_EQ(throw_distance(1000, 1), 140);
    EXPECT_DOUBLE_EQ(throw_distance(-1000, 1), -140);
    EXPECT_DOUBLE_EQ(throw_distance(50'000, 1), 320);
    EXPECT_DOUBLE_EQ(throw_distance(-50'000, 1.5), -480);
}

TEST(DragSpring, SettlesWellWithinTheLongestSettle) {
    for (double start : {-3000.0, -1.0, 0.4, 250.0, 4000.0}) {
        SpringAxis axis{start, start * 3};
        int passes = 0;
        while (!spring_settled(axis, 0) && passes < 1000) {
            spring_advance(axis, 0, 0.007);
            ++passes;
        }
        EXPECT_LT(passes * 0.007, 1.6) << start;
    }
}

// One display 3840 × 2160; the island starts at the top centre: origin (1440, 0), pill (480, 0).
struct DragCase {
    const char* name;
    std::vector<DisplayInfo> displays;
    MouseButtons buttons;
    ScreenPoint press;
    ScreenPoint step;   // the cursor moves this far on each of the first `moving` ticks
    int moving;
    int still;          // then stays put this many ticks before the release
    std::string saved;
    IslandDock dock;
};

TEST(IslandDrag, ThrowsDocksAndSavesTheSpot) {
    const auto big = display(0, 0, 3840, 2160);
    const auto hidpi = display(0, 0, 5760, 3240, 1.5);
    const auto small = display(0, 0, 1920, 1080, 1.0, 40);
    const std::vector<DragCase> cases = {
        // A flick carries the drop point 320·s beyond the pill, not the 2000 px its speed would give.
        {"flick", {big}, {true, false}, {1920, 10}, {100, 0}, 5, 0, "2740,0,top", IslandDock::top},
        {"flick at 1.5", {hidpi}, {true, false}, {2880, 10}, {100, 0}, 5, 0, "3860,0,top", IslandDock::top},
        {"held still", {big}, {true, false}, {1920, 10}, {100, 0}, 5, 11, "2420,0,top", IslandDock::top},
        {"right button", {big}, {false, true}, {1920, 10}, {100, 0}, 5, 11, "2420,0,top", IslandDock::top},
        {"near the middle", {big}, {true, false}, {1920, 10}, {5, 0}, 5, 11, "1920,0,top", IslandDock::top},
        {"top right corner", {small}, {true, false}, {960, 10}, {840, 0}, 1, 11, "1920,0,top_right",
         IslandDock::top_right},
        {"down to the bottom", {big}, {true, false}, {1920, 10}, {0, 400}, 5, 11, "1920,2160,bottom",
         IslandDock::bottom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IslandRig rig(c.displays);
        place_island(*rig.mover, std::nullopt);
        rig.events->take();
        rig.press(c.press, c.buttons);
        ASSERT_TRUE(*island_drag_begin(*rig.mover));
        rig.sleeper->script = [&](int tick) {
            if (tick <= c.moving) rig.move_cursor_by(c.step.x, c.step.y);
            else if (tick == c.moving + c.still + 1) rig.release();
        };
        rig.run_next_drag();

        ASSERT_EQ(rig.store->saved, std::vector<std::string>{c.saved});
        const auto spot = *parse_island_spot(c.saved);
        const auto area = list_work_areas(*rig.host).front();
        const auto origin = window_origin_for_dock(area, c.dock, spot.x, spot.y, area.scale);
        const auto state = rig.window->state();
        EXPECT_EQ(state.position, to_screen_point(origin.x, origin.y));

        const auto placement = rig.mover->placement();
        EXPECT_EQ(placement, placement_for(area, {c.dock, spot.x, spot.y}, origin));
        const auto events = rig.events->all();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(nlohmann::json::parse(events[0].payload_json)["dragging"], true);
        EXPECT_EQ(events[1].payload_json, island_placement_json(placement).dump());
        EXPECT_FALSE(rig.mover->drag_active());
    }
}

TEST(IslandDrag, TheCornerDropPutsTheWindowsCornerOnTheAreasCorner) {
    IslandRig rig({display(0, 0, 1920, 1080, 1.0, 40)});
    place_island(*rig.mover, std::nullopt);
    rig.press({960, 10});
    ASSERT_TRUE(*island_drag_begin(*rig.mover));
    rig.sleeper->script = [&](int tick) {
        if (tick == 1) rig.move_cursor_by(840, 0);
        if (tick == 12) rig.release();
    };
    rig.run_next_drag();
    const auto state = rig.window->state();
    EXPECT_EQ(state.position.x + static_cast<std::int32_t>(state.size.width), 1920);
    EXPECT_EQ(state.position.y, 0);
}

TEST(IslandDrag, SpringSettlesOrSnapsWithinTheLongestSettle) {
    struct Case {
        const char* name;
        std::optional<std::chrono::nanoseconds> settle_tick;
        bool snapped;
    };
    for (const Case c : {Case{"settles", std::nullopt, false}, Case{"slow polls", 1s, true}}) {
        SCOPED_TRACE(c.name);
        IslandRig rig({display(0, 0, 3840, 2160)});
        place_island(*rig.mover, std::nullopt);
        rig.press({1920, 10});
        ASSERT_TRUE(*island_drag_begin(*rig.mover));
        MonoTime released{};
        int release_tick = 0;
        // Drag slowly to the middle of the display and let go: the island glides 900 px to the top.
        rig.sleeper->script = [&](int tick) {
            if (tick <= 9) rig.move_cursor_by(0, 100);
            if (tick == 21) {
                rig.release();
                released = rig.clock->now();
                release_tick = tick;
                rig.sleeper->tick_length = c.settle_tick;
            }
        };
        rig.run_next_drag();

        const auto settle_time = rig.clock->now() - released;
        if (c.snapped) {
            EXPECT_LE(settle_time, k_longest_settle + 1s);
        } else {
            EXPECT_LT(settle_time, k_longest_settle);
        }
        const auto moves = rig.window->state().moves;
        ASSERT_GE(moves.size(), 2u);
        EXPECT_EQ(moves.back(), (ScreenPoint{1440, 0}));
        // Snapping: the last glide step was still far from the dock when the time ran out.
        EXPECT_EQ(moves[moves.size() - 2] != moves.back(), c.snapped);
        if (c.snapped) {
            EXPECT_LE(rig.sleeper->ticks - release_tick, 2);
        }
        EXPECT_EQ(rig.store->saved.size(), 1u);
    }
}

TEST(IslandDrag, BeginNeedsAHeldButtonAndOnlyOneDragFollowsTheMouse) {
    IslandRig rig({display(0, 0, 1920, 1080)});
    EXPECT_FALSE(*island_drag_begin(*rig.mover));
    EXPECT_TRUE(rig.launched.empty());
    EXPECT_EQ(rig.mover->drag_generation(), 0u);

    rig.press({960, 10});
    EXPECT_TRUE(*island_drag_begin(*rig.mover));
    EXPECT_FALSE(*island_drag_begin(*rig.mover));  // same press
    EXPECT_EQ(rig.launched.size(), 1u);
    EXPECT_EQ(rig.mover->drag_generation(), 1u);

    IslandRig no_threads({display(0, 0, 1920, 1080)});
    no_threads.launch_works = false;
    no_threads.press({960, 10});
    EXPECT_FALSE(*island_drag_begin(*no_threads.mover));
    EXPECT_FALSE(no_threads.mover->drag_active());
}

TEST(IslandDrag, UnreadableCursorOrWindowAtTheStartEndsSilently) {
    for (bool cursor_fails : {true, false}) {
        IslandRig rig({display(0, 0, 1920, 1080)});
        rig.press({960, 10});
        ASSERT_TRUE(*island_drag_begin(*rig.mover));
        if (cursor_fails) {
            rig.desk->set_cursor(std::nullopt);
        } else {
            rig.window->set_failing(shell::sim::WindowOp::outer_position, true);
        }
        rig.run_next_drag();
        EXPECT_FALSE(rig.mover->drag_active());
        EXPECT_TRUE(rig.events->all().empty());
        EXPECT_FALSE(rig.mover->placement().dragging);
        EXPECT_TRUE(rig.store->saved.empty());
    }
}

TEST(IslandDrag, ADropWithNoKnownWorkAreaEndsTheDragWhereTheWindowIs) {
    IslandRig rig({display(0, 0, 1920, 1080)});
    place_island(*rig.mover, std::nullopt);
    const auto before = rig.mover->placement();
    rig.events->take();
    rig.window->set_failing(shell::sim::WindowOp::displays, true);
    rig.press({960, 10});
    ASSERT_TRUE(*island_drag_begin(*rig.mover));
    rig.sleeper->script = [&](int tick) {
        if (tick <= 3) rig.move_cursor_by(0, 100);
        if (tick == 4) rig.release();
    };
    rig.run_next_drag();

    const auto state = rig.window->state();
    EXPECT_EQ(state.position, (ScreenPoint{480, 300}));  // where the cursor left it
    EXPECT_EQ(rig.mover->placement(), before);
    const auto events = rig.events->all();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].payload_json, island_placement_json(before).dump());
    EXPECT_TRUE(rig.store->saved.empty());
}

TEST(IslandDrag, ANewerDragStopsTheSettlingOneWithoutItsFinalMoveOrSave) {
    IslandRig rig({display(0, 0, 3840, 2160)});
    place_island(*rig.mover, std::nullopt);
    rig.press({1920, 10});
    ASSERT_TRUE(*island_drag_begin(*rig.mover));
    std::size_t moves_when_overtaken = 0;
    rig.sleeper->script = [&](int tick) {
        if (tick <= 9) rig.move_cursor_by(0, 100);
        if (tick == 21) rig.release();
        if (tick == 24) {  // still gliding: the user grabs the pill again
            rig.press({100, 1000});
            ASSERT_TRUE(*island_drag_begin(*rig.mover));
            moves_when_overtaken = rig.window->state().moves.size();
        }
    };
    rig.run_next_drag();
    const auto first_moves = rig.window->state().moves;
    EXPECT_EQ(first_moves.size(), moves_when_overtaken + 1);  // one more glide step, no final move
    EXPECT_NE(first_moves.back(), (ScreenPoint{1440, 0}));
    EXPECT_TRUE(rig.store->saved.empty());

    const int ticks_before = rig.sleeper->ticks;
    rig.sleeper->script = [&](int tick) {
        if (tick == ticks_before + 1) rig.desk->set_cursor(ScreenPoint{-5000, -5000});
        if (tick == ticks_before + 12) rig.release();
    };
    rig.run_next_drag();
    EXPECT_EQ(rig.store->saved, std::vector<std::string>{"0,0,top_left"});
    EXPECT_EQ(rig.window->state().position, (ScreenPoint{0, 0}));
}

}  // namespace
}  // namespace brimvale::island
