#include "platform/sim/sim_desktop.h"

#include <filesystem>
#include <system_error>

#include "platform/linux/posix_file_ops.h"
#include "platform/sim/recording_opener.h"
#include "platform/sim/recording_power_actions.h"
#include "platform/sim/sim_app_catalog.h"
#include "platform/sim/sim_audio.h"
#include "platform/sim/sim_clipboard.h"
#include "platform/sim/sim_controls.h"
#include "platform/sim/sim_cursor.h"
#include "platform/sim/sim_display.h"
#include "platform/sim/sim_screen.h"
#include "platform/sim/sim_session_lock.h"
#include "platform/sim/sim_keyboard.h"
#include "platform/sim/sim_speech.h"
#include "platform/sim/sim_typing.h"
#include "platform/sim/sim_status.h"
#include "platform/sim/sim_windows.h"

namespace brimvale::platform::sim {

namespace {

// The six main folders under the seed's root (made when missing), and the real file operations
// with their trash under that root too; no folders without a root, so the file tools touch nothing.
void fill_user_files(Facilities& f, const nlohmann::json& seed) {
    std::filesystem::path root;
    if (const auto it = seed.find("user_folders"); it != seed.end() && it->is_object())
        if (const auto r = it->find("root"); r != it->end() && r->is_string()) root = r->get<std::string>();
    std::vector<UserFolder> folders;
    if (!root.empty())
        for (const char* label : {"Desktop", "Documents", "Downloads", "Pictures", "Music", "Videos"}) {
            std::error_code ec;
            std::filesystem::create_directories(root / label, ec);
            if (!ec) folders.push_back({label, root / label});
        }
    f.user_folders = [folders] { return folders; };
    f.file_ops = make_posix_file_ops(root.empty() ? std::filesystem::path() : root / ".local" / "share");
}

}  // namespace

SimDesktop make_sim_desktop(const SimOptions& options) {
    SimDesktop d;
    d.clock = options.clock ? options.clock : std::make_shared<AdvancingWallClock>();
    d.display = std::make_shared<SimDisplay>();
    d.opener_log = std::make_shared<OpenerLog>();
    // The harness runs in real time: a busy clipboard's retry pause really waits.
    d.clipboard = std::make_shared<SimClipboard>(SimClipboard::Options{.real_sleep = true});
    d.keyboard = SimKeyboard::create();
    // The sound card's clock runs in real time, as the harness does.
    d.audio = SimAudio::create();
    d.audio->start_clock();
    d.power_actions = std::make_shared<RecordingPowerActions>();
    d.app_catalog = make_default_app_catalog();
    d.typing = std::make_shared<SimTyping>();
    d.speech = std::make_shared<SimSpeech>();

    d.controls = std::make_shared<SimControls>(options.seed.contains("controls") ? options.seed["controls"]
                                                                                  : nlohmann::json::object());

    auto& f = d.facilities;
    f.clipboard = d.clipboard;
    f.keyboard_hook = d.keyboard;
    f.key_state = d.keyboard;
    f.audio_host = d.audio;
    f.power_actions = d.power_actions;
    f.shell_opener = [log = d.opener_log] { return std::make_shared<RecordingOpener>(log); };
    f.cursor = [display = d.display]() -> std::shared_ptr<CursorSource> { return std::make_shared<SimCursor>(display); };
    f.wall_clock = d.clock;
    f.app_catalog = d.app_catalog;
    f.synthetic_input = d.typing;
    f.speech = d.speech;
    // Network deadlines follow the test clock, so moving it ahead lets a deadline pass.
    auto services = load_outside_services(
        options.endpoints_file, options.ca_file,
        net::NetClock::manual(std::make_shared<AdvancingMonotonicClock>(d.clock), std::chrono::milliseconds(2)));
    if (services) f.outside_services = std::move(*services);
    else d.fault = services.error();
    fill_controls_slots(f, d.controls);

    d.media = std::make_shared<SimMedia>();
    d.wallpaper = std::make_shared<SimWallpaper>();
    d.system_info = std::make_shared<SimSystemInfo>();
    f.media_sessions = d.media;
    f.wallpaper = d.wallpaper;
    f.system_info = d.system_info;

    d.windows = std::make_shared<SimWindows>(d.display);
    if (auto seeded = sim_windows_from_seed(options.seed)) d.windows->set_windows(std::move(*seeded));
    else if (d.fault.empty()) d.fault = seeded.error();
    f.window_control = make_window_control(d.windows);
    fill_user_files(f, options.seed);
    d.screen = std::make_shared<SimScreen>();
    f.screen = d.screen;
    f.region_overlay = d.screen;
    d.session_lock = std::make_shared<SimSessionLock>();
    f.session_lock = d.session_lock;
    return d;
}

}  // namespace brimvale::platform::sim
