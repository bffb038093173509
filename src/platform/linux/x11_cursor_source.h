#pragma once
// The global mouse on X11: the pointer's position on the root window and the held buttons.
#include <chrono>
#include <memory>

#include "platform/cursor_source.h"

namespace brimvale::platform {

// Opens a display connection of its own; a source without a display reports no position. An answer is
// kept until the pointer moves or a button changes, at most `max_age`, and until `forget_kept`. XWayland knows the
// pointer only while it is over one of its own windows (elsewhere it keeps the last position it
// had), so with `xwayland` a pointer over no X11 window has no position.
std::shared_ptr<CursorSource> make_x11_cursor_source(
    std::chrono::milliseconds max_age = std::chrono::milliseconds(500), bool xwayland = false);

}  // namespace brimvale::platform
