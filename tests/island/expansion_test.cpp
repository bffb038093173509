#include "island/expansion.h"

#include <gtest/gtest.h>

#include "island_rig.h"

namespace brimvale::island {
namespace {

using namespace testing;

TEST(SetIslandExpanded, OpeningTakesTheFocusOnlyFromAnotherApplication) {
    struct Case {
        const char* name;
        bool visible, minimised, focused, expanded;
        bool focused_after;
    };
    const std::vector<Case> cases = {
        {"another app in front", true, false, false, true, true},
        {"already in front", true, false, true, true, true},
        {"hidden", false, false, false, true, false},
        {"minimised", true, true, false, true, false},
        {"closing leaves the focus", true, false, true, false, true},
        {"closing takes nothing", true, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IslandRig rig({display(0, 0, 1920, 1080)});
        rig.window->set_visible(c.visible);
        rig.window->set_minimised(c.minimised);
        rig.window->set_focused(c.focused);
        EXPECT_TRUE(set_island_expanded(rig.host.get(), c.expanded));
        EXPECT_EQ(rig.window->is_focused(), c.focused_after);
    }
}

TEST(SetIslandExpanded, ReportsAMissingWindowAndAnUndeliverableRequest) {
    EXPECT_EQ(set_island_expanded(nullptr, false).error(), "island window missing");
    EXPECT_EQ(set_island_expanded(nullptr, true).error(), "island window missing");

    IslandRig rig({display(0, 0, 1920, 1080)});
    rig.window->set_visible(true);
    rig.window->close_event_loop();
    EXPECT_TRUE(set_island_expanded(rig.host.get(), false));
    EXPECT_EQ(set_island_expanded(rig.host.get(), true).error(), "runtime error: the event loop has been closed");
    EXPECT_FALSE(rig.window->is_focused());
}

}  // namespace
}  // namespace brimvale::island
