#include "platform/linux/desktop_facilities.h"

#include "platform/linux/desktop_app_catalog.h"
#include "platform/linux/desktop_opener.h"
#include "platform/linux/logind_session.h"
#include "platform/linux/posix_file_ops.h"
#include "platform/linux/pulse_loop.h"
#include "platform/linux/randr_display_config.h"
#include "platform/linux/session_choice.h"
#include "platform/linux/status_backends.h"
#include "platform/linux/system_bus_backends.h"
#include "platform/linux/system_power.h"
#include "platform/linux/x11_cursor_source.h"
#include "platform/sim/sim_clipboard.h"
#include "platform/sim/sim_controls.h"

namespace brimvale::platform {

Facilities make_desktop_facilities(const DesktopSession& desktop) {
    Facilities f;
    const wayland::Session& session = desktop.wayland;
    // Data control on a Wayland compositor that offers it, else the X11 CLIPBOARD selection; with
    // neither the simulated clipboard stands in.
    f.clipboard = make_session_clipboard(session);
    if (!f.clipboard) f.clipboard = std::make_shared<sim::SimClipboard>(sim::SimClipboard::Options{.real_sleep = true});
    // The shortcut keys: the X11 hook, or on Wayland the shortcut portal, the kernel's keyboards or
    // XWayland's hook, whichever the session allows first.
    // One watch of the user's session: whether it is in front (the kernel's keyboards count only
    // then) and whether it is locked (the island hides meanwhile).
    auto user_session = watch_user_session();
    auto keys = make_session_keys(session, desktop.portal, user_session);
    f.keyboard_hook = keys.hook;
    f.key_state = keys.state;
    // One sound-server connection for the microphone and speaker and the quick controls.
    auto pulse = std::make_shared<PulseLoop>();
    f.audio_host = make_pulse_audio_host(pulse);
    // logind locks, suspends, restarts and shuts down, after the power gate's confirmation.
    f.power_actions = make_logind_power_actions();
    f.shell_opener = [launch = desktop.launch] { return make_desktop_opener(launch); };
    f.cursor = [] { return make_x11_cursor_source(); };
    f.wall_clock = std::make_shared<SystemWallClock>();
    f.app_catalog = make_desktop_app_catalog();
    // Dictation types through the session's own way; the window in front from its toplevel list.
    f.synthetic_input = make_session_synthetic_input(session, desktop.portal);
    f.speech = make_pocketsphinx_recognizer();
    // Without an extra CA file only an unusable system store fails; the roots are then left out.
    if (auto services = load_outside_services(std::nullopt, std::nullopt, net::NetClock::system()))
        f.outside_services = std::move(*services);
    else
        f.outside_services = std::make_shared<OutsideServices>();
    // Every quick control below is the real desktop's; the simulated machine only fills the slots
    // first, and each is replaced.
    sim::fill_controls_slots(f, std::make_shared<sim::SimControls>());
    auto radios = make_linux_radios();
    f.radios = radios.radios;
    f.airplane = radios.airplane;
    f.wifi = make_network_manager_wifi();
    f.bluetooth = make_bluez_bluetooth();
    f.display_config = make_randr_display_config();
    f.power_schemes = make_power_profiles_schemes();
    f.sound_control = make_pulse_sound_control(pulse);
    f.color_scheme = make_gsettings_color_scheme();
    f.network_info = make_linux_network_info();
    f.media_sessions = make_mpris_sessions();
    f.wallpaper = make_gsettings_wallpaper();
    f.system_info = make_proc_system_info();
    // Other apps' windows through the compositor's toplevel list, else the window manager's.
    f.window_control = make_session_window_control(session);
    f.user_folders = [] { return user_folders(); };
    f.file_ops = make_posix_file_ops();
    auto screen = make_session_screen(session);
    f.screen = screen.source;
    f.region_overlay = screen.overlay;
    if (user_session) f.session_lock = user_session;
    else f.session_lock = unknown_session_lock();
    return f;
}

}  // namespace brimvale::platform
