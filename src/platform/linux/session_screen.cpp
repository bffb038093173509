// Which region screen this session gets: decided once, when the desktop's facilities are made on
// the GTK main thread after the host has opened its display.
#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>

#include "platform/linux/wayland_connection.h"
#include "platform/linux/wayland_screen.h"

namespace brimvale::platform {

namespace {

constexpr const char* kScreencopy = "zwlr_screencopy_manager_v1";

bool host_on_wayland() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_WAYLAND_DISPLAY(display);
}

}  // namespace

ScreenFacilities make_session_screen(const wayland::Session& session) {
    if (!session.wayland) return make_x11_screen();
    if (host_on_wayland()) {
        auto outputs = make_screencopy_source();
        if (session.offers(kScreencopy)) return {outputs, make_layer_shell_overlay()};
        return {make_portal_source(outputs), make_layer_shell_overlay()};
    }
    // On XWayland the overlay and the monitors stay X11's; XWayland's root window cannot be read,
    // so the picture is the portal's.
    auto x11 = make_x11_screen();
    return {make_portal_source(x11.source), x11.overlay};
}

}  // namespace brimvale::platform
