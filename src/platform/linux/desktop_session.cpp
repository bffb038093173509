#include "platform/linux/desktop_session.h"

#include <cstdlib>

#include "platform/linux/wayland_connection.h"

namespace brimvale::platform {

std::optional<IslandBackend> choose_island_backend(const SessionDisplays& displays) {
    if (displays.wayland && displays.layer_shell) return IslandBackend::wayland;
    if (displays.x11) return displays.wayland ? IslandBackend::xwayland : IslandBackend::x11;
    return std::nullopt;
}

std::string_view island_backend_text(IslandBackend backend) {
    switch (backend) {
        case IslandBackend::wayland: return "the island runs on Wayland as a layer-shell overlay";
        case IslandBackend::xwayland: return "the island runs on X11 through XWayland (no layer shell on this compositor)";
        case IslandBackend::x11: return "the island runs on X11";
    }
    return "";
}

SessionDisplays probe_session_displays() {
    SessionDisplays out;
    const char* display = std::getenv("DISPLAY");
    out.x11 = display && *display;
    const auto session = wayland::probe_session();
    out.wayland = session.wayland;
    out.layer_shell = session.offers("zwlr_layer_shell_v1");
    return out;
}

}  // namespace brimvale::platform
