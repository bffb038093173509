#include "platform/linux/desktop_session.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace brimvale::platform
