#include "platform/linux/x11_cursor_source.h"

#include <X11/Xlib.h>

#include <mutex>

namespace brimvale::platform {

namespace {

class X11CursorSource final : public CursorSource {
public:
    X11CursorSource() : m_display(XOpenDisplay(nullptr)) {}
    ~X11CursorSource() override {
        if (m_display) XCloseDisplay(m_display);
    }
    X11CursorSource(const X11CursorSource&) = delete;
    X11CursorSource& operator=(const X11CursorSource&) = delete;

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
        if (!m_display) return std::nullopt;
        Window root = DefaultRootWindow(m_display), root_back = 0, child = 0;
        int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
        unsigned mask = 0;
        if (!XQueryPointer(m_display, root, &root_back, &child, &root_x, &root_y, &win_x, &win_y, &mask))
            return std::nullopt;
        return PointerState{root_x, root_y, mask};
    }

    Display* m_display;
    mutable std::mutex m_mutex;
};

}  // namespace

std::shared_ptr<CursorSource> make_x11_cursor_source() { return std::make_shared<X11CursorSource>(); }

}  // namespace brimvale::platform
