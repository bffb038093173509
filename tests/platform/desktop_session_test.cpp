#include "platform/linux/desktop_session.h"

#include <gtest/gtest.h>

#include <string>

namespace brimvale::platform {
namespace {

TEST(DesktopSession, TheIslandRunsNativelyOnlyWhereTheCompositorHasALayerShell) {
    using B = IslandBackend;
    struct Case {
        SessionDisplays displays;
        std::optional<IslandBackend> want;
    };
    const Case cases[] = {
        {{.wayland = true, .layer_shell = true, .x11 = true}, B::wayland},   // sway with XWayland
        {{.wayland = true, .layer_shell = true, .x11 = false}, B::wayland},  // sway without it
        {{.wayland = true, .layer_shell = false, .x11 = true}, B::xwayland},  // GNOME, weston
        {{.wayland = true, .layer_shell = false, .x11 = false}, std::nullopt},
        {{.wayland = false, .layer_shell = false, .x11 = true}, B::x11},
        {{.wayland = false, .layer_shell = false, .x11 = false}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_island_backend(c.displays), c.want)
            << c.displays.wayland << c.displays.layer_shell << c.displays.x11;
    }
}

TEST(DesktopSession, TheUsersGdkBackendIsFollowedWhereItCanRunAndTheLogSaysWhyNotElsewhere) {
    using B = IslandBackend;
    const SessionDisplays sway{.wayland = true, .layer_shell = true, .x11 = true};
    const SessionDisplays sway_alone{.wayland = true, .layer_shell = true, .x11 = false};
    const SessionDisplays gnome{.wayland = true, .layer_shell = false, .x11 = true};
    const SessionDisplays xorg{.wayland = false, .layer_shell = false, .x11 = true};
    struct Case {
        SessionDisplays displays;
        const char* requested;
        B want;
        const char* log_has;
    };
    const Case cases[] = {
        {sway, "x11", B::xwayland, "through XWayland, as GDK_BACKEND=x11 asks"},
        {sway, "wayland", B::wayland, "layer-shell overlay (GDK_BACKEND=wayland)"},
        {sway, "x11,wayland", B::xwayland, "as GDK_BACKEND=x11,wayland asks"},
        {sway, " broadway , wayland", B::wayland, "layer-shell overlay (GDK_BACKEND= broadway , wayland)"},
        {sway, "*", B::wayland, "layer-shell overlay"},
        {sway_alone, "x11", B::wayland, "GDK_BACKEND=x11 is not followed (x11: there is no X display"},
        {gnome, "wayland", B::xwayland, "GDK_BACKEND=wayland is not followed (wayland: the compositor has no layer shell"},
        {gnome, "wayland,x11", B::xwayland, "through XWayland (no layer shell on this compositor) (GDK_BACKEND="},
        {xorg, "wayland", B::x11, "(wayland: no Wayland compositor answered): the island runs on X11"},
        {xorg, "broadway", B::x11, "(broadway: the island runs only on x11 or wayland)"},
        {xorg, "", B::x11, "the island runs on X11"},
        {xorg, "\x1b[31mred,,", B::x11, "GDK_BACKEND=?[31mred,, is not followed"},
    };
    for (const auto& c : cases) {
        const auto choice = choose_island_backend(c.displays, std::string_view(c.requested));
        ASSERT_TRUE(choice) << c.requested;
        EXPECT_EQ(choice->backend, c.want) << c.requested;
        EXPECT_NE(choice->log_line.find(c.log_has), std::string::npos) << c.requested << " -> " << choice->log_line;
    }
    // Unset, the log line is the plain choice; with no display at all there is none to follow.
    EXPECT_EQ(choose_island_backend(gnome, std::nullopt)->log_line, island_backend_text(B::xwayland));
    EXPECT_FALSE(choose_island_backend(SessionDisplays{}, std::string_view("x11")));
    // A value of any length makes one short line.
    for (const std::string& huge : {std::string(100000, 'w'), [] {
             std::string many;
             for (int i = 0; i < 20000; ++i) many += "quartz,";
             return many;
         }()})
        EXPECT_LT(choose_island_backend(xorg, std::string_view(huge))->log_line.size(), 800u);
}

}  // namespace
}  // namespace brimvale::platform
