#pragma once
// The key source of the session: on X11 the desktop's hook; on Wayland the desktop's shortcut
// portal where it has one, else the kernel's keyboards where the user may read them, else the X11
// hook of XWayland (keys only while an X11 window has the focus). A portal that will not bind the
// shortcuts (refused, cancelled, an answer without them, no answer in time) or that goes away hands
// over to the next source; one that comes after the start, or comes back, takes the keys over from
// the source in use. The hooks already installed hear whichever runs, and the hook system says
// which it is and why.
#include <functional>
#include <memory>

#include "platform/key_state.h"
#include "platform/keyboard_hook.h"
#include "platform/linux/evdev_keys.h"
#include "platform/linux/logind_session.h"
#include "platform/linux/portal_presence.h"

namespace brimvale::platform {

struct SessionKeys {
    std::shared_ptr<KeyboardHookSystem> hook;
    std::shared_ptr<KeyStateReader> state;
};

// What a Wayland session's keys may come from; tests stand in for the devices and the session.
struct WaylandKeySources {
    bool portal = false;  // the desktop's portal has GlobalShortcuts
    std::function<std::unique_ptr<EvdevDevices>()> keyboards;
    // Follows the user's session for the kernel's keyboards, telling `changed` of each turn; empty:
    // keys always count.
    std::function<std::shared_ptr<SessionActivity>(SessionActivityChanged changed)> watch_session;
    // Tells of a portal with GlobalShortcuts that comes later, goes or comes back: the keys follow
    // it. Null: the portal at start is all there is.
    std::shared_ptr<PortalPresence> later;
};
SessionKeys make_wayland_session_keys(WaylandKeySources sources);

}  // namespace brimvale::platform
