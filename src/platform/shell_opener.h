#pragma once
// Opening a path, a link or a settings page with the desktop's default handler.
#include <optional>
#include <string>
#include <string_view>

namespace brimvale::platform {

enum class SettingsPage { wifi, bluetooth, sound, night_light, home, cast, sound_panel, control_panel };

// The snake_case text a page sends for each page, and back.
std::string_view settings_page_text(SettingsPage page);
std::optional<SettingsPage> settings_page_from_text(std::string_view text);
// The fixed target each page opens.
std::string_view settings_page_target(SettingsPage page);

// Stateless; every call may come from any thread and blocks until the desktop accepted or refused.
class ShellOpener {
public:
    virtual ~ShellOpener() = default;

    // Hands the text over unchanged; true when the desktop accepted it.
    [[nodiscard]] virtual bool open(const std::string& target) = 0;

    // Opens only what `is_http_link` accepts; anything else fails without asking the desktop.
    [[nodiscard]] bool open_web(const std::string& link);
    [[nodiscard]] bool open_settings_page(SettingsPage page);
    // Whether this desktop has anything that page would open, asked before a button offers it.
    [[nodiscard]] virtual bool has_settings_page(SettingsPage page);

    // Shows the folder that holds the item, with the item selected where the desktop can; by
    // default the folder is only opened. A main folder is itself the item's folder.
    [[nodiscard]] virtual bool show_in_folder(const std::string& item);
};

// The folder that `show_in_folder` opens without a file manager that selects.
std::string folder_of_item(const std::string& item);

}  // namespace brimvale::platform
