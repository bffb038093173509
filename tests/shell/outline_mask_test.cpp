// The shape a window without a compositor is cut to: the pill's box, rounded corners and fillets,
// rasterised at the device scale.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "island/outline.h"
#include "shell/gtk/outline_mask.h"
#include "support/pill_outline.h"

namespace {

using brimvale::island::HitRect;
using brimvale::island::IslandPlacement;

struct Case {
    const char* name;
    double scale;
    HitRect box;  // as the page publishes it
    double radius, flare;
};

TEST(OutlineMask, HoldsThePillAndNothingAroundIt) {
    const std::vector<Case> cases = {
        {"rest at 1", 1.0, {375, 0, 210, 15}, 10, 10},
        {"rest at 1.5", 1.5, {548, 0, 315, 23}, 10, 10},
        {"near at 1.5", 1.5, {608, 0, 225, 87}, 22, 17},
        {"panel at 1", 1.0, {70, 0, 820, 412}, 30, 22},
        {"panel at 1.5", 1.5, {105, 0, 1230, 618}, 30, 22},
    };
    for (const auto& c : cases) {
        const auto outline = brimvale::island::outline_of(c.box, IslandPlacement::initial(), c.scale);
        const int width = static_cast<int>(960 * c.scale), height = static_cast<int>(760 * c.scale);
        const auto mask = brimvale::shell::gtk::outline_mask({outline}, width, height);
        std::vector<bool> in(static_cast<std::size_t>(width) * height);
        for (const auto& r : mask)
            for (int y = r.y; y < r.y + r.height; ++y)
                for (int x = r.x; x < r.x + r.width; ++x) in[static_cast<std::size_t>(y) * width + x] = true;
        const brimvale::testing::TopPill pill{c.box.x, c.box.y, c.box.width, c.box.height, c.radius, c.flare, c.scale};
        int stray = 0, missing = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const bool shaped = in[static_cast<std::size_t>(y) * width + x];
                if (shaped && pill.surely(x + 0.5, y + 0.5, false)) ++stray;
                if (!shaped && pill.surely(x + 0.5, y + 0.5, true)) ++missing;
            }
        }
        EXPECT_EQ(stray, 0) << c.name << ": pixels outside the outline";
        EXPECT_EQ(missing, 0) << c.name << ": pixels of the outline left out";
        // The corners are cut and the fillets are there: neither a bare rectangle nor the box alone.
        const int bottom = static_cast<int>(c.box.y + c.box.height) - 1;
        EXPECT_FALSE(in[static_cast<std::size_t>(bottom) * width + static_cast<int>(c.box.x)]) << c.name;
        EXPECT_TRUE(in[static_cast<std::size_t>(0) * width + static_cast<int>(c.box.x) - 2]) << c.name;
    }
}

TEST(OutlineMask, NothingPublishedCutsAwayEverything) {
    EXPECT_TRUE(brimvale::shell::gtk::outline_mask({}, 960, 760).empty());
}

}  // namespace

namespace {

using brimvale::shell::gtk::MaskRect;

// The box a shrinking outline repaints: the pill's with its fillets, in whole pixels, and whether
// a later box still covers it.
TEST(OutlineBounds, HoldTheFilletsInWholePixelsAndTellAShrink) {
    using brimvale::shell::gtk::covers;
    using brimvale::shell::gtk::outline_bounds;
    const auto pill = brimvale::island::outline_of({375, 0, 210, 15}, IslandPlacement::initial(), 1.0);
    const auto panel = brimvale::island::outline_of({70, 0, 820, 412}, IslandPlacement::initial(), 1.0);
    const MaskRect pill_box = outline_bounds({pill}), panel_box = outline_bounds({panel});
    // The fillets reach beyond the box's top corners.
    EXPECT_LT(pill_box.x, 375);
    EXPECT_GT(pill_box.x + pill_box.width, 585);
    EXPECT_EQ(pill_box.y, 0);
    EXPECT_GE(pill_box.height, 15);

    brimvale::platform::IslandOutline odd;
    odd.x = 10.25, odd.y = 3.5, odd.width = 4.5, odd.height = 0.75;
    EXPECT_EQ(outline_bounds({odd}), (MaskRect{10, 3, 5, 2}));
    brimvale::platform::IslandOutline huge;
    huge.x = -1e300, huge.width = 1e301, huge.height = 1e300;
    const MaskRect clamped = outline_bounds({huge});
    EXPECT_GT(clamped.width, 0);
    EXPECT_GT(clamped.height, 0);
    brimvale::platform::IslandOutline nan;
    nan.width = std::numeric_limits<double>::quiet_NaN(), nan.height = 5;
    EXPECT_EQ(outline_bounds({nan}), MaskRect{});
    EXPECT_EQ(outline_bounds({}), MaskRect{});

    struct Case {
        const char* name;
        MaskRect outer, inner;
        bool covered;
    };
    const std::vector<Case> cases = {
        {"the panel closes to the pill", pill_box, panel_box, false},
        {"the pill opens to the panel", panel_box, pill_box, true},
        {"the same", pill_box, pill_box, true},
        {"nothing before", pill_box, {}, true},
        {"nothing after", {}, pill_box, false},
        {"moved aside", {10, 0, 100, 20}, {11, 0, 100, 20}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(covers(c.outer, c.inner), c.covered) << c.name;
}

}  // namespace
