#pragma once
// Which way the desktop host runs in this session: natively on Wayland where the compositor offers
// the wlr layer shell (sway and the other wlroots compositors, KDE Plasma), through XWayland on any
// other Wayland compositor (GNOME, weston), on X11 without Wayland.
#include <optional>
#include <string_view>

namespace brimvale::platform {

enum class IslandBackend { x11, xwayland, wayland };

struct SessionDisplays {
    bool wayland = false;      // a compositor answered on WAYLAND_DISPLAY
    bool layer_shell = false;  // it offers zwlr_layer_shell_v1
    bool x11 = false;          // DISPLAY is set
};

// Nothing when the session has neither display.
std::optional<IslandBackend> choose_island_backend(const SessionDisplays& displays);

// The log line saying which way was chosen.
std::string_view island_backend_text(IslandBackend backend);

// Asks the session's compositor (bounded) and reads DISPLAY.
SessionDisplays probe_session_displays();

}  // namespace brimvale::platform
