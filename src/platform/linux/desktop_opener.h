#pragma once
// The desktop's default handler through xdg-open (or gio open when xdg-open is missing).
#include <memory>

#include "platform/shell_opener.h"

namespace brimvale::platform {

std::shared_ptr<ShellOpener> make_desktop_opener();

}  // namespace brimvale::platform
