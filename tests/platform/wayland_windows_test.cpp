// Other apps' windows through the compositor's foreign-toplevel list, against a headless sway with
// GTK test windows on it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "platform/linux/wayland_connection.h"
#include "platform/linux/session_choice.h"
#include "platform/linux/wayland_windows.h"
#include "platform/window_system.h"
#include "support/wayland_session.h"

namespace {

using namespace std::chrono_literals;
using brimvale::platform::WindowActionKind;
using brimvale::platform::WindowInfo;
using brimvale::platform::WindowOutcome;
using brimvale::testing::ChildProcess;
using brimvale::testing::SwaySession;
using brimvale::testing::wait_for_line;

// The name of the node sway has focused, from its tree.
std::string focused_name(const SwaySession& sway) {
    const auto tree = sway.swaymsg({"-t", "get_tree"});
    if (!tree) return {};
    const auto root = nlohmann::json::parse(*tree, nullptr, false);
    std::vector<const nlohmann::json*> stack{&root};
    while (!stack.empty()) {
        const nlohmann::json* node = stack.back();
        stack.pop_back();
        if (!node->is_object()) continue;
        if (node->value("focused", false)) return node->value("name", std::string());
        for (const char* key : {"nodes", "floating_nodes"}) {
            if (auto it = node->find(key); it != node->end() && it->is_array())
                for (const auto& child : *it) stack.push_back(&child);
        }
    }
    return {};
}

class WaylandWindows : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sway.ok()) GTEST_SKIP() << sway.why();
        scope.emplace(sway.enter());
        for (const char* name : {"Alpha", "Beta", "Gamma"}) {
            std::string lower(name);
            lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
            windows.push_back(sway.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(),
                                          "--title", std::string(name) + " window", "--app-id", "test." + lower},
                                         {"GDK_BACKEND=wayland"}));
            ASSERT_TRUE(wait_for_line(*windows.back(), "ready", 30s)) << name;
        }
        // Each new window takes the focus from the one before.
        ASSERT_EQ(focused_name(sway), "Gamma window");
        system = brimvale::platform::make_foreign_toplevel_window_system();
        ASSERT_TRUE(system) << "no foreign-toplevel list on this compositor";
        control = brimvale::platform::make_window_control(system);
    }

    // The listed window of that title.
    std::optional<WindowInfo> listed(const std::string& title) {
        for (auto& w : control->list_windows()) {
            if (w.title == title) return w;
        }
        return std::nullopt;
    }

    SwaySession sway{{.xwayland = false, .width = 1280, .height = 720}};
    std::optional<brimvale::testing::EnvScope> scope;
    std::vector<std::unique_ptr<ChildProcess>> windows;
    std::shared_ptr<brimvale::platform::WindowSystem> system;
    std::shared_ptr<brimvale::platform::WindowControl> control;
};

TEST_F(WaylandWindows, ListsTheWindowsWithTitlesAppIdsAndTheFocusedOneFirst) {
    const auto list = control->list_windows();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].title, "Gamma window");
    EXPECT_EQ(list[0].app, "test.gamma");
    std::vector<std::string> titles;
    for (const auto& w : list) {
        titles.push_back(w.title);
        EXPECT_EQ(w.display, 1u);
        EXPECT_FALSE(w.minimized);
    }
    std::ranges::sort(titles);
    EXPECT_EQ(titles, (std::vector<std::string>{"Alpha window", "Beta window", "Gamma window"}));
    EXPECT_EQ(std::to_string(system->foreground_window()), list[0].id);

    const auto monitors = system->monitors();
    ASSERT_EQ(monitors.size(), 1u);
    ASSERT_TRUE(monitors[0]);
    EXPECT_EQ(monitors[0]->work, (brimvale::platform::ScreenRect{0, 0, 1280, 720}));
}

TEST_F(WaylandWindows, FocusReachesTheWindowAndTheForegroundFollowsEveryChange) {
    const auto alpha = listed("Alpha window");
    ASSERT_TRUE(alpha);
    ASSERT_EQ(control->window_action(alpha->id, WindowActionKind::focus), WindowOutcome::done);
    EXPECT_EQ(focused_name(sway), "Alpha window");
    EXPECT_EQ(std::to_string(system->foreground_window()), alpha->id);
    EXPECT_EQ(control->list_windows().front().id, alpha->id);

    // A focus change made elsewhere is what the next answer says.
    ASSERT_TRUE(sway.swaymsg({"[title=\"Beta window\"]", "focus"}));
    ASSERT_EQ(focused_name(sway), "Beta window");
    EXPECT_EQ(std::to_string(system->foreground_window()), listed("Beta window")->id);
}

TEST_F(WaylandWindows, CloseReachesTheWindowAndMovingIsRefused) {
    const auto beta = listed("Beta window");
    ASSERT_TRUE(beta);
    // The protocol gives no position and moves nothing.
    EXPECT_EQ(control->window_action(beta->id, WindowActionKind::snap_left), WindowOutcome::failed);
    EXPECT_EQ(control->window_action(beta->id, WindowActionKind::other_display), WindowOutcome::no_other_display);

    ASSERT_EQ(control->window_action(beta->id, WindowActionKind::close), WindowOutcome::done);
    EXPECT_EQ(windows[1]->wait(30s), 0) << "the window's app was asked to close and quit";
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = !listed("Beta window");
        if (!gone) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(gone);
    EXPECT_EQ(control->list_windows().size(), 2u);
    EXPECT_EQ(control->window_action(beta->id, WindowActionKind::focus), WindowOutcome::not_found);
}

// An output plugged in after the start is listed, and an unplugged one goes, with the windows on it:
// a sway whose outputs are windows of an outer sway, where closing a window unplugs its output.
TEST(WaylandWindowOutputs, TheMonitorsFollowOutputsPluggedInAndUnplugged) {
    SwaySession outer({.xwayland = false, .width = 2000, .height = 1000});
    if (!outer.ok()) GTEST_SKIP() << outer.why();
    SwaySession sway({.xwayland = false, .nested_in = outer.wayland_display()});
    ASSERT_TRUE(sway.ok()) << sway.why();
    auto scope = sway.enter();
    auto window = sway.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--title", "Alpha"},
                             {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(wait_for_line(*window, "ready", 30s));
    auto system = brimvale::platform::make_foreign_toplevel_window_system();
    ASSERT_TRUE(system);
    const auto listed = [&] {
        std::vector<brimvale::platform::DisplayArea> out;
        for (const auto& m : system->monitors())
            if (m) out.push_back(*m);
        return out;
    };
    const auto until = [&](std::size_t count) {
        for (int i = 0; i < 400 && listed().size() != count; ++i) std::this_thread::sleep_for(25ms);
        return listed().size() == count;
    };
    const auto first = listed();
    ASSERT_EQ(first.size(), 1u);

    ASSERT_TRUE(sway.swaymsg({"create_output"}));
    ASSERT_TRUE(until(2)) << "the new output was never listed";
    std::optional<brimvale::platform::MonitorHandle> added;
    for (const auto& m : listed())
        if (m.monitor != first[0].monitor) added = m.monitor;
    ASSERT_TRUE(added);
    ASSERT_TRUE(sway.swaymsg({"[title=\"Alpha\"]", "move", "output", "WL-2"}));
    const auto windows = system->top_level_windows();
    ASSERT_EQ(windows.size(), 1u);
    for (int i = 0; i < 400 && system->monitor_of(windows[0]) != added; ++i) std::this_thread::sleep_for(25ms);
    ASSERT_EQ(system->monitor_of(windows[0]), added);

    ASSERT_TRUE(outer.swaymsg({"[title=\"wlroots - WL-2\"]", "kill"}));
    ASSERT_TRUE(until(1)) << "the unplugged output stayed";
    EXPECT_EQ(listed()[0].monitor, first[0].monitor);
    EXPECT_NE(system->monitor_of(windows[0]), added);
}

TEST(WaylandWindowChoice, WithoutTheToplevelListOnlyTheX11WindowsAreListed) {
    brimvale::testing::MutterSession mutter(1280, 720);
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    auto native = mutter.spawn({brimvale::testing::wayland_test_window_script(), "--title", "native one"},
                               {"GDK_BACKEND=wayland"});
    auto x11 = mutter.spawn({brimvale::testing::wayland_test_window_script(), "--title", "x11 one"},
                            {"GDK_BACKEND=x11"});
    ASSERT_TRUE(wait_for_line(*native, "ready", 30s));
    ASSERT_TRUE(wait_for_line(*x11, "ready", 30s));
    auto scope = mutter.enter();
    const auto session = brimvale::platform::wayland::probe_session();
    ASSERT_TRUE(session.wayland);
    ASSERT_FALSE(session.offers("zwlr_foreign_toplevel_manager_v1"));
    EXPECT_EQ(brimvale::platform::make_foreign_toplevel_window_system(), nullptr);
    auto control = brimvale::platform::make_session_window_control(session);
    std::vector<std::string> titles;
    for (const auto& w : control->list_windows()) titles.push_back(w.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"x11 one"}));
}

TEST(WaylandWindowChoice, ACompositorThatGoesAwayLeavesAnEmptyListNotAHang) {
    auto sway = std::make_unique<SwaySession>(brimvale::testing::SwayOptions{.xwayland = false});
    if (!sway->ok()) GTEST_SKIP() << sway->why();
    std::optional<brimvale::testing::EnvScope> scope(sway->enter());
    auto window = sway->spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--title", "Lone"},
                              {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(wait_for_line(*window, "ready", 30s));
    auto system = brimvale::platform::make_foreign_toplevel_window_system();
    ASSERT_TRUE(system);
    auto control = brimvale::platform::make_window_control(system);
    ASSERT_EQ(control->list_windows().size(), 1u);
    const auto id = control->list_windows()[0].id;
    sway.reset();
    window.reset();
    // What was listed last may still be answered, but no call waits on a compositor that is gone.
    (void)control->list_windows();
    const auto outcome = control->window_action(id, WindowActionKind::focus);
    EXPECT_NE(outcome, WindowOutcome::done);
    system.reset();
    control.reset();
}

}  // namespace
