#pragma once
// The global mouse on X11: the pointer's position on the root window and the held buttons.
#include <chrono>
#include <memory>

#include "platform/cursor_source.h"

namespace brimvale::platform {

// Opens a display connection of its own; a source without a display reports no position. An answer is
// kept until the pointer moves or a button changes, and at most `max_age`.
std::shared_ptr<CursorSource> make_x11_cursor_source(
    std::chrono::milliseconds max_age = std::chrono::milliseconds(500));

}  // namespace brimvale::platform
