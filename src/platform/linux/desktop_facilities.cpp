#include "platform/linux/desktop_facilities.h"

#include "platform/linux/desktop_app_catalog.h"
#include "platform/linux/desktop_opener.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_cursor_source.h"
#include "platform/sim/recording_power_actions.h"
#include "platform/sim/sim_clipboard.h"

namespace brimvale::platform {

Facilities make_desktop_facilities() {
    Facilities f;
    // The X11 CLIPBOARD selection; without a usable display the simulated clipboard stands in.
    f.clipboard = make_x11_clipboard_system();
    if (!f.clipboard) f.clipboard = std::make_shared<sim::SimClipboard>(sim::SimClipboard::Options{.real_sleep = true});
    f.keyboard_hook = make_x11_keyboard_hook_system();
    f.key_state = make_x11_key_state_reader();
    f.audio_host = make_pulse_audio_host();
    // Nothing in this build locks, suspends or shuts down the machine.
    f.power_actions = std::make_shared<sim::RecordingPowerActions>();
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
    return f;
}

}  // namespace brimvale::platform
