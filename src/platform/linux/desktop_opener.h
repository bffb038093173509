#pragma once
// The desktop's default handler through xdg-open (or gio open when xdg-open is missing).
#include <chrono>
#include <memory>

#include "platform/linux/launch_environment.h"
#include "platform/shell_opener.h"

namespace brimvale::platform {

// `dbus_limit` bounds each call to the file manager, its start on demand included. What it starts
// gets the environment `launch` gives.
std::shared_ptr<ShellOpener> make_desktop_opener(std::chrono::milliseconds dbus_limit = std::chrono::seconds(5));
std::shared_ptr<ShellOpener> make_desktop_opener(LaunchEnvironment launch,
                                                 std::chrono::milliseconds dbus_limit = std::chrono::seconds(5));

}  // namespace brimvale::platform
