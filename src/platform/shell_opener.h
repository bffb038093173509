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
};

}  // namespace brimvale::platform
