// The shape a window without a compositor is cut to: the pill's box, rounded corners and fillets,
// rasterised at the device scale.
#include <gtest/gtest.h>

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
