#pragma once
// The desktop host's facilities: the real Linux backend wherever this desktop has the service,
// a simulated one where it has no honest counterpart (power actions).
#include "platform/facilities.h"

namespace brimvale::platform {

// Needs the X display of $DISPLAY for the clipboard, the cursor and the keyboard hook.
Facilities make_desktop_facilities();

}  // namespace brimvale::platform
