// The window control's rules over the simulated desktop's windows: which windows are listed, how
// displays are ordered, and what each action does to a window's state and geometry.
#include <gtest/gtest.h>

#include "platform/sim/sim_display.h"
#include "platform/sim/sim_windows.h"
#include "platform/window_system.h"

namespace {

using namespace brimvale::platform;
using sim::SimWindow;
using sim::SimWindows;

DisplayInfo display(std::string name, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                    std::uint32_t bar = 40) {
    return DisplayInfo{std::move(name), {x, y, w, h}, {x, y, w, h - bar}, 1.0};
}

SimWindow window(WindowHandle id, std::string title, std::string image, ScreenRect frame = {100, 100, 900, 700}) {
    SimWindow w;
    w.id = id;
    w.title = std::move(title);
    w.image = std::move(image);
    w.frame = frame;
    return w;
}

struct Desk {
    std::shared_ptr<sim::SimDisplay> display = std::make_shared<sim::SimDisplay>();
    std::shared_ptr<SimWindows> windows = std::make_shared<SimWindows>(display);
    std::shared_ptr<WindowControl> control = make_window_control(windows);

    Desk& monitors(std::vector<DisplayInfo> d) {
        display->set_monitors(std::move(d), 0);
        return *this;
    }
    Desk& set(std::vector<SimWindow> w) {
        windows->set_windows(std::move(w));
        return *this;
    }
    ScreenRect frame(WindowHandle id) const { return windows->current_frame(id).value(); }
    const SimWindow state(WindowHandle id) const {
        for (const auto& w : windows->windows())
            if (w.id == id) return w;
        ADD_FAILURE() << "no window " << id;
        return {};
    }
};

std::vector<std::string> ids(const std::vector<WindowInfo>& list) {
    std::vector<std::string> out;
    for (const auto& w : list) out.push_back(w.id);
    return out;
}

TEST(WindowControl, ListsOnlyOtherAppsTitledTopLevelWindowsInZOrder) {
    Desk desk;
    auto own = window(11, "Brimvale", "/opt/brimvale");
    own.own = true;
    auto hidden = window(12, "Hidden", "a.exe");
    hidden.visible = false;
    auto tool = window(13, "Palette", "b.exe");
    tool.tool = true;
    auto dialog = window(14, "Save As", "c.exe");
    dialog.owned = true;
    auto cloaked = window(15, "Other desktop", "d.exe");
    cloaked.cloaked = true;
    auto unknown_cloak = window(16, "Kept", "e.exe");
    unknown_cloak.cloaked = std::nullopt;
    desk.set({window(-20, "  Top  ", "x.exe"), own, hidden, tool, dialog, cloaked, unknown_cloak,
              window(17, " \t\u3000", "f.exe"), window(18, "", "g.exe"), window(19, "Bottom", "h.exe")});
    const auto list = desk.control->list_windows();
    EXPECT_EQ(ids(list), (std::vector<std::string>{"-20", "16", "19"}));
    EXPECT_EQ(list[0].title, "Top");
    // The program's own window can never be acted on either.
    EXPECT_EQ(desk.control->window_action("11", WindowActionKind::minimize), WindowOutcome::not_found);
    EXPECT_FALSE(desk.state(11).minimized);
}

TEST(WindowControl, AppNameIsTheProgramsFileNameWithoutItsLastExtension) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {R"(C:\Program Files\Google\Chrome\Application\chrome.exe)", "Chrome"},
        {R"(C:\Office\WINWORD.EXE)", "WINWORD"},
        {"/usr/lib/firefox-esr/firefox-esr", "Firefox-esr"},
        {"/opt/tool/archive.tar.gz", "Archive.tar"},
        {"/usr/bin/ßtrasse.bin", "SStrasse"},  // full upper-case mapping can lengthen the first letter
        {"/usr/bin/.hidden", ".hidden"},
        {R"(C:\dir\.exe)", ".exe"},
        {"/usr/bin/", "App"},
        {std::nullopt, "App"},  // the process cannot be opened
    };
    for (const auto& [image, app] : cases) {
        Desk desk;
        auto w = window(1, "Title", "");
        w.image = image;
        desk.set({w});
        const auto list = desk.control->list_windows();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].app, app) << image.value_or("(none)");
    }
}

TEST(WindowControl, DisplaysAreNumberedByLeftThenTopEdge) {
    // Enumerated right to left; the two at x = 1920 are stacked, the lower one first.
    Desk desk;
    desk.monitors({display("R-low", 1920, 1080, 1920, 1080), display("R-high", 1920, 0, 1920, 1080),
                   display("L", -1920, 0, 1920, 1080), display("M", 0, 0, 1920, 1080)});
    desk.set({window(1, "On L", "a.exe", {-1800, 100, -1000, 600}), window(2, "On M", "a.exe", {100, 100, 800, 600}),
              window(3, "On R-high", "a.exe", {2000, 100, 2800, 600}),
              window(4, "On R-low", "a.exe", {2000, 1200, 2800, 1600}),
              window(5, "Off screen", "a.exe", {-9000, -9000, -8000, -8000})});
    std::vector<std::uint64_t> numbers;
    for (const auto& w : desk.control->list_windows()) numbers.push_back(w.display);
    EXPECT_EQ(numbers, (std::vector<std::uint64_t>{1, 2, 3, 4, 1}));

    // A monitor whose information cannot be read drops out, and its windows count as on the first.
    desk.windows->set_unreadable_monitors({"L"});
    numbers.clear();
    for (const auto& w : desk.control->list_windows()) numbers.push_back(w.display);
    EXPECT_EQ(numbers, (std::vector<std::uint64_t>{1, 1, 2, 3, 1}));
}

TEST(WindowControl, ReportsMinimizedAndMaximizedStates) {
    Desk desk;
    auto min = window(1, "Min", "a.exe");
    min.minimized = true;
    auto max = window(2, "Max", "a.exe");
    max.maximized = true;
    desk.set({min, max});
    const auto list = desk.control->list_windows();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].minimized);
    EXPECT_FALSE(list[0].maximized);
    EXPECT_FALSE(list[1].minimized);
    EXPECT_TRUE(list[1].maximized);
}

TEST(WindowControl, SnapsTheVisibleFrameToHalfTheWorkArea) {
    struct Case {
        std::uint32_t width;
        WindowActionKind action;
        ScreenRect frame;
    } cases[] = {
        {1920, WindowActionKind::snap_left, {0, 0, 960, 1040}},
        {1920, WindowActionKind::snap_right, {960, 0, 1920, 1040}},
        {1921, WindowActionKind::snap_left, {0, 0, 960, 1040}},  // the left half is a pixel narrower
        {1921, WindowActionKind::snap_right, {960, 0, 1921, 1040}},
    };
    for (const auto& c : cases) {
        Desk desk;
        desk.monitors({display("A", 0, 0, c.width, 1080)});
        auto w = window(1, "Doc", "a.exe");
        w.border = {7, 0, 7, 7};
        desk.set({w});
        ASSERT_EQ(desk.control->window_action("1", c.action), WindowOutcome::done);
        EXPECT_EQ(desk.frame(1), c.frame) << c.width;
    }
    // The whole window, invisible border included, is what gets moved.
    Desk desk;
    desk.set({window(1, "Doc", "a.exe")});
    ASSERT_EQ(desk.control->window_action("1", WindowActionKind::snap_left), WindowOutcome::done);
    EXPECT_EQ(desk.windows->journal().back().dump(),
              R"({"call":"set_window_pos","height":1047,"ok":true,"width":974,"window":"1","x":-7,"y":0})");
}

TEST(WindowControl, SnappingAMaximizedOrMinimizedWindowRestoresItFirst) {
    for (bool minimized : {false, true}) {
        Desk desk;
        desk.monitors({display("A", 0, 0, 1920, 1080), display("B", 1920, 0, 1280, 1024, 0)});
        auto w = window(1, "Doc", "a.exe", {2000, 100, 2600, 500});
        w.maximized = !minimized;
        w.minimized = minimized;
        desk.set({w});
        ASSERT_EQ(desk.control->window_action("1", WindowActionKind::snap_right), WindowOutcome::done);
        EXPECT_FALSE(desk.state(1).maximized);
        EXPECT_FALSE(desk.state(1).minimized);
        EXPECT_EQ(desk.frame(1), (ScreenRect{2560, 0, 3200, 1024}));
    }
}

TEST(WindowControl, MovesToTheNextDisplayProportionally) {
    struct Case {
        const char* what;
        ScreenRect frame;
        ScreenRect expected;
    } cases[] = {
        // 1920 x 1040 work area to 1280 x 984 at x = 1920: two thirds across, 984/1040 down.
        {"plain", {192, 104, 1152, 624}, {2048, 98, 2688, 590}},
        {"odd offsets", {3, 0, 963, 520}, {1922, 0, 2562, 492}},
        {"beyond the source's edges", {-300, -52, 2220, 1092}, {1720, -49, 3400, 1033}},
    };
    for (const auto& c : cases) {
        Desk desk;
        desk.monitors({display("A", 0, 0, 1920, 1080), display("B", 1920, 0, 1280, 1024)});
        auto w = window(1, "Doc", "a.exe", c.frame);
        desk.set({w});
        ASSERT_EQ(desk.control->window_action("1", WindowActionKind::other_display), WindowOutcome::done) << c.what;
        EXPECT_EQ(desk.frame(1), c.expected) << c.what;
    }
}

TEST(WindowControl, EdgeMappingRoundsHalvesAwayFromZeroAndClamps) {
    const ScreenRect s{0, 0, 4, 4}, d{0, 0, 2, 2};
    // x/4*2 = x/2: 1 -> 0.5 -> 1, -1 -> -0.5 -> -1, 3 -> 1.5 -> 2.
    EXPECT_EQ(map_between_displays({1, -1, 3, 5}, s, d), (ScreenRect{1, -1, 2, 3}));
    // A source narrower than 2 px counts as 1 px wide; the result is clamped to 32 bits.
    EXPECT_EQ(map_between_displays({0, 0, 5, 5}, {0, 0, 1, 1}, {0, 0, 1'000'000'000, 1'000'000'000}),
              (ScreenRect{0, 0, INT32_MAX, INT32_MAX}));
    EXPECT_EQ(map_between_displays({-5, -5, 0, 0}, {0, 0, 1, 1}, {0, 0, 1'000'000'000, 1'000'000'000}),
              (ScreenRect{INT32_MIN, INT32_MIN, 0, 0}));
}

TEST(WindowControl, OtherDisplayRemaximizesAndWrapsFromLastToFirst) {
    Desk desk;
    desk.monitors({display("B", 1920, 0, 1280, 1024), display("A", 0, 0, 1920, 1080)});
    auto w = window(1, "Doc", "a.exe", {2048, 98, 2688, 590});
    w.maximized = true;
    desk.set({w});
    ASSERT_EQ(desk.control->window_action("1", WindowActionKind::other_display), WindowOutcome::done);
    // On the last display it goes to the first, its restored frame moved, and is maximized there.
    EXPECT_TRUE(desk.state(1).maximized);
    EXPECT_EQ(desk.frame(1), (ScreenRect{0, 0, 1920, 1040}));
    EXPECT_EQ(desk.state(1).frame, (ScreenRect{192, 104, 1152, 624}));
    EXPECT_EQ(desk.control->list_windows()[0].display, 1u);
    std::vector<std::string> shows;
    for (const auto& e : desk.windows->journal())
        if (e["call"] == "show") shows.push_back(e["command"]);
    EXPECT_EQ(shows, (std::vector<std::string>{"restore", "maximize"}));
}

TEST(WindowControl, OtherDisplayNeedsTwoDisplaysAndAReadableFrame) {
    Desk desk;
    desk.set({window(1, "Doc", "a.exe")});
    EXPECT_EQ(desk.control->window_action("1", WindowActionKind::other_display), WindowOutcome::no_other_display);
    EXPECT_EQ(desk.control->window_action("1", WindowActionKind::snap_left), WindowOutcome::done);

    desk.monitors({display("A", 0, 0, 1920, 1080), display("B", 1920, 0, 1920, 1080)});
    auto w = window(1, "Doc", "a.exe");
    w.frame_unreadable = true;
    desk.set({w});
    // The whole window's rectangle stands in for the frame; the margins are then taken as 0.
    ASSERT_EQ(desk.control->window_action("1", WindowActionKind::other_display), WindowOutcome::done);
    EXPECT_EQ(desk.state(1).frame, (ScreenRect{1920 + 100, 100, 1920 + 900, 700}));
    w.rect_unreadable = true;
    desk.set({w});
    EXPECT_EQ(desk.control->window_action("1", WindowActionKind::other_display), WindowOutcome::failed);
}

TEST(WindowControl, ShowActionsChangeTheWindowsState) {
    Desk desk;
    desk.set({window(1, "Doc", "a.exe")});
    auto& control = *desk.control;
    ASSERT_EQ(control.window_action("1", WindowActionKind::maximize), WindowOutcome::done);
    EXPECT_TRUE(desk.state(1).maximized);
    EXPECT_EQ(desk.frame(1), (ScreenRect{0, 0, 1920, 1040}));
    ASSERT_EQ(control.window_action("1", WindowActionKind::minimize), WindowOutcome::done);
    EXPECT_TRUE(desk.state(1).minimized);
    // Restoring a minimized window brings it back maximized, as it was; again restores it.
    ASSERT_EQ(control.window_action("1", WindowActionKind::restore), WindowOutcome::done);
    EXPECT_TRUE(desk.state(1).maximized);
    EXPECT_FALSE(desk.state(1).minimized);
    ASSERT_EQ(control.window_action("1", WindowActionKind::restore), WindowOutcome::done);
    EXPECT_EQ(desk.frame(1), (ScreenRect{100, 100, 900, 700}));
}

TEST(WindowControl, FocusRestoresAndTakesTheForegroundHandOverWhenRefused) {
    struct Case {
        sim::SimFocus focus;
        WindowOutcome outcome;
        std::vector<std::string> calls;
    } cases[] = {
        {sim::SimFocus::allowed, WindowOutcome::done, {"show", "set_foreground"}},
        {sim::SimFocus::after_attach,
         WindowOutcome::done,
         {"show", "set_foreground", "attach_input", "bring_to_top", "set_foreground", "attach_input"}},
        {sim::SimFocus::refused,
         WindowOutcome::failed,
         {"show", "set_foreground", "attach_input", "bring_to_top", "set_foreground", "attach_input"}},
    };
    for (const auto& c : cases) {
        Desk desk;
        auto target = window(2, "Back", "b.exe");
        target.minimized = true;
        target.focus = c.focus;
        desk.set({window(1, "Front", "a.exe"), target});
        EXPECT_EQ(desk.control->window_action("2", WindowActionKind::focus), c.outcome);
        std::vector<std::string> calls;
        for (const auto& e : desk.windows->journal()) calls.push_back(e["call"]);
        EXPECT_EQ(calls, c.calls);
        EXPECT_FALSE(desk.state(2).minimized);
    }
}

TEST(WindowControl, CloseAndPlacementReportRefusals) {
    Desk desk;
    auto keeps = window(1, "Unsaved", "a.exe");
    keeps.keeps_open = true;
    auto refuses = window(2, "Stuck", "b.exe");
    refuses.close_refused = true;
    refuses.move_refused = true;
    desk.set({keeps, refuses, window(3, "Plain", "c.exe")});
    auto& control = *desk.control;
    // Posting the close is the whole action: an app asking to save still counts as done.
    EXPECT_EQ(control.window_action("1", WindowActionKind::close), WindowOutcome::done);
    EXPECT_EQ(control.window_action("2", WindowActionKind::close), WindowOutcome::failed);
    EXPECT_EQ(control.window_action("2", WindowActionKind::snap_left), WindowOutcome::failed);
    EXPECT_EQ(control.window_action("3", WindowActionKind::close), WindowOutcome::done);
    EXPECT_EQ(ids(control.list_windows()), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(control.window_action("3", WindowActionKind::focus), WindowOutcome::not_found);
    EXPECT_EQ(control.window_action(" 1", WindowActionKind::focus), WindowOutcome::not_found);

    desk.monitors({});
    EXPECT_EQ(control.window_action("1", WindowActionKind::snap_left), WindowOutcome::failed);
}

TEST(WindowControl, ParsesTheEightActionNames) {
    EXPECT_EQ(parse_window_action("snap_right"), WindowActionKind::snap_right);
    EXPECT_EQ(parse_window_action("other_display"), WindowActionKind::other_display);
    for (const char* bad : {"", "Focus", "snap left", "maximise", "close "}) EXPECT_FALSE(parse_window_action(bad)) << bad;
}

}  // namespace
