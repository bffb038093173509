#include "island/placement.h"

#include <gtest/gtest.h>

#include "island/island_mover.h"
#include "island_rig.h"

namespace brimvale::island {
namespace {

using namespace testing;

TEST(IslandPlacementJson, KeepsTheFieldOrderThePageReads) {
    const IslandPlacement p{{-480, 0, 1440, 1040}, {480, 0}, IslandDock::top_right, true};
    EXPECT_EQ(island_placement_json(p).dump(),
              R"({"dock":"top_right","dragging":true,"pill":{"x":480.0,"y":0.0},)"
              R"("area":{"left":-480.0,"top":0.0,"right":1440.0,"bottom":1040.0}})");
    EXPECT_EQ(island_placement_json(IslandPlacement::initial()).dump(),
              R"({"dock":"top","dragging":false,"pill":{"x":480.0,"y":0.0},)"
              R"("area":{"left":0.0,"top":0.0,"right":960.0,"bottom":760.0}})");
}

struct StartCase {
    const char* name;
    std::vector<DisplayInfo> displays;
    std::optional<std::size_t> primary;
    Result<std::optional<std::string>, std::string> saved;
    // Nothing: the window is not moved and the initial placement stays.
    std::optional<ScreenPoint> origin;
    IslandPlacement placement;
};

TEST(IslandStartPlacement, PlacesFromTheSavedSpotOrTheTopOfThePrimaryDisplay) {
    const auto one = display(0, 0, 1920, 1080, 1.0, 40);
    const auto right_of_one = display(1920, 0, 2560, 1440, 1.5);
    const IslandPlacement top_centre{{-480, 0, 1440, 1040}, {480, 0}, IslandDock::top, false};
    const std::vector<StartCase> cases = {
        {"no spot", {one}, 0, std::optional<std::string>{}, ScreenPoint{480, 0}, top_centre},
        {"saved top", {one}, 0, std::optional<std::string>{"960,0,top"}, ScreenPoint{480, 0}, top_centre},
        {"saved top right", {one}, 0, std::optional<std::string>{"1920,0,top_right"}, ScreenPoint{960, 0},
         {{-960, 0, 960, 1040}, {960, 0}, IslandDock::top_right, false}},
        {"scale 1.5", {display(0, 0, 2880, 1680, 1.5)}, 0, std::optional<std::string>{}, ScreenPoint{720, 0},
         {{-480, 0, 1440, 1120}, {480, 0}, IslandDock::top, false}},
        // On the first display's right edge, which the area lookup counts as the next display's.
        {"two displays", {one, right_of_one}, 0, std::optional<std::string>{"1920,500,right"},
         ScreenPoint{1920, 0}, {{0, 0, 2560 / 1.5, 1440 / 1.5}, {0, 500 / 1.5}, IslandDock::left, false}},
        {"second display primary", {one, right_of_one}, 1, std::optional<std::string>{}, ScreenPoint{2480, 0},
         {{-560 / 1.5, 0, 2000 / 1.5, 960}, {480, 0}, IslandDock::top, false}},
        {"vanished display", {one}, 0, std::optional<std::string>{"3000,500,left"}, ScreenPoint{480, 0}, top_centre},
        {"empty spot", {one}, 0, std::optional<std::string>{""}, ScreenPoint{480, 0}, top_centre},
        {"spot x", {one}, 0, std::optional<std::string>{"x"}, ScreenPoint{480, 0}, top_centre},
        {"spot 10,20", {one}, 0, std::optional<std::string>{"10,20"}, ScreenPoint{480, 0}, top_centre},
        {"unreadable", {one}, 0, fail(std::string("database error")), ScreenPoint{480, 0}, top_centre},
        {"no primary", {one}, std::nullopt, std::optional<std::string>{}, std::nullopt, IslandPlacement::initial()},
        {"no displays", {}, std::nullopt, std::optional<std::string>{"10,10,top_left"}, std::nullopt,
         IslandPlacement::initial()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IslandRig rig(c.displays, c.primary);
        rig.window->place({7, 7});
        rig.store->loaded = c.saved;
        place_island(*rig.mover, startup_island_spot(*rig.store));

        const auto state = rig.window->state();
        const auto events = rig.events->all();
        EXPECT_EQ(*island_placement(*rig.mover), c.placement);
        if (c.origin) {
            EXPECT_EQ(state.position, *c.origin);
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].event, "island-placement");
            EXPECT_EQ(events[0].payload_json, island_placement_json(c.placement).dump());
        } else {
            EXPECT_TRUE(state.moves.empty());
            EXPECT_TRUE(events.empty());
        }
    }
}

// Placed from a saved spot, then the displays change: an island whose display remains stays
// where it is, docked as it was; one whose display went away goes where start-up would put it.
TEST(IslandStartPlacement, AfterTheDisplaysChangeItStaysOnItsDisplayOrStartsAgainOnOneThatRemains) {
    const auto one = display(0, 0, 1920, 1080, 1.0, 40);
    const auto two = display(1920, 0, 2560, 1440);
    struct Case {
        const char* name;
        std::string spot;
        std::vector<DisplayInfo> after;
        std::optional<ScreenPoint> origin;  // nothing: it stays where it was
    };
    const std::vector<Case> cases = {
        {"its display remains", "4480,700,right", {one, two}, std::nullopt},
        {"another display went away", "4480,700,right", {two}, std::nullopt},
        {"its display went away", "4480,700,right", {one}, ScreenPoint{480, 0}},
        {"the one beside it is primary now", "500,1040,bottom", {two}, ScreenPoint{1920 + 800, 0}},
        {"no display left", "4480,700,right", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IslandRig rig({one, two});
        place_island(*rig.mover, parse_island_spot(c.spot));
        const auto placed = rig.window->state().position;
        const auto placement = rig.mover->placement();
        rig.events->take();

        rig.desk->set_monitors(c.after, c.after.empty() ? std::nullopt : std::optional<std::size_t>(0));
        rig.mover->keep_on_a_display();
        EXPECT_EQ(rig.window->state().position, c.origin.value_or(placed));
        if (!c.origin) EXPECT_EQ(rig.mover->placement(), placement);
        else EXPECT_EQ(rig.mover->placement().dock, IslandDock::top);
    }
}

// Its display changes its size or scale under it: placed anew on it as far along each edge as it
// was, not left where the old size put it.
TEST(IslandStartPlacement, ADisplayThatChangesItsSizeOrScaleKeepsTheIslandWhereItWasAlongItsEdges) {
    const auto wide = display(0, 0, 1920, 1080);
    const auto beside = display(1920, 0, 1920, 1080);
    struct Case {
        const char* name;
        std::optional<std::string> spot;
        DisplayInfo after;
        ScreenPoint origin;
        IslandDock dock;
    };
    const std::vector<Case> cases = {
        {"top centre, smaller", std::nullopt, display(0, 0, 1280, 720), ScreenPoint{160, 0}, IslandDock::top},
        {"top centre, scale 2", std::nullopt, display(0, 0, 1920, 1080, 2.0), ScreenPoint{0, 0}, IslandDock::top},
        {"top right, smaller", "1919,0,top_right", display(0, 0, 1280, 720), ScreenPoint{320, 0}, IslandDock::top_right},
        {"a third along the bottom, wider", "640,1080,bottom", display(0, 0, 3840, 1080),
         ScreenPoint{1280 - 480, 1080 - 760}, IslandDock::bottom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IslandRig rig({wide, beside});
        place_island(*rig.mover, c.spot ? parse_island_spot(*c.spot) : std::nullopt);
        rig.desk->set_monitors({c.after, beside}, 0);
        rig.mover->keep_on_a_display();
        EXPECT_EQ(rig.window->state().position, c.origin);
        EXPECT_EQ(rig.mover->placement().dock, c.dock);
    }
    // The display beside it changing leaves it be.
    IslandRig rig({wide, beside});
    place_island(*rig.mover, std::nullopt);
    rig.desk->set_monitors({wide, display(1920, 0, 1280, 720, 2.0)}, 0);
    rig.mover->keep_on_a_display();
    EXPECT_EQ(rig.window->state().position, (ScreenPoint{480, 0}));
}

TEST(IslandStartPlacement, FailedMoveAndEmitStillStoreThePlacement) {
    IslandRig rig({display(0, 0, 1920, 1080, 1.0, 40)});
    rig.window->set_failing(shell::sim::WindowOp::move, true);
    rig.events->set_failing(true);
    place_island(*rig.mover, std::nullopt);
    EXPECT_EQ(rig.mover->placement().area, (PageArea{-480, 0, 1440, 1040}));
}

}  // namespace
}  // namespace brimvale::island
