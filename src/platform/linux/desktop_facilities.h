#pragma once
// The desktop host's facilities: the real Linux backend wherever this desktop has the service,
// a simulated one where it has no honest counterpart (power actions).
#include "platform/facilities.h"
#include "platform/linux/desktop_session.h"

namespace brimvale::platform {

// Each backend as `session` offers it: nothing here asks the compositor or the portal again
// whether they are there.
Facilities make_desktop_facilities(const DesktopSession& session);

}  // namespace brimvale::platform
