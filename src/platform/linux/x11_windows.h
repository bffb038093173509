#pragma once
// Other applications' top-level windows on an X11 desktop, through the window manager's EWMH
// properties and client messages, answering the window control's window-system calls.
#include <chrono>
#include <memory>

#include "platform/window_system.h"

namespace brimvale::platform {

struct X11WindowOptions {
    // How long a state change (minimize, maximize, restore, activate) may take the window manager
    // before the next step goes ahead anyway.
    std::chrono::milliseconds settle_limit{1000};
};

// None without a usable display.
std::shared_ptr<WindowSystem> make_x11_window_system(X11WindowOptions options = {});

}  // namespace brimvale::platform
