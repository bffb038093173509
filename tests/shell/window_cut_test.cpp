// The part of the page's box the island's window covers where the compositor gives every click in
// the window to it: the whole box until what is shown settles, then what is shown alone (the
// collapsed pill's hover zone is no part of it); the whole box again at once when the panel opens
// or what is shown grows out of the cut, and the room of the largest hover pill when the collapsed
// pill grows under the pointer.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/gtk/window_cut.h"

namespace {

using brimvale::shell::gtk::CutRect;
using brimvale::shell::gtk::WindowCut;

constexpr CutRect kWhole{0, 0, 960, 760};

std::string text(const std::optional<CutRect>& r) {
    if (!r) return "none";
    return std::to_string(r->x) + "," + std::to_string(r->y) + " " + std::to_string(r->width) + "x" +
           std::to_string(r->height);
}

// Collapsed, once settled: the pill with its margin and nothing more, whatever edge it is docked
// to, and never past the box.
TEST(WindowCut, SettledCollapsedPillIsCutToWhatIsShownAlone) {
    struct Case {
        const char* dock;
        CutRect pill;  // with its fillets
        CutRect cut;
    };
    const Case cases[] = {
        {"top", {355, 0, 250, 15}, {351, 0, 258, 19}},
        {"bottom", {355, 745, 250, 15}, {351, 741, 258, 19}},
        {"left", {0, 285, 15, 190}, {0, 281, 19, 198}},
        {"top right corner", {916, 0, 44, 44}, {912, 0, 48, 48}},
        {"a long label", {100, 0, 700, 120}, {96, 0, 708, 124}},
    };
    for (const auto& c : cases) {
        WindowCut cut(960, 760);
        const auto at_once = cut.update(c.pill, false);
        EXPECT_EQ(text(at_once.cut), "none") << c.dock << ": the whole box is kept until it settles";
        EXPECT_TRUE(at_once.changed) << c.dock;
        EXPECT_EQ(cut.now(), kWhole) << c.dock;
        EXPECT_EQ(text(cut.settle()), text(c.cut)) << c.dock;
        EXPECT_FALSE(cut.unsettled()) << c.dock;
    }
}

// The pill growing under the pointer takes the room of the largest hover pill around its cut in one
// resize, on the side away from its edge, and the grown pill alone once it has settled; what grows
// past that room takes the whole box; back at rest, the pill alone again once settled.
TEST(WindowCut, GrowingOnHoverTakesTheHoverRoomAndPastItTheWholeBox) {
    struct Case {
        const char* dock;
        CutRect rest, rest_cut, first, room, grown, settled;
        const char* back;  // the cut at once as it rests again
    };
    const Case cases[] = {
        {"top", {355, 0, 250, 15}, {351, 0, 258, 19}, {355, 0, 250, 16}, {330, 0, 300, 100}, {338, 0, 284, 58},
         {334, 0, 292, 62}, "none"},
        {"bottom", {355, 745, 250, 15}, {351, 741, 258, 19}, {355, 744, 250, 16}, {330, 660, 300, 100},
         {338, 702, 284, 58}, {334, 698, 292, 62}, "none"},
        {"left", {0, 285, 15, 190}, {0, 281, 19, 198}, {0, 285, 16, 190}, {0, 281, 300, 198}, {0, 351, 284, 58},
         {0, 347, 288, 66}, "0,0 960x760"},
    };
    for (const auto& c : cases) {
        WindowCut cut(960, 760);
        (void)cut.update(c.rest, false);
        ASSERT_EQ(text(cut.settle()), text(c.rest_cut)) << c.dock;
        // Its first frame a little larger: the room at once, and no resize for the frames after.
        EXPECT_EQ(text(cut.update(c.first, false).cut), text(c.room)) << c.dock;
        const auto grown = cut.update(c.grown, false);
        EXPECT_EQ(text(grown.cut), "none") << c.dock;
        EXPECT_TRUE(grown.changed) << c.dock;
        EXPECT_EQ(text(cut.settle()), text(c.settled)) << c.dock;
        // Back at rest: kept until it settles (the whole box where the resting pill is longer than
        // the grown one), then the pill alone.
        EXPECT_EQ(text(cut.update(c.rest, false).cut), c.back) << c.dock;
        EXPECT_TRUE(cut.unsettled()) << c.dock;
        EXPECT_EQ(text(cut.settle()), text(c.rest_cut)) << c.dock;
    }
    WindowCut cut(960, 760);
    (void)cut.update({355, 0, 250, 15}, false);
    ASSERT_EQ(text(cut.settle()), "351,0 258x19");
    // A preview wider than the room.
    const auto preview = cut.update({200, 0, 560, 140}, false);
    EXPECT_EQ(text(preview.cut), text(kWhole));
    EXPECT_EQ(text(cut.settle()), "196,0 568x144");
    // The same again is no change at all.
    const auto same = cut.update({200, 0, 560, 140}, false);
    EXPECT_FALSE(same.changed);
    EXPECT_EQ(text(same.cut), "none");
}

// The panel opens out of the pill frame by frame: the whole box at once, though nothing has grown
// yet; settled, the panel's own box; closed, the pill alone again.
TEST(WindowCut, OpeningTakesTheWholeBoxAndTheSettledPanelItsOwnBox) {
    WindowCut cut(960, 760);
    (void)cut.update({355, 0, 250, 15}, false);
    (void)cut.settle();
    const auto opening = cut.update({355, 0, 250, 15}, true);
    EXPECT_TRUE(opening.changed);
    EXPECT_EQ(text(opening.cut), text(kWhole));
    EXPECT_EQ(text(cut.update({48, 0, 864, 408}, true).cut), "none");
    EXPECT_EQ(text(cut.settle()), "44,0 872x412");
    // Another tab, smaller: kept until it settles.
    EXPECT_EQ(text(cut.update({140, 0, 680, 190}, true).cut), "none");
    EXPECT_EQ(text(cut.settle()), "136,0 688x194");
    // Closed: the pill alone, once settled.
    EXPECT_EQ(text(cut.update({355, 0, 250, 15}, false).cut), "none");
    EXPECT_EQ(text(cut.settle()), "351,0 258x19");
}

// Nothing shown keeps the cut as it is; a box of another size is taken whole until it settles.
TEST(WindowCut, NothingShownKeepsTheCutAndANewBoxIsTakenWhole) {
    WindowCut cut(960, 760);
    EXPECT_EQ(text(cut.update({}, false).cut), "none");
    EXPECT_EQ(text(cut.settle()), "none");
    EXPECT_EQ(cut.now(), kWhole);
    (void)cut.update({355, 0, 250, 15}, false);
    (void)cut.settle();
    EXPECT_EQ(text(cut.update({}, false).cut), "none");
    EXPECT_EQ(text(cut.settle()), "none") << "the pill's cut stays while nothing is shown";
    EXPECT_EQ(text(cut.resize_box(960, 760)), "none");
    EXPECT_EQ(text(cut.resize_box(1200, 800)), "0,0 1200x800");
    (void)cut.update({455, 0, 250, 15}, false);
    EXPECT_EQ(text(cut.settle()), "451,0 258x19");
    // Shown partly outside the box: the cut keeps to the box.
    EXPECT_EQ(text(cut.update({-50, -20, 200, 80}, false).cut), "0,0 1200x800");
    EXPECT_EQ(text(cut.settle()), "0,0 154x64");
}

}  // namespace
