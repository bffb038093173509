#pragma once
// The desktop host's facilities: the real Linux backend wherever this desktop has the service,
// a simulated one where it has no honest counterpart (the Windows clipboard formats, power actions).
#include "platform/facilities.h"

namespace brimvale::platform {

// Needs the X display of $DISPLAY for the cursor and the keyboard hook (opened when first used).
Facilities make_desktop_facilities();

}  // namespace brimvale::platform
