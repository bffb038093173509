#pragma once
// Typing dictated text in the session: on X11 through XTest; on Wayland through the compositor's
// virtual keyboard where it offers one, else the desktop's RemoteDesktop portal, else XTest
// through XWayland while an X11 window has the focus. Where none reaches the window in front,
// nothing is typed and the records read as refused.
#include <functional>
#include <memory>

#include "platform/synthetic_input.h"
#include "platform/window_system.h"

namespace brimvale::platform {

class StepTyper;

inline constexpr const char* kUntoldWindowsNote =
    "This desktop does not tell Wayland apps apart, so dictation types only into X11 apps.";

// Makes the portal's typer at the first text, with where the user's leave is kept; null while the
// session has no portal to type through (it is asked again at the next text).
using PortalMaker = std::function<std::unique_ptr<StepTyper>(std::shared_ptr<TypingPermissionStore>)>;

// The Wayland composite over its parts, for tests: `virtual_keyboard`, `portal` and `windows` may be null.
std::shared_ptr<SyntheticInput> make_wayland_synthetic_input(std::unique_ptr<StepTyper> virtual_keyboard,
                                                             PortalMaker portal, std::shared_ptr<SyntheticInput> x11,
                                                             std::shared_ptr<WindowSystem> windows);

}  // namespace brimvale::platform
