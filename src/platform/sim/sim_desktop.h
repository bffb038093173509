#pragma once
// The simulated desktop: every facility slot filled with a sim, and the sims themselves, which the
// harness's control operations drive and read back. Only the harness builds one.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "platform/facilities.h"

namespace brimvale::platform::sim {

class OpenerLog;
class RecordingPowerActions;
class SimAppCatalog;
class SimAudio;
class SimClipboard;
class SimControls;
class SimDisplay;
class SimKeyboard;
class SimScreen;
class SimSessionLock;
class SimSpeech;
class SimTyping;
class SimMedia;
class SimSystemInfo;
class SimWallpaper;
class SimWindows;

// The settings only the harness has; the harness host and the sims see them, the program does not.
struct SimOptions {
    // Outside services pointed at local fakes, and an extra trusted CA for their certificate.
    std::optional<std::filesystem::path> endpoints_file;
    std::optional<std::filesystem::path> ca_file;
    // The --sim file: each sim reads its own part (for example "monitors").
    nlohmann::json seed = nlohmann::json::object();
    // The time stored records read: the real time, moved ahead when a test says so. Made when empty.
    std::shared_ptr<AdvancingWallClock> clock;
};

struct SimDesktop {
    Facilities facilities;
    std::shared_ptr<AdvancingWallClock> clock;
    std::shared_ptr<SimDisplay> display;  // monitors, cursor and buttons
    std::shared_ptr<OpenerLog> opener_log;
    std::shared_ptr<SimClipboard> clipboard;
    std::shared_ptr<SimKeyboard> keyboard;  // the keyboard hook and the keys' state
    std::shared_ptr<SimAudio> audio;        // the sound card: microphone and speaker
    std::shared_ptr<RecordingPowerActions> power_actions;
    std::shared_ptr<SimAppCatalog> app_catalog;  // the apps folder, Start Menu roots and icons
    std::shared_ptr<SimTyping> typing;  // the windows dictation types into
    std::shared_ptr<SimSpeech> speech;  // the scripted speech recogniser
    // Why the desktop cannot be used (an unreadable endpoints or CA file); empty when it can.
    std::string fault;
    std::shared_ptr<SimControls> controls;  // every quick control's simulated machine
    std::shared_ptr<SimMedia> media;          // the scripted media player
    std::shared_ptr<SimWallpaper> wallpaper;  // fixture picture folders and the background
    std::shared_ptr<SimSystemInfo> system_info;
    std::shared_ptr<SimWindows> windows;  // other applications' windows, on the monitors above
    std::shared_ptr<SimScreen> screen;  // monitors, frames and the scripted selection overlay
    std::shared_ptr<SimSessionLock> session_lock;  // unlocked until the `session_lock` op says so
};

SimDesktop make_sim_desktop(const SimOptions& options);

}  // namespace brimvale::platform::sim
