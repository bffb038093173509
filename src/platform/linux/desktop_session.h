#pragma once
// Which way the desktop host runs in this session: natively on Wayland where the compositor offers
// the wlr layer shell (sway and the other wlroots compositors, KDE Plasma), through XWayland on any
// other Wayland compositor (GNOME, weston), on X11 without Wayland.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/deadline.h"
#include "platform/linux/launch_environment.h"
#include "platform/linux/portal_presence.h"
#include "platform/linux/wayland_connection.h"

namespace brimvale::platform {

enum class IslandBackend { x11, xwayland, wayland };

struct SessionDisplays {
    bool wayland = false;      // a compositor answered on WAYLAND_DISPLAY
    bool layer_shell = false;  // it offers zwlr_layer_shell_v1
    bool x11 = false;          // DISPLAY is set and its server answered
    // For the log: a display set in the environment that did not answer in time, and how long the
    // compositor took when it answered late.
    bool wayland_silent = false;
    bool x11_silent = false;
    std::chrono::milliseconds wayland_answered_after{0};
    std::chrono::milliseconds waited{0};  // the bound every display had
};

// Nothing when the session has neither display.
std::optional<IslandBackend> choose_island_backend(const SessionDisplays& displays);

// The log line when there is no display to run on, saying which did not answer.
std::string no_display_text(const SessionDisplays& displays);

// The log line saying which way was chosen.
std::string_view island_backend_text(IslandBackend backend);

struct IslandBackendChoice {
    IslandBackend backend;
    std::string log_line;  // which way, and whether the user's GDK_BACKEND was followed
};

// As above, following `requested` (the user's GDK_BACKEND, a comma-separated list as GDK reads it)
// where it names a backend this session can run; where it names none, the log line says why it is
// not followed and the choice is the one without it. Nothing when the session has no display.
std::optional<IslandBackendChoice> choose_island_backend(const SessionDisplays& displays,
                                                         std::optional<std::string_view> requested);

// GDK's name of the backend the island runs on.
std::string_view gdk_backend_name(IslandBackend backend);

// What the session offers, probed once at start: the island's way and each facility's backend are
// chosen from it.
struct DesktopSession {
    SessionDisplays displays;
    wayland::Session wayland;                 // the compositor's globals; not Wayland when none answered
    std::shared_ptr<PortalPresence> portal;   // followed for the rest of the run
    LaunchEnvironment launch;                 // what the apps the program starts get
};

// How long a compositor that has taken the probe's connection is waited for where X11 answered: a
// loaded machine's KWin answers a new client only after seconds, and the island would otherwise
// take the XWayland way beside its layer shell.
inline constexpr std::chrono::milliseconds kSlowCompositorLimit = wayland::kFirstAnswerLimit;

// The compositor, X11's server and the portal are asked (the portal on its watcher's thread), and
// none is waited for past `deadline`: one that has not answered by then counts as
// absent (a portal that answers later is still taken up through `portal`). One exception: a
// compositor that took the connection is waited for up to kSlowCompositorLimit where X11 answered,
// and an X server that took it as long where the compositor answered without a layer shell, so that the way the island
// takes does not depend on the machine's load.
DesktopSession probe_desktop_session(const Deadline& deadline);

// The same in two steps, for a start that sets the environment between them: the displays, asked
// on the calling thread without starting any other; then the portal, followed by a thread of its
// own from then on, waited for until the same deadline.
DesktopSession probe_session_displays(const Deadline& deadline);
void watch_session_portal(DesktopSession& session, const Deadline& deadline);

}  // namespace brimvale::platform
