#include "platform/shell_opener.h"

#include <array>
#include <filesystem>
#include <utility>

#include "base/http_link.h"

namespace brimvale::platform {

namespace {

struct PageEntry {
    SettingsPage page;
    std::string_view text;
    std::string_view target;
};

constexpr std::array<PageEntry, 8> kPages{{
    {SettingsPage::wifi, "wifi", "ms-settings:network-wifi"},
    {SettingsPage::bluetooth, "bluetooth", "ms-settings:bluetooth"},
    {SettingsPage::sound, "sound", "ms-settings:sound"},
    {SettingsPage::night_light, "night_light", "ms-settings:nightlight"},
    {SettingsPage::home, "home", "ms-settings:"},
    {SettingsPage::cast, "cast", "ms-settings-connectabledevices:devicediscovery"},
    {SettingsPage::sound_panel, "sound_panel", "mmsys.cpl"},
    {SettingsPage::control_panel, "control_panel", "control.exe"},
}};

const PageEntry& entry(SettingsPage page) { return kPages[std::to_underlying(page)]; }

}  // namespace

std::string_view settings_page_text(SettingsPage page) { return entry(page).text; }
std::string_view settings_page_target(SettingsPage page) { return entry(page).target; }

std::optional<SettingsPage> settings_page_from_text(std::string_view text) {
    for (const auto& e : kPages)
        if (e.text == text) return e.page;
    return std::nullopt;
}

bool ShellOpener::open_web(const std::string& link) {
    if (!is_http_link(link)) return false;
    return open(link);
}

bool ShellOpener::open_settings_page(SettingsPage page) { return open(std::string(settings_page_target(page))); }

bool ShellOpener::has_settings_page(SettingsPage) { return true; }

std::string folder_of_item(const std::string& item) {
    const std::filesystem::path path(item);
    return (path.has_relative_path() ? path.parent_path() : path).string();
}

bool ShellOpener::show_in_folder(const std::string& item) { return open(folder_of_item(item)); }

}  // namespace brimvale::platform
