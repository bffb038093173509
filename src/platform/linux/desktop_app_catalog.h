#pragma once
// The installed apps of the freedesktop application menu (.desktop entries of $XDG_DATA_HOME and
// $XDG_DATA_DIRS, with the menu's rules for precedence, NoDisplay, Hidden, OnlyShowIn/NotShowIn and
// TryExec) and their icons from the icon theme. An app's parsing name is its desktop-file id.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_catalog.h"
#include "platform/linux/launch_environment.h"

namespace brimvale::platform {

// Called on GTK's main thread: the icons then follow the icon theme of the default screen's
// settings, also when the user changes it later. Without a screen GTK's default theme serves.
std::shared_ptr<AppCatalogBackend> make_desktop_app_catalog();

// The desktop-file id inside an apps-folder target, or nothing for any other target.
std::optional<std::string> desktop_id_of_target(std::string_view target);

// Starts the app of a desktop-file id through GIO (never through a shell), in the environment
// `launch` gives; true when it started.
bool launch_desktop_app(const std::string& desktop_id, const LaunchEnvironment& launch = {});

}  // namespace brimvale::platform
