// The part of the page's box the island's window covers where the compositor gives every click in
// the window to it: the whole box until what is shown settles, then what is shown with room for
// the collapsed pill to grow on hover; the whole box again at once when the panel opens or what is
// shown grows out of the cut.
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

// Collapsed, once settled: the pill with its margin, grown to the largest hover pill on the side
// away from the screen edge it is docked to, and never past the box.
TEST(WindowCut, SettledCollapsedPillHasRoomToGrowAwayFromItsEdge) {
    struct Case {
        const char* dock;
        CutRect pill;  // with its fillets
        CutRect cut;
    };
    const Case cases[] = {
        {"top", {355, 0, 250, 15}, {330, 0, 300, 100}},
        {"bottom", {355, 745, 250, 15}, {330, 660, 300, 100}},
        {"left", {0, 285, 15, 190}, {0, 281, 300, 198}},
        {"top right corner", {916, 0, 44, 44}, {660, 0, 300, 100}},
        // Wider and taller than the hover room: the pill and its margin alone.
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

// A hover inside the cut needs no resize; what grows out of it takes the whole box at once, and the
// cut fits it once it has settled again.
TEST(WindowCut, GrowingOutOfTheCutTakesTheWholeBoxUntilItSettles) {
    WindowCut cut(960, 760);
    (void)cut.update({355, 0, 250, 15}, false);
    ASSERT_EQ(text(cut.settle()), "330,0 300x100");
    // The hover pill, with its fillets: inside.
    const auto hover = cut.update({338, 0, 284, 58}, false);
    EXPECT_EQ(text(hover.cut), "none");
    EXPECT_TRUE(hover.changed);
    EXPECT_EQ(text(cut.settle()), "none") << "the hover pill fits the cut it has";
    // A preview wider than the cut.
    const auto preview = cut.update({200, 0, 560, 140}, false);
    EXPECT_EQ(text(preview.cut), text(kWhole));
    EXPECT_EQ(text(cut.settle()), "196,0 568x144");
    // Back to the pill: kept until it settles, then fitted again.
    EXPECT_EQ(text(cut.update({355, 0, 250, 15}, false).cut), "none");
    EXPECT_TRUE(cut.unsettled());
    EXPECT_EQ(text(cut.settle()), "330,0 300x100");
    // The same again is no change at all.
    const auto same = cut.update({355, 0, 250, 15}, false);
    EXPECT_FALSE(same.changed);
    EXPECT_EQ(text(same.cut), "none");
}

// The panel opens out of the pill frame by frame: the whole box at once, though nothing has grown
// yet; settled, the panel's own box with no room for hover; closed, the pill's cut again.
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
    // Closed: the pill, with its hover room, once settled.
    EXPECT_EQ(text(cut.update({355, 0, 250, 15}, false).cut), "none");
    EXPECT_EQ(text(cut.settle()), "330,0 300x100");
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
    EXPECT_EQ(text(cut.settle()), "430,0 300x100");
    // Shown partly outside the box: the cut keeps to the box.
    EXPECT_EQ(text(cut.update({-50, -20, 200, 80}, false).cut), "0,0 1200x800");
    EXPECT_EQ(text(cut.settle()), "0,0 300x100");
}

}  // namespace
