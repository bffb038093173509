#pragma once
// The X server's keys for every key watcher of the program: one `x11-keys` thread on a display
// connection of its own hears the XInput2 raw key events, which the server hands to every observer
// whatever the grabs, and publishes each once; every hook queue and the key state are built on it.
// Nothing is grabbed, so every key still reaches the focused window.
//
// The key state is what the events said, checked against the server's keymap when the reader
// starts, when devices come and go (a console switch disables them), and every 500 ms while a key
// is held, in case a release went unheard. A read that finds what the events missed tells the
// hooks, so a watcher asleep on its hook reads the keys again. With no key held and no device
// changing, the thread sleeps.
#include <chrono>
#include <memory>

#include "platform/key_fan_out.h"
#include "platform/key_state.h"
#include "platform/keyboard_hook.h"

namespace brimvale::platform {

struct X11Keys {
    std::shared_ptr<KeyboardHookSystem> hook;
    std::shared_ptr<KeyStateReader> state;
};

// The reader opens $DISPLAY at the first hook installed or key read, and again at a later one
// (at most once a second) after it could not: a hook then fails with the reason, and every key
// reads as up. `path` is what the hook says of itself (XWayland's server hears keys only while an
// X11 window has the focus).
X11Keys make_x11_keys(KeyPath path = KeyPath::desktop,
                      std::chrono::milliseconds held_recheck = std::chrono::milliseconds(500));

// The same reader publishing into a fan-out that already has hooks, for a source taking over from
// another: the reader (kept alive by whoever holds it) and what opens it.
struct X11KeySource {
    std::shared_ptr<void> reader;
    KeySourceOpen open;
};
X11KeySource make_x11_key_source(std::shared_ptr<KeyFanOut> fan_out,
                                 std::chrono::milliseconds held_recheck = std::chrono::milliseconds(500));

}  // namespace brimvale::platform
