// The test's eyes and hands on an XWayland display: its own connection to the display (windows by
// title, their atoms, the focus), the island's window and what it shows, and a seat's input through
// XTest on the Xvfb a nested compositor runs in.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/program_run.h"
#include "support/wayland_session.h"
#include "support/weston_session.h"
#include "wayland_desk.h"

// Last: Xlib defines short macro names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace brimvale::xwayland_seat {

using namespace std::chrono_literals;
namespace desk = brimvale::wayland_desk;

constexpr int kWidth = 1920, kHeight = 1080;
// Nested weston's window fills the top of its Xvfb; the strip below is outside it.
constexpr int kOuterStrip = testing::WestonSession::kOuterStrip;

// The test's own connection to an XWayland display. Its loss would end the test: it is closed
// before XWayland is.
class XView {
public:
    XView() : m_display(XOpenDisplay(nullptr)) {
        if (m_display) XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XView() { close(); }
    void close() {
        if (m_display) XCloseDisplay(m_display);
        m_display = nullptr;
    }
    Display* d() const { return m_display; }

    // The viewable window of that title, searched through the whole tree.
    std::optional<Window> find(const std::string& title) {
        std::optional<Window> found;
        std::function<void(Window)> visit = [&](Window w) {
            char* name = nullptr;
            XWindowAttributes a;
            if (XFetchName(m_display, w, &name) && name) {
                if (title == name && XGetWindowAttributes(m_display, w, &a) && a.map_state == IsViewable && a.width > 100)
                    found = w;
                XFree(name);
            }
            Window r = 0, p = 0, *children = nullptr;
            unsigned n = 0;
            if (!found && XQueryTree(m_display, w, &r, &p, &children, &n)) {
                for (unsigned i = 0; i < n && !found; ++i) visit(children[i]);
                if (children) XFree(children);
            }
        };
        visit(DefaultRootWindow(m_display));
        return found;
    }

    std::vector<std::string> atoms(Window w, const char* property) {
        std::vector<std::string> out;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, w, XInternAtom(m_display, property, False), 0, 64, False, XA_ATOM, &type,
                               &format, &count, &after, &data) == Success && data) {
            const auto* list = reinterpret_cast<const Atom*>(data);
            for (unsigned long i = 0; i < count; ++i)
                if (char* name = XGetAtomName(m_display, list[i])) out.emplace_back(name), XFree(name);
            XFree(data);
        }
        return out;
    }

    std::vector<std::string> protocols(Window w) {
        std::vector<std::string> out;
        Atom* list = nullptr;
        int count = 0;
        if (XGetWMProtocols(m_display, w, &list, &count)) {
            for (int i = 0; i < count; ++i)
                if (char* name = XGetAtomName(m_display, list[i])) out.emplace_back(name), XFree(name);
            XFree(list);
        }
        return out;
    }

    // The window manager's _NET_ACTIVE_WINDOW, or None.
    Window active() {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window out = None;
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False),
                               0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success && data) {
            if (count == 1) out = *reinterpret_cast<Window*>(data);
            XFree(data);
        }
        return out;
    }

    // The window holding the X focus is `w` or inside it.
    bool focus_within(Window w) {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        for (int depth = 0; focus != None && focus != PointerRoot && depth < 16; ++depth) {
            if (focus == w) return true;
            Window r = None, parent = None, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(m_display, focus, &r, &parent, &children, &count)) return false;
            if (children) XFree(children);
            if (parent == r) return false;
            focus = parent;
        }
        return false;
    }

private:
    Display* m_display;
};

// The island's window on the screen: its top left and size.
struct XGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};
inline XGeometry geometry_of(XView& x, Window w) {
    XGeometry g;
    Window child = 0;
    XTranslateCoordinates(x.d(), w, DefaultRootWindow(x.d()), 0, 0, &g.x, &g.y, &child);
    XWindowAttributes a{};
    if (XGetWindowAttributes(x.d(), w, &a)) g.width = a.width, g.height = a.height;
    return g;
}

// At the top in the middle of the screen: the page's whole box there, or (under mutter and weston)
// the part of it the island takes up, which is centred on the box's middle while the pill is docked
// at the top.
inline void expect_at_top_middle(XView& x, Window island) {
    XGeometry g;
    EXPECT_TRUE(testing::eventually([&] {
        g = geometry_of(x, island);
        return g.y == 0 && g.x >= (kWidth - 960) / 2 && g.x + g.width <= (kWidth + 960) / 2 &&
               2 * g.x + g.width == kWidth;
    }, 20s)) << "the island is at " << g.x << "," << g.y << " " << g.width << "x" << g.height;
}

// A second window takes the focus; closed, the focus goes back to the window beneath, never to
// the island, which asks for no attention either.
template <class Session>
void expect_focus_back_beneath(Session& session, testing::ChildProcess& beneath, XView& x, Window island) {
    auto second = session.spawn({"/usr/bin/python3", testing::wayland_test_window_script(), "--size",
                                 "300x200", "--position", "100,700", "--title", "second"},
                                {"GDK_BACKEND=x11"});
    ASSERT_TRUE(testing::wait_for_line(*second, "focus in", 30s)) << "the second window never had the focus";
    second->signal(SIGTERM);
    (void)second->wait(10s);
    ASSERT_TRUE(testing::wait_for_line(beneath, "focus in", 10s)) << "the focus went elsewhere: island "
                                                         << x.focus_within(island);
    EXPECT_FALSE(x.focus_within(island));
    EXPECT_NE(x.active(), island);
    EXPECT_FALSE(testing::contains(x.atoms(island, "_NET_WM_STATE"), "_NET_WM_STATE_DEMANDS_ATTENTION"));
}

// What the island's window shows at a point of the screen, alpha included, or nothing where the
// window does not cover it.
inline std::optional<unsigned long> island_pixel(XView& x, Window island, int sx, int sy) {
    int ix = 0, iy = 0;
    Window child = 0;
    XWindowAttributes a;
    if (!XGetWindowAttributes(x.d(), island, &a) ||
        !XTranslateCoordinates(x.d(), island, DefaultRootWindow(x.d()), 0, 0, &ix, &iy, &child))
        return std::nullopt;
    if (sx < ix || sy < iy || sx >= ix + a.width || sy >= iy + a.height) return std::nullopt;
    XImage* image = XGetImage(x.d(), island, sx - ix, sy - iy, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return a.depth == 32 ? p : p | 0xFF000000UL;
}

// The island's window once it shows the pill, opaque at the top in the middle of the screen; nothing
// if it has not within 60 s.
inline std::optional<Window> island_once_drawn(XView& x) {
    std::optional<Window> island;
    const bool drawn = testing::eventually([&] {
        if (!(island = x.find("Brimvale"))) return false;
        const auto p = island_pixel(x, *island, kWidth / 2, 4);
        return p && (*p >> 24) == 0xFF;
    }, 60s);
    return drawn ? island : std::nullopt;
}


// `w` is the top of the root's viewable windows.
inline bool on_top(XView& x, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x.d(), DefaultRootWindow(x.d()), &root, &parent, &children, &count)) return false;
    bool top = false;
    for (unsigned i = count; i-- > 0;) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(x.d(), children[i], &a) || a.map_state != IsViewable || a.c_class != InputOutput)
            continue;
        top = children[i] == w;
        break;
    }
    if (children) XFree(children);
    return top;
}

// The seat's input, through XTest on the Xvfb nested weston runs in.
class OuterSeat {
public:
    explicit OuterSeat(const std::string& name) : m_display(XOpenDisplay(name.c_str())) {}
    ~OuterSeat() {
        if (m_display) XCloseDisplay(m_display);
    }
    OuterSeat(const OuterSeat&) = delete;
    OuterSeat& operator=(const OuterSeat&) = delete;
    Display* d() const { return m_display; }

    // Each click comes into weston's window from the strip below it. Weston's X11 backend moves its
    // pointer by the change between motion events, counted from where the pointer last entered its
    // window. In some runs its pointer sat at the top left from the start and no motion moved it
    // (weston sent its clients a bare frame for each): every click went to the desktop there.
    // Entering the window anew puts weston's pointer where the pointer is.
    void click(int sx, int sy) {
        XTestFakeMotionEvent(m_display, -1, sx, kHeight + kOuterStrip / 2, CurrentTime);
        XSync(m_display, False);
        XTestFakeMotionEvent(m_display, -1, sx, sy, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XSync(m_display, False);
    }
    // Out of weston's window, into the strip below it: weston's pointer stays where it left.
    void away() {
        XTestFakeMotionEvent(m_display, -1, 100, kHeight + kOuterStrip / 2, CurrentTime);
        XSync(m_display, False);
    }
    void type(std::initializer_list<KeySym> keys) {
        for (KeySym sym : keys) {
            const KeyCode code = XKeysymToKeycode(m_display, sym);
            XTestFakeKeyEvent(m_display, code, True, CurrentTime);
            XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        }
        XSync(m_display, False);
    }
    // What weston shows at (sx, sy) of its output, which fills the Xvfb's screen.
    unsigned long pixel(int sx, int sy) {
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), sx, sy, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0;
        const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    }

    // What the nested compositor shows on its whole output, which fills the top of the screen.
    std::optional<desk::Shot> shot() {
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        if (!image) return std::nullopt;
        desk::Shot out{kWidth, kHeight, {}};
        out.rgb.reserve(static_cast<std::size_t>(kWidth) * kHeight * 3);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                out.rgb.insert(out.rgb.end(), {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                               static_cast<unsigned char>(p)});
            }
        XDestroyImage(image);
        return out;
    }

    // A strip of what weston shows, as one string of pixels.
    std::string strip(int sx, int sy, int width, int height) {
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), sx, sy, width, height, AllPlanes, ZPixmap);
        if (!image) return {};
        std::string out(image->data, static_cast<std::size_t>(image->bytes_per_line) * height);
        XDestroyImage(image);
        return out;
    }

private:
    Display* m_display;
};

// What weston shows in the box has stopped changing: the same in frames 100 ms apart, three times
// in a row (the pill's spring has come to rest).
inline bool still(OuterSeat& seat, int sx, int sy, int width, int height) {
    int same = 0;
    std::string before = seat.strip(sx, sy, width, height);
    return testing::eventually([&] {
        std::this_thread::sleep_for(100ms);
        std::string now = seat.strip(sx, sy, width, height);
        same = now == before ? same + 1 : 0;
        before = std::move(now);
        return same >= 3;
    }, 10s);
}

// The pill's black, as the seat sees it, unlike the Wayland window's body and title bar.
inline bool dark(unsigned long pixel) {
    return ((pixel >> 16) & 0xff) < 0x30 && ((pixel >> 8) & 0xff) < 0x30 && (pixel & 0xff) < 0x30;
}

// The seat as the pill's clicks meet it (click_pill_until): its clicks, made as weston needs them,
// and what the compositor shows.
inline desk::Desk outer_desk(OuterSeat& seat) {
    return {[&seat](int x, int y) { seat.click(x, y); }, {}, [&seat] { return seat.shot(); }};
}

// A click where the pointer is, without leaving the nested compositor's window (nested mutter
// takes the keyboard from its windows while the pointer is outside it, which closes the panel).
inline void press(OuterSeat& seat, int sx, int sy) {
    XTestFakeMotionEvent(seat.d(), -1, sx, sy, CurrentTime);
    XTestFakeButtonEvent(seat.d(), 1, True, CurrentTime);
    XTestFakeButtonEvent(seat.d(), 1, False, CurrentTime);
    XSync(seat.d(), False);
}

// Where XWayland has its pointer, and over which window.
inline std::string xwayland_pointer(XView& x) {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(x.d(), DefaultRootWindow(x.d()), &root, &child, &rx, &ry, &wx, &wy, &mask);
    std::ostringstream out;
    out << rx << "," << ry << " over 0x" << std::hex << child;
    return out.str();
}

// The seat's pointer moved in steps, as a hand moves it. Each step over the island's window is
// waited for until XWayland has it, so that none is merged into the next.
inline void glide(OuterSeat& seat, XView& x, const XGeometry& island, int from_x, int from_y, int to_x, int to_y) {
    constexpr int kSteps = 30;
    for (int i = 1; i <= kSteps; ++i) {
        const int px = from_x + (to_x - from_x) * i / kSteps, py = from_y + (to_y - from_y) * i / kSteps;
        XTestFakeMotionEvent(seat.d(), -1, px, py, CurrentTime);
        XSync(seat.d(), False);
        if (px < island.x || py < island.y || px >= island.x + island.width || py >= island.y + island.height) continue;
        (void)testing::eventually([&] {
            Window root = 0, child = 0;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned mask = 0;
            XQueryPointer(x.d(), DefaultRootWindow(x.d()), &root, &child, &rx, &ry, &wx, &wy, &mask);
            return rx == px && ry == py;
        }, 2s);
    }
}

// Where XWayland has its pointer.
inline std::pair<int, int> xwayland_pointer_at(XView& x) {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(x.d(), DefaultRootWindow(x.d()), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
}

// A hand brought onto (px, py) of an X11 window, and one that presses once the window has the
// pointer there.
// XWayland's pointer moves only as the compositor hands one of XWayland's windows the pointer: at
// the point, the press goes to the window there. Until the compositor shows the window (mapped
// anew, say) the pointer is over what it does show, and a press at once reached that. Each move is
// to a pixel XWayland's pointer is not at, so that its coming there is news; one not heard of is
// made again (at the other pixel), for 30 s.
inline int hover(OuterSeat& seat, XView& x, int px, int py) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    int at = xwayland_pointer_at(x) == std::pair(px, py) ? px + 1 : px;
    while (true) {
        XTestFakeMotionEvent(seat.d(), -1, at, py, CurrentTime);
        XSync(seat.d(), False);
        if (testing::eventually([&] { return xwayland_pointer_at(x) == std::pair(at, py); }, 2s) ||
            std::chrono::steady_clock::now() >= until)
            break;
        if (const int other = at == px ? px + 1 : px; xwayland_pointer_at(x) != std::pair(other, py)) at = other;
    }
    return at;
}

inline void hover_then_press(OuterSeat& seat, XView& x, int px, int py) { press(seat, hover(seat, x, px, py), py); }

// `grown` within 10 s, with the pointer at (x, y) over the pill. XWayland cannot tell a pointer held
// still there from one that left for a Wayland window, so the island takes one that stays still
// for long for gone: the pointer is nudged by a pixel at each look, as a hand moves it.
inline bool grows_under(OuterSeat& seat, int x, int y, const std::function<bool()>& grown) {
    int step = 0;
    return testing::eventually([&] {
        XTestFakeMotionEvent(seat.d(), -1, x + (++step % 2), y, CurrentTime);
        XSync(seat.d(), False);
        return grown();
    }, 10s);
}

// The window beneath heard a click at (x, y) of the screen (maximized, its coordinates are the
// screen's) within 10 s. It tells each press twice; the clicks it told before are passed over, and
// kept in `passed`.
inline bool heard_click_at(const std::string& line, int x, int y) {
    std::istringstream in(line.substr(5));
    int hx = 0, hy = 0;
    return (in >> hx >> hy) && std::abs(hx - x) <= 3 && std::abs(hy - y) <= 3;
}
inline bool heard_click(testing::ChildProcess& window, int x, int y, std::vector<std::string>* passed = nullptr) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left <= 0ms) return false;
        const auto line = testing::wait_for_line(window, "click", left);
        if (!line) return false;
        if (heard_click_at(*line, x, y)) return true;
        if (passed) passed->push_back(*line);
    }
}

}  // namespace brimvale::xwayland_seat
