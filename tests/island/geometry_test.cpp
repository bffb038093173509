#include "island/geometry.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace brimvale::island {
namespace {

TEST(IslandSpotText, ParsesOnlyThreeTrimmedWholeNumbersAndADock) {
    struct Case {
        const char* text;
        std::optional<IslandSpot> want;
    };
    const std::vector<Case> cases = {
        {" 12 , -34 , left ", IslandSpot{12, -34, IslandDock::left}},
        {"+12,34,top", IslandSpot{12, 34, IslandDock::top}},
        {"\u3000" "1920\u00a0,0,\ttop_right\n", IslandSpot{1920, 0, IslandDock::top_right}},
        {"-9223372036854775808,9223372036854775807,bottom_right",
         IslandSpot{-9223372036854775808.0, 9223372036854775807.0, IslandDock::bottom_right}},
        {"12,34,Top", std::nullopt},
        {"12,34", std::nullopt},
        {"12,34,top,", std::nullopt},
        {"1.5,2,top", std::nullopt},
        {"-,2,top", std::nullopt},
        {"+-1,2,top", std::nullopt},
        {"12345678901234567890,2,top", std::nullopt},
        {",2,top", std::nullopt},
        {"", std::nullopt},
        {"x", std::nullopt},
        {"10,20", std::nullopt},
        {"1 2,3,top", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_island_spot(c.text), c.want) << c.text;
}

TEST(IslandSpotText, WritesWholeAnchorAndDock) {
    EXPECT_EQ(island_spot_text(960, 0, IslandDock::top), "960,0,top");
    EXPECT_EQ(island_spot_text(-2.5, 1e30, IslandDock::bottom_left), "-3,9223372036854775807,bottom_left");
    EXPECT_EQ(island_spot_text(std::nan(""), -1e30, IslandDock::left), "0,-9223372036854775808,left");
    for (IslandDock dock : k_island_docks)
        EXPECT_EQ(parse_island_spot(island_spot_text(7, -8, dock)), (IslandSpot{7, -8, dock}));
}

TEST(IslandGeometry, PixelsRoundHalvesAwayFromZeroAndClampTo32Bits) {
    EXPECT_EQ(to_i32_pixels(2.5), 3);
    EXPECT_EQ(to_i32_pixels(-2.5), -3);
    EXPECT_EQ(to_i32_pixels(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(to_i32_pixels(-1e12), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(to_i32_pixels(std::nan("")), 0);
}

TEST(IslandGeometry, FindsTheAreaHoldingThePointElseTheNearest) {
    const std::vector<WorkArea> two = {{0, 0, 1920, 1040, 1}, {1920, 0, 3840, 1040, 1}};
    const std::vector<WorkArea> apart = {{0, 0, 100, 100, 1}, {300, 0, 400, 100, 1}};
    EXPECT_EQ(find_work_area({}, 0, 0), std::nullopt);
    EXPECT_EQ(find_work_area(two, 1919, 5), two[0]);
    EXPECT_EQ(find_work_area(two, 1920, 5), two[1]);  // the right edge is outside
    EXPECT_EQ(find_work_area(std::span(two).first(1), 5000, 5000), two[0]);
    EXPECT_EQ(find_work_area(apart, 200, 50), apart[0]);  // equally near: the first wins
    EXPECT_EQ(find_work_area(apart, 201, 50), apart[1]);
    EXPECT_EQ(find_work_area(two, -5, 2000), two[0]);
}

TEST(IslandGeometry, SnapsToCornersThenTheNearestEdge) {
    const WorkArea a{0, 0, 1920, 1040, 1};
    const WorkArea wide{0, 0, 2000, 2000, 1};
    const WorkArea hidpi{0, 0, 2880, 1680, 1.5};
    struct Case {
        WorkArea area;
        double x, y;
        DockAnchor want;
    };
    const std::vector<Case> cases = {
        {a, 960, 0, {IslandDock::top, 960, 0}},
        {a, 160, 100, {IslandDock::top_left, 0, 0}},  // 160 < 170
        {a, 180, 100, {IslandDock::top, 180, 0}},
        {a, 1800, 20, {IslandDock::top_right, 1920, 0}},
        {a, 30, 1000, {IslandDock::bottom_left, 0, 1040}},
        {a, 1900, 1000, {IslandDock::bottom_right, 1920, 1040}},
        {wide, 500, 500, {IslandDock::top, 500, 0}},    // top and left tie: top
        {wide, 1000, 1000, {IslandDock::top, 1000, 0}},  // all four tie: top
        {WorkArea{0, 0, 1000, 3000, 1}, 500, 1200, {IslandDock::left, 0, 1200}},  // left and right tie
        {a, 990, 10, {IslandDock::top, 960, 0}},  // within 40 of the middle
        {a, 1001, 10, {IslandDock::top, 1001, 0}},
        {a, 5, 600, {IslandDock::left, 0, 600}},
        {a, 1915, 540, {IslandDock::right, 1920, 520}},
        {a, 930, 1030, {IslandDock::bottom, 960, 1040}},
        {a, 400, -300, {IslandDock::top, 400, 0}},  // outside: clamped first
        {a, -50, 700, {IslandDock::left, 0, 700}},
        {WorkArea{0, 0, 1920, 1040, 1}, 1000, 170.5, {IslandDock::top, 1000, 0}},
        {hidpi, 1490, 0, {IslandDock::top, 1440, 0}},    // 50 < 40 × 1.5
        {hidpi, 1500, 0, {IslandDock::top, 1500, 0}},
        {hidpi, 250, 200, {IslandDock::top_left, 0, 0}},  // 250 < 170 × 1.5
        {WorkArea{0, 0, 250, 1040, 1}, 125, 500, {IslandDock::left, 0, 520}},
        {WorkArea{10.25, 0, 1000, 1000, 1}, 300.5, 5, {IslandDock::top, 301, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(snap_to_dock(c.area, c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST(IslandGeometry, PlacesTheWindowSoThePillTouchesTheAnchor) {
    const WorkArea a{0, 0, 1920, 1040, 1};
    const WorkArea narrow{100, 0, 700, 500, 1};
    const WorkArea hidpi{0, 0, 2880, 1680, 1.5};
    struct Case {
        WorkArea area;
        IslandDock dock;
        double ax, ay;
        WindowOrigin want;
    };
    const std::vector<Case> cases = {
        {a, IslandDock::top, 960, 0, {480, 0}},
        {a, IslandDock::top, 200, 0, {0, 0}},        // kept inside on the left
        {a, IslandDock::bottom, 1800, 1040, {960, 280}},  // and on the right
        {a, IslandDock::left, 0, 100, {0, 0}},
        {a, IslandDock::right, 1920, 520, {960, 140}},
        {a, IslandDock::top_left, 0, 0, {0, 0}},
        {a, IslandDock::top_right, 1920, 0, {960, 0}},
        {a, IslandDock::bottom_left, 0, 1040, {0, 280}},
        {a, IslandDock::bottom_right, 1920, 1040, {960, 280}},
        {narrow, IslandDock::top, 400, 0, {-80, 0}},  // narrower than the window: centred on the area
        {narrow, IslandDock::bottom, 400, 500, {-80, -260}},
        {narrow, IslandDock::left, 100, 250, {100, -130}},
        {narrow, IslandDock::top_right, 700, 0, {-260, 0}},  // corners overhang
        {hidpi, IslandDock::top, 1440, 0, {720, 0}},
        {hidpi, IslandDock::bottom_right, 2880, 1680, {1440, 540}},
        {WorkArea{0.5, 0, 2000, 1000, 1}, IslandDock::top, 960.75, 0, {481, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(window_origin_for_dock(c.area, c.dock, c.ax, c.ay, c.area.scale), c.want)
            << island_dock_text(c.dock) << " " << c.ax << "," << c.ay;
}

}  // namespace
}  // namespace brimvale::island
