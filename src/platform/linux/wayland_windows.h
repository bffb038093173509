#pragma once
// Other applications' top-level windows on a Wayland session through the compositor's
// foreign-toplevel list (titles, app ids, states; activating, minimizing, maximizing, restoring and
// closing), answering the window control's window-system calls. The protocol tells no position or
// size and moves nothing, so snapping and moving between displays are refused.
#include <chrono>
#include <memory>

#include "platform/window_system.h"

namespace brimvale::platform {

inline constexpr const char* kForeignToplevelInterface = "zwlr_foreign_toplevel_manager_v1";

struct WaylandWindowOptions {
    // How long a state change may take the compositor before the next step goes ahead anyway.
    std::chrono::milliseconds settle_limit{1000};
    // How long a call waits for the compositor to bring the list up to date.
    std::chrono::milliseconds sync_limit{1000};
};

// Nothing when $WAYLAND_DISPLAY cannot be reached or its compositor has no foreign-toplevel list.
std::shared_ptr<WindowSystem> make_foreign_toplevel_window_system(WaylandWindowOptions options = {});

}  // namespace brimvale::platform
