#pragma once
// The key source of the session: on X11 the desktop's hook; on Wayland the desktop's shortcut
// portal where it has one, else the kernel's keyboards where the user may read them, else the X11
// hook of XWayland (keys only while an X11 window has the focus).
#include <memory>

#include "platform/key_state.h"
#include "platform/keyboard_hook.h"
#include "platform/linux/wayland_connection.h"

namespace brimvale::platform {

struct SessionKeys {
    std::shared_ptr<KeyboardHookSystem> hook;
    std::shared_ptr<KeyStateReader> state;
};

SessionKeys make_session_keys(const wayland::Session& session);

}  // namespace brimvale::platform
