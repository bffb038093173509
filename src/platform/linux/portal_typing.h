#pragma once
// Typing through the desktop's RemoteDesktop portal (GNOME's and KDE's backends): a session with
// the keyboard only, which the user allows once; the portal's restore token, kept in the
// permission store, lets later runs in without asking again. Each character goes as its keysym,
// and a text goes only when the layout in use has every keysym of it (where the layout in use is
// not told, every layout of the keymap).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/session_keymap.h"
#include "platform/linux/typing_steps.h"
#include "platform/synthetic_input.h"

namespace brimvale::platform {

inline constexpr const char* kRemoteDesktopInterface = "org.freedesktop.portal.RemoteDesktop";

// Whether the session bus's portal has RemoteDesktop with a keyboard to offer.
bool portal_offers_remote_desktop();

// The Voice tab's note after a text was refused for want of knowing the layout in use.
inline constexpr const char* kUntoldLayoutNote =
    "This desktop does not tell which keyboard layout is in use, so dictation types only characters all its layouts have.";

// The session's keymap, read afresh for each text (the user may switch layouts).
using SessionKeymapReader = std::function<std::optional<SessionKeymap>()>;

// The session starts at the first text; `store` may be null (the user is then asked every run).
std::unique_ptr<StepTyper> make_remote_desktop_typer(std::shared_ptr<TypingPermissionStore> store,
                                                     SessionKeymapReader keymap);

// A restore token fit to keep and hand back: printable ASCII, not empty, at most 256 bytes.
bool plausible_restore_token(std::string_view token);

}  // namespace brimvale::platform
