#include "platform/linux/session_choice.h"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>

#include "platform/linux/evdev_keys.h"
#include "platform/linux/logind_session.h"
#include "platform/linux/portal_typing.h"
#include "platform/linux/session_keymap.h"
#include "platform/linux/session_typing.h"
#include "platform/linux/virtual_keyboard_typing.h"
#include "platform/linux/wayland_clipboard.h"
#include "platform/linux/wayland_screen.h"
#include "platform/linux/wayland_windows.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_keys.h"
#include "platform/linux/x11_windows.h"
#include "platform/sim/sim_display.h"
#include "platform/sim/sim_windows.h"

namespace brimvale::platform {

namespace {

constexpr const char* kScreencopyInterface = "zwlr_screencopy_manager_v1";
constexpr const char* kVirtualKeyboardInterface = "zwp_virtual_keyboard_manager_v1";

bool host_on_wayland() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_WAYLAND_DISPLAY(display);
}

}  // namespace

std::shared_ptr<ClipboardSystem> make_session_clipboard(const wayland::Session& session) {
    if (session.wayland && session.offers(kDataControlInterface)) {
        if (auto system = make_data_control_clipboard_with_x11()) return system;
    }
    return make_x11_clipboard_system();
}

SessionKeys make_session_keys(const wayland::Session& session, std::shared_ptr<PortalPresence> portal,
                              std::shared_ptr<SessionWatch> user_session) {
    if (!session.wayland) {
        auto keys = make_x11_keys();
        return {keys.hook, keys.state};
    }
    // Only where a portal backend implements the shortcuts (KDE's) does the frontend offer them.
    std::function<std::shared_ptr<SessionActivity>(SessionActivityChanged)> watch_session;
    if (user_session)
        watch_session = [user_session](SessionActivityChanged changed) {
            return user_session->follow_activity(std::move(changed));
        };
    const bool offered = portal && portal->offers().global_shortcuts;
    return make_wayland_session_keys(
        {offered, [] { return make_dev_input_devices(); }, std::move(watch_session), std::move(portal)});
}

std::shared_ptr<SyntheticInput> make_session_synthetic_input(const wayland::Session& session,
                                                             std::shared_ptr<PortalPresence> portal) {
    if (!session.wayland) return make_x11_synthetic_input();
    std::unique_ptr<StepTyper> virtual_keyboard;
    if (session.offers(kVirtualKeyboardInterface)) virtual_keyboard = make_virtual_keyboard_typer();
    PortalMaker make_portal;
    // GNOME has no virtual keyboard; its portal backend (and KDE's) types for us once allowed.
    if (!virtual_keyboard && portal)
        make_portal = [portal](auto store) -> std::unique_ptr<StepTyper> {
            if (!portal->offers().remote_desktop_keyboard) return nullptr;
            return make_remote_desktop_typer(store, []() -> std::optional<SessionKeymap> {
                auto text = read_session_keymap();
                if (!text) return std::nullopt;
                auto layout = read_kde_layout_in_use();
                if (!layout) layout = read_gnome_layout_in_use(keymap_layout_count(*text));
                return SessionKeymap{std::move(*text), layout};
            });
        };
    std::shared_ptr<WindowSystem> windows;
    if (session.offers(kForeignToplevelInterface)) windows = make_foreign_toplevel_window_system();
    return make_wayland_synthetic_input(std::move(virtual_keyboard), std::move(make_portal), make_x11_synthetic_input(),
                                        std::move(windows));
}

std::shared_ptr<WindowControl> make_session_window_control(const wayland::Session& session) {
    std::shared_ptr<WindowSystem> system;
    if (session.wayland && session.offers(kForeignToplevelInterface)) system = make_foreign_toplevel_window_system();
    if (!system) system = make_x11_window_system();
    if (system) return make_window_control(std::move(system));
    // Without either there are no windows to list.
    auto none = std::make_shared<sim::SimWindows>(std::make_shared<sim::SimDisplay>());
    none->set_windows({});
    return make_window_control(std::move(none));
}

ScreenFacilities make_session_screen(const wayland::Session& session) {
    if (!session.wayland) return make_x11_screen();
    if (host_on_wayland()) {
        auto outputs = make_screencopy_source();
        if (session.offers(kScreencopyInterface)) return {outputs, make_layer_shell_overlay()};
        return {make_portal_source(outputs), make_layer_shell_overlay()};
    }
    // On XWayland the overlay and the monitors stay X11's; XWayland's root window cannot be read,
    // so the picture is the portal's.
    auto x11 = make_x11_screen();
    return {make_portal_source(x11.source), x11.overlay};
}

}  // namespace brimvale::platform
