#pragma once
// The global mouse on X11: the pointer's position on the root window and the held buttons.
#include <memory>

#include "platform/cursor_source.h"

namespace brimvale::platform {

// Opens a display connection of its own; a source without a display reports no position.
std::shared_ptr<CursorSource> make_x11_cursor_source();

}  // namespace brimvale::platform
