#pragma once
// The platform facilities a host offers the program: one slot per operating-system service, each
// holding that service's interface (declared in `platform/<service>.h`). A host fills every slot
// from its own factory:
//   - the desktop host from `make_desktop_facilities()` (platform/linux/desktop_facilities.h): the
//     real Linux backend where one exists, a simulated one where Linux has no honest counterpart;
//   - the harness from `sim::make_sim_desktop()` (platform/sim/sim_desktop.h): every slot simulated.
// Set-up builds every backend from here, never by name. Settings that only the harness has (the
// endpoints file, an extra CA file, the sim seed, the test clock) never appear here: they travel in
// `sim::SimOptions`, which only the harness host and the sims see.
//
// A slot is one of two kinds:
//   - `std::shared_ptr<Service>`: one instance that every user shares (a stateful system service);
//   - `Maker<Service>`: a call gives a new instance (set-up hands several users one each).
// Adding a service (docs/adding-a-subsystem.md): declare its interface in `platform/<service>.h`,
// add its slot below, fill it in both factories, and name it in `missing_facilities`.
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "platform/app_catalog.h"
#include "platform/audio_host.h"
#include "platform/bluetooth_system.h"
#include "platform/clipboard.h"
#include "platform/color_scheme.h"
#include "platform/cursor_source.h"
#include "platform/display_config.h"
#include "platform/file_ops.h"
#include "platform/key_state.h"
#include "platform/keyboard_hook.h"
#include "platform/media_session.h"
#include "platform/network_info.h"
#include "platform/outside_services.h"
#include "platform/power_actions.h"
#include "platform/power_schemes.h"
#include "platform/radio_system.h"
#include "platform/screen_capture.h"
#include "platform/session_lock.h"
#include "platform/shell_opener.h"
#include "platform/sound_control.h"
#include "platform/speech_recognizer.h"
#include "platform/synthetic_input.h"
#include "platform/system_info.h"
#include "platform/user_folders.h"
#include "platform/wallpaper_backend.h"
#include "platform/wifi_adapter.h"
#include "platform/window_control.h"

namespace brimvale::platform {

template <class Service>
using Maker = std::function<std::shared_ptr<Service>()>;

struct Facilities {
    // The system clipboard, shaped as on Windows: the X11 CLIPBOARD selection on the desktop, the
    // simulated Windows clipboard in the harness.
    std::shared_ptr<ClipboardSystem> clipboard;
    // The low-level keyboard hook every key watcher installs on its own thread.
    std::shared_ptr<KeyboardHookSystem> keyboard_hook;
    // Which keys are physically down, for the key watchers' checks against lost key-ups.
    std::shared_ptr<KeyStateReader> key_state;
    // Microphone and speaker: PulseAudio on the desktop, the simulated sound card in the harness.
    std::shared_ptr<AudioHost> audio_host;
    // Lock, sleep, restart, shut down: logind on the desktop; recorded only in the harness.
    std::shared_ptr<PowerActions> power_actions;
    // Opening a path or link with the desktop's default handler; set-up hands out several.
    Maker<ShellOpener> shell_opener;
    // The global mouse (the mover and click-through each own a reader). The monitors are read
    // through the island window, which the host owns.
    Maker<CursorSource> cursor;
    // The quick controls. On the desktop: volume, outputs and the mixer on PulseAudio, the colour
    // scheme through GSettings, the network from the real interfaces, the radios, airplane mode and
    // Wi-Fi on NetworkManager and BlueZ, Bluetooth devices on BlueZ, display projection through
    // RandR, power plans and the battery from power-profiles-daemon and UPower. The harness
    // simulates them all.
    std::shared_ptr<SoundControl> sound_control;
    std::shared_ptr<RadioSystem> radios;
    std::shared_ptr<AirplaneSwitch> airplane;
    std::shared_ptr<WifiSystem> wifi;
    std::shared_ptr<BluetoothSystem> bluetooth;
    std::shared_ptr<DisplayConfig> display_config;
    std::shared_ptr<ColorScheme> color_scheme;
    std::shared_ptr<NetworkInfo> network_info;
    std::shared_ptr<PowerSchemes> power_schemes;
    // The time stored records take as "now": the system's, or in the harness the test clock.
    std::shared_ptr<const WallClock> wall_clock;
    // The current media session: MPRIS on the desktop, a scripted player in the harness.
    std::shared_ptr<MediaSessions> media_sessions;
    // The desktop background and its catalogue folders.
    std::shared_ptr<WallpaperBackend> wallpaper;
    // Processor, memory, process, network and disk figures.
    std::shared_ptr<SystemInfoReader> system_info;
    // The installed apps and their icons: the freedesktop menu on the desktop, a simulated apps
    // folder and Start Menu in the harness. Only the launcher's catalogue thread calls it.
    std::shared_ptr<AppCatalogBackend> app_catalog;
    // Dictation: typing into the window in front (XTest on the desktop) and the live speech
    // recogniser (pocketsphinx on the desktop).
    std::shared_ptr<SyntheticInput> synthetic_input;
    std::shared_ptr<SpeechRecognizer> speech;
    // The outside services' addresses, trusted roots and deadline clock: the defaults on the
    // desktop; the harness's --endpoints, --ca-file and test clock in the sim desktop.
    std::shared_ptr<const OutsideServices> outside_services;
    // Other applications' top-level windows (EWMH on X11; simulated windows in the harness).
    std::shared_ptr<WindowControl> window_control;
    // The file tools' main folders and the operations on them: the XDG user folders and the
    // freedesktop trash on the desktop; in the harness the folders under the --sim seed's
    // "user_folders" root, and none without one.
    std::function<std::vector<UserFolder>()> user_folders;
    std::shared_ptr<FileOps> file_ops;
    // The region capture's screen: monitors and frames, and the selection overlay over them.
    std::shared_ptr<ScreenSource> screen;
    std::shared_ptr<RegionOverlay> region_overlay;
    // Whether the session is locked, for the island to hide meanwhile: logind and the desktop's
    // screen saver on the desktop; the harness's `session_lock` op.
    std::shared_ptr<SessionLock> session_lock;
};

// The slots a factory left empty, by name; a host with any of them is a wiring fault.
std::vector<std::string_view> missing_facilities(const Facilities& facilities);

}  // namespace brimvale::platform
