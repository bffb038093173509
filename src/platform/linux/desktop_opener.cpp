#include "platform/linux/desktop_opener.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "base/thread.h"
#include "platform/linux/dbus_call.h"
#include "platform/linux/desktop_app_catalog.h"
#include "platform/linux/status_backends.h"

namespace brimvale::platform {

namespace {

// How long a handler may take to say yes or no before we count it as started.
constexpr auto kAcceptWait = std::chrono::seconds(10);

// Spawns argv without a shell; nullopt when the program could not be started.
std::optional<pid_t> spawn(const std::vector<std::string>& argv, const LaunchEnvironment& launch) {
    std::vector<char*> raw;
    for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    auto entries = launch.entries();
    std::vector<char*> env;
    for (auto& e : entries) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), env.data()) != 0) return std::nullopt;
    return pid;
}

// Waits for the handler's verdict. A handler still running after the wait has started the target
// (some stay in the foreground); a small named thread reaps it later.
bool accepted(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kAcceptWait;
    int status = 0;
    while (true) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    NamedThread("opener-reap", [pid](std::stop_token) {
        int s = 0;
        while (waitpid(pid, &s, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

// The file manager's own "show with the item selected"; false where no file manager answers.
bool file_manager_shows(const std::string& item, int limit_ms) {
    // GLib escapes the path for the URI (spaces, "#", "%" and every byte outside the safe set).
    std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(item.c_str(), nullptr, nullptr), &g_free);
    if (!uri) return false;
    auto bus = dbus::connect(dbus::Bus::session, limit_ms);
    if (!bus) return false;
    const gchar* uris[] = {uri.get(), nullptr};
    return dbus::call(bus->get(), kFileManager, kFileManagerPath, kFileManager, "ShowItems",
                      g_variant_new("(^ass)", uris, ""), nullptr, limit_ms)
        .has_value();
}

class DesktopOpener final : public ShellOpener {
public:
    DesktopOpener(LaunchEnvironment launch, std::chrono::milliseconds dbus_limit)
        : m_launch(std::move(launch)), m_dbus_limit_ms(static_cast<int>(dbus_limit.count())) {}

    bool show_in_folder(const std::string& item) override {
        return file_manager_shows(item, m_dbus_limit_ms) || open(folder_of_item(item));
    }

    bool open(const std::string& target) override {
        // An app of the application menu starts from its desktop entry, never through a handler.
        if (target.starts_with(kAppsFolderPrefix)) {
            auto desktop_id = desktop_id_of_target(target);
            return desktop_id && launch_desktop_app(*desktop_id, m_launch);
        }
        // A settings page opens the desktop's own settings panel, or fails where it has none.
        if (auto page = control_center_page(target)) {
            auto argv = settings_command(*page);
            if (!argv) return false;
            auto pid = spawn(*argv, m_launch);
            return pid && accepted(*pid);
        }
        // A target that starts with "-" would be read as an option of the handler.
        if (target.empty() || target.front() == '-') return false;
        if (auto pid = spawn({"xdg-open", target}, m_launch)) return accepted(*pid);
        if (auto pid = spawn({"gio", "open", "--", target}, m_launch)) return accepted(*pid);
        return false;
    }

    bool has_settings_page(SettingsPage page) override {
        auto known = control_center_page(settings_page_target(page));
        return known && settings_command(*known).has_value();
    }

private:
    static std::optional<std::vector<std::string>> settings_command(const ControlCenterPage& page) {
        if (!page.panel) return std::nullopt;
        const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
        return settings_app_command(desktops ? desktops : "", *page.panel, [](const std::string& program) {
            std::unique_ptr<gchar, decltype(&g_free)> found(g_find_program_in_path(program.c_str()), &g_free);
            return found != nullptr;
        });
    }

    LaunchEnvironment m_launch;
    int m_dbus_limit_ms;
};

}  // namespace

std::optional<ControlCenterPage> control_center_page(std::string_view target) {
    struct Row {
        SettingsPage page;
        std::optional<std::string_view> panel;
    };
    static constexpr Row kRows[] = {
        {SettingsPage::wifi, "wifi"},       {SettingsPage::bluetooth, "bluetooth"},
        {SettingsPage::sound, "sound"},     {SettingsPage::night_light, "display"},
        {SettingsPage::home, ""},           {SettingsPage::cast, std::nullopt},
        {SettingsPage::sound_panel, "sound"}, {SettingsPage::control_panel, ""},
    };
    for (const auto& row : kRows)
        if (settings_page_target(row.page) == target)
            return ControlCenterPage{row.panel ? std::optional<std::string>(*row.panel) : std::nullopt};
    return std::nullopt;
}

std::optional<std::vector<std::string>> settings_app_command(std::string_view desktops, const std::string& panel,
                                                             const std::function<bool(const std::string&)>& installed) {
    // The pages by the names GNOME gives them; a program without an entry has no pages of its own.
    struct Pages {
        std::string_view gnome, own;
    };
    struct App {
        std::string_view desktop;
        std::string_view program;
        Pages pages[4];
    };
    static const App kApps[] = {
        {"GNOME", "gnome-control-center", {{"wifi", "wifi"}, {"bluetooth", "bluetooth"}, {"sound", "sound"}, {"display", "display"}}},
        {"KDE", "systemsettings",
         {{"wifi", "kcm_networkmanagement"}, {"bluetooth", "kcm_bluetooth"}, {"sound", "kcm_pulseaudio"}, {"display", "kcm_kscreen"}}},
        {"XFCE", "xfce4-settings-manager", {}},
        {"X-Cinnamon", "cinnamon-settings", {{"wifi", "network"}, {"bluetooth", "bluetooth"}, {"sound", "sound"}, {"display", "display"}}},
        {"MATE", "mate-control-center", {}},
        {"LXQt", "lxqt-config", {}},
    };
    auto command = [&](const App& app) {
        std::vector<std::string> argv{std::string(app.program)};
        for (const auto& p : app.pages)
            if (!p.gnome.empty() && p.gnome == panel) argv.emplace_back(p.own);
        return argv;
    };
    for (std::size_t at = 0; at <= desktops.size();) {
        const auto end = std::min(desktops.find(':', at), desktops.size());
        const auto name = desktops.substr(at, end - at);
        for (const auto& app : kApps)
            if (app.desktop == name && installed(std::string(app.program))) return command(app);
        at = end + 1;
    }
    for (const auto& app : kApps)
        if (installed(std::string(app.program))) return command(app);
    return std::nullopt;
}

std::shared_ptr<ShellOpener> make_desktop_opener(std::chrono::milliseconds dbus_limit) {
    return make_desktop_opener(LaunchEnvironment{}, dbus_limit);
}

std::shared_ptr<ShellOpener> make_desktop_opener(LaunchEnvironment launch, std::chrono::milliseconds dbus_limit) {
    return std::make_shared<DesktopOpener>(std::move(launch), dbus_limit);
}

}  // namespace brimvale::platform
