#pragma once
// Which backend each facility takes in this session, all chosen here from what the session's one
// probe found (desktop_session.h): none of these asks the compositor or the portal again whether
// they are there.
#include <memory>

#include "platform/clipboard.h"
#include "platform/linux/logind_session.h"
#include "platform/linux/portal_presence.h"
#include "platform/linux/session_keys.h"
#include "platform/linux/wayland_connection.h"
#include "platform/screen_capture.h"
#include "platform/synthetic_input.h"
#include "platform/window_system.h"

namespace brimvale::platform {

// Data control where the compositor offers it (XWayland's CLIPBOARD watched beside it), else the
// X11 clipboard (XWayland's on a Wayland session); nothing when neither can be had.
std::shared_ptr<ClipboardSystem> make_session_clipboard(const wayland::Session& session);

// On X11 the desktop's hook; on Wayland the portal's shortcuts where `portal` offers them (now or
// later), else the kernel's keyboards (counting while `user_session` is active), else XWayland's hook.
SessionKeys make_session_keys(const wayland::Session& session, std::shared_ptr<PortalPresence> portal,
                              std::shared_ptr<SessionWatch> user_session);

// The virtual keyboard, else the RemoteDesktop portal (taken up at the first text it offers typing
// for, also when it came after the start), else XTest through XWayland. The window in front is the
// foreign-toplevel list's active one where the compositor has the list, else XWayland's, which
// knows only its own windows.
std::shared_ptr<SyntheticInput> make_session_synthetic_input(const wayland::Session& session,
                                                             std::shared_ptr<PortalPresence> portal);

// The foreign-toplevel list where the compositor offers it, else EWMH (XWayland's windows on a
// Wayland session); with neither, no windows at all.
std::shared_ptr<WindowControl> make_session_window_control(const wayland::Session& session);

// Screencopy, else the portal, else none (the capture is then unavailable); the X11 screen outside
// Wayland. Made on the GTK main thread after the host has opened its display: the overlay follows
// the host's own display.
ScreenFacilities make_session_screen(const wayland::Session& session);

}  // namespace brimvale::platform
