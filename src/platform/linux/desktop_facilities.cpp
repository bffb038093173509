#include "platform/linux/desktop_facilities.h"

#include "platform/linux/desktop_app_catalog.h"
#include "platform/linux/desktop_opener.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/posix_file_ops.h"
#include "platform/linux/pulse_loop.h"
#include "platform/linux/randr_display_config.h"
#include "platform/linux/status_backends.h"
#include "platform/linux/system_bus_backends.h"
#include "platform/linux/system_power.h"
#include "platform/linux/x11_cursor_source.h"
#include "platform/linux/x11_windows.h"
#include "platform/linux/wayland_connection.h"
#include "platform/linux/wayland_screen.h"
#include "platform/sim/sim_clipboard.h"
#include "platform/sim/sim_controls.h"
#include "platform/sim/sim_display.h"
#include "platform/sim/sim_windows.h"

namespace brimvale::platform {

Facilities make_desktop_facilities() {
    Facilities f;
    // The X11 CLIPBOARD selection; without a usable display the simulated clipboard stands in.
    f.clipboard = make_x11_clipboard_system();
    if (!f.clipboard) f.clipboard = std::make_shared<sim::SimClipboard>(sim::SimClipboard::Options{.real_sleep = true});
    f.keyboard_hook = make_x11_keyboard_hook_system();
    f.key_state = make_x11_key_state_reader();
    // One sound-server connection for the microphone and speaker and the quick controls.
    auto pulse = std::make_shared<PulseLoop>();
    f.audio_host = make_pulse_audio_host(pulse);
    // logind locks, suspends, restarts and shuts down, after the power gate's confirmation.
    f.power_actions = make_logind_power_actions();
    f.shell_opener = [] { return make_desktop_opener(); };
    f.cursor = [] { return make_x11_cursor_source(); };
    f.wall_clock = std::make_shared<SystemWallClock>();
    f.app_catalog = make_desktop_app_catalog();
    f.synthetic_input = make_x11_synthetic_input();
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
    // Other apps' windows through the window manager; without a display there are none to list.
    if (auto windows = make_x11_window_system()) {
        f.window_control = make_window_control(std::move(windows));
    } else {
        auto none = std::make_shared<sim::SimWindows>(std::make_shared<sim::SimDisplay>());
        none->set_windows({});
        f.window_control = make_window_control(std::move(none));
    }
    f.user_folders = [] { return user_folders(); };
    f.file_ops = make_posix_file_ops();
    auto screen = make_session_screen(wayland::probe_session());
    f.screen = screen.source;
    f.region_overlay = screen.overlay;
    return f;
}

}  // namespace brimvale::platform
