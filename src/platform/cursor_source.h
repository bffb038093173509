#pragma once
// The global mouse: where the cursor is on the virtual desktop and which buttons are held.
#include <cstdint>
#include <memory>
#include <optional>

#include "base/wake_signal.h"

namespace brimvale::platform {

// A point on the virtual desktop, in physical pixels.
struct ScreenPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

struct MouseButtons {
    bool left = false;
    bool right = false;
    bool any() const { return left || right; }
    friend bool operator==(const MouseButtons&, const MouseButtons&) = default;
};

// Stateless and safe to call from any thread.
class CursorSource {
public:
    virtual ~CursorSource() = default;
    // Nothing when the system cannot report the position.
    virtual std::optional<ScreenPoint> cursor_position() const = 0;
    // The buttons as the system's asynchronous key state reports them right now.
    virtual MouseButtons mouse_buttons() const = 0;
    // Has `signal` notified whenever the pointer moves or a button changes, so a watcher can sleep
    // while the mouse is still. False when this source cannot tell: its watcher polls instead.
    virtual bool watch_input(const std::shared_ptr<WakeSignal>& signal) const {
        (void)signal;
        return false;
    }
    // The pointer may have moved with no event of its own (a program warped it): a source that keeps
    // its last answer until the next pointer event asks the system again at the next read.
    virtual void forget_kept() const {}
};

}  // namespace brimvale::platform
