#pragma once
// Told each time the compositor makes a toplevel the active one, through its foreign-toplevel
// list: all an X11 client beside a Wayland compositor can learn of the keyboard moving to a Wayland
// window, which XWayland never tells it.
#include <functional>
#include <memory>

namespace brimvale::platform {

class ActivationWatch {
public:
    virtual ~ActivationWatch() = default;
    // Calls `then` on the watch's thread once every activation the compositor sent before it handled
    // this ask has been reported (a round trip on the watch's own connection); at once, on the
    // caller's thread, while the watch follows no list (not yet read, none offered, the connection
    // gone), so that nothing waits on a watch that reports nothing. One asked for as the watch
    // ends is called as it ends.
    virtual void after_reported(std::function<void()> then) = 0;
};

// Connects on a thread of its own and calls `activated` there each time a toplevel becomes the
// active one after the compositor's first list. Where $WAYLAND_DISPLAY cannot be reached or offers
// no foreign-toplevel list, the thread ends and nothing is ever called; a compositor slow to answer
// is waited for however long it takes, never given up on. Destruction stops and joins
// the thread: no call comes after it.
std::unique_ptr<ActivationWatch> watch_activations(std::function<void()> activated);

}  // namespace brimvale::platform
