// The pointer from the X server. Asking where it is costs a round trip, and the click-through watch
// asks every 16 ms; so the answer is kept while the server reports no raw motion or button event
// (see x11_raw_events.h), and asked again after that, or once it is `max_age` old (a program that
// warps the pointer moves it without a raw event).
#include "platform/linux/x11_cursor_source.h"

#include <mutex>

#include "platform/linux/x11_raw_events.h"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace brimvale::platform {

namespace {

class X11CursorSource final : public CursorSource {
public:
    explicit X11CursorSource(std::chrono::milliseconds max_age)
        : m_events({XI_RawMotion, XI_RawButtonPress, XI_RawButtonRelease}), m_max_age(max_age) {}

    std::optional<ScreenPoint> cursor_position() const override {
        auto state = query();
        if (!state) return std::nullopt;
        return ScreenPoint{state->x, state->y};
    }

    MouseButtons mouse_buttons() const override {
        auto state = query();
        if (!state) return {};
        return MouseButtons{(state->mask & Button1Mask) != 0, (state->mask & Button3Mask) != 0};
    }

private:
    struct PointerState {
        int x;
        int y;
        unsigned mask;
    };

    std::optional<PointerState> query() const {
        std::lock_guard lock(m_mutex);  // one connection, used from one thread at a time
        Display* display = m_events.display();
        if (!display) return std::nullopt;
        if (m_kept && m_events.still_current(m_max_age)) return m_kept;
        Window root = DefaultRootWindow(display), root_back = 0, child = 0;
        int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
        unsigned mask = 0;
        const bool answered = XQueryPointer(display, root, &root_back, &child, &root_x, &root_y, &win_x, &win_y, &mask);
        m_events.mark_read();
        if (answered) {
            m_kept = PointerState{root_x, root_y, mask};
        } else {
            m_kept.reset();  // the pointer is on another screen: asked again next time
        }
        return m_kept;
    }

    mutable std::mutex m_mutex;
    mutable X11RawEvents m_events;
    const std::chrono::milliseconds m_max_age;
    mutable std::optional<PointerState> m_kept;
};

}  // namespace

std::shared_ptr<CursorSource> make_x11_cursor_source(std::chrono::milliseconds max_age) {
    return std::make_shared<X11CursorSource>(max_age);
}

}  // namespace brimvale::platform
