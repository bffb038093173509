// The region capture on X11: monitors from RandR (the root window alone without it), frames read
// from the root window with XGetImage, and the selection overlay as one override-redirect window
// over the whole virtual screen that grabs the pointer and the keyboard. The overlay shows a dimmed
// copy of the screen with the outline's inside bright (on XWayland, whose root cannot be read, a
// translucent window the compositor blends); every copy of the screen is wiped before it is freed.
#include "platform/screen_capture.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "base/secure.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_errors.h"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

namespace brimvale::platform {

namespace {

constexpr std::chrono::milliseconds kPollPause{10};
constexpr const char* kOverlayTitle = "Brimvale: select region";
// Latin-1, as the core fonts take it: the middle dot is 0xB7.
constexpr const char* kHint = "Draw around what you want to ask about   \xB7   Esc or right-click cancels";


// An XImage whose pixels are wiped before Xlib frees them.
struct WipedXImage {
    XImage* image = nullptr;
    WipedXImage() = default;
    explicit WipedXImage(XImage* i) : image(i) {}
    WipedXImage(const WipedXImage&) = delete;
    WipedXImage& operator=(const WipedXImage&) = delete;
    ~WipedXImage() { reset(); }
    void reset() {
        if (!image) return;
        if (image->data) secure_zero(image->data, static_cast<std::size_t>(image->bytes_per_line) * image->height);
        XDestroyImage(image);
        image = nullptr;
    }
};

int ignore_errors(Display*, XErrorEvent*) { return 0; }

std::vector<MonitorEntry> read_monitors(Display* d) {
    std::vector<MonitorEntry> out;
    const Window root = DefaultRootWindow(d);
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(d, &event_base, &error_base)) {
        int count = 0;
        XRRMonitorInfo* list = XRRGetMonitors(d, root, True, &count);
        for (int i = 0; list && i < count; ++i) {
            const auto& m = list[i];
            if (m.width <= 0 || m.height <= 0) continue;
            std::uint32_t dpi = 96;
            if (m.mwidth > 0) dpi = static_cast<std::uint32_t>(std::lround(m.width * 25.4 / m.mwidth));
            out.push_back({m.x, m.y, m.width, m.height, static_cast<std::uint64_t>(m.name), dpi});
        }
        if (list) XRRFreeMonitors(list);
    }
    if (out.empty()) {
        const int screen = DefaultScreen(d);
        out.push_back({0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen), 1, 96});
    }
    std::sort(out.begin(), out.end(), [](const MonitorEntry& a, const MonitorEntry& b) {
        if (a.left != b.left) return a.left < b.left;
        if (a.top != b.top) return a.top < b.top;
        return a.handle < b.handle;
    });
    return out;
}

// B, G, R, A bytes of a 32-bit little-endian true-colour image with the usual masks.
bool plain_bgra(const XImage* image) {
    return image && image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
           image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
}

class X11Screen final : public ScreenSource, public RegionOverlay {
public:
    Result<std::vector<MonitorEntry>, ScreenFailure> monitors() override {
        std::lock_guard lock(m_mutex);
        Display* d = display();
        if (!d) return fail(ScreenFailure::unavailable);
        return read_monitors(d);
    }

    Result<ScreenArea, ScreenFailure> grab_area(const MonitorEntry& monitor, std::int32_t left, std::int32_t top,
                                                std::uint32_t width, std::uint32_t height,
                                                const std::function<bool()>& should_stop) override {
        std::lock_guard lock(m_mutex);
        Display* d = display();
        if (!d) return fail(ScreenFailure::unavailable);
        if (should_stop && should_stop()) return fail(ScreenFailure::timed_out);
        // The overlay is gone; wait for the server to have handled that before reading.
        XSync(d, False);
        const auto now = read_monitors(d);
        if (std::find(now.begin(), now.end(), monitor) == now.end()) return fail(ScreenFailure::layout_changed);
        auto* previous = XSetErrorHandler(ignore_errors);
        WipedXImage image(XGetImage(d, DefaultRootWindow(d), left, top, width, height, AllPlanes, ZPixmap));
        XSetErrorHandler(previous);
        if (!image.image || !plain_bgra(image.image)) return fail(ScreenFailure::failed);
        ScreenArea area{width, height, static_cast<std::size_t>(image.image->bytes_per_line), {}};
        const std::size_t bytes = area.row_pitch * height;
        area.bgra.assign(reinterpret_cast<const std::uint8_t*>(image.image->data),
                         reinterpret_cast<const std::uint8_t*>(image.image->data) + bytes);
        return area;
    }

    bool run(const std::vector<MonitorEntry>& monitors, OverlayDriver& driver) override;

private:
    Display* display() {
        // A server gone away is looked for again: XWayland comes back on demand.
        if (m_display && m_display->lost()) m_display.reset();
        if (!m_display) m_display = X11Connection::open();
        return m_display ? m_display->display() : nullptr;
    }

    std::mutex m_mutex;
    std::unique_ptr<X11Connection> m_display;
};

// One overlay run on a connection of its own, so the frame reads above never wait for it.
class OverlayWindow {
public:
    OverlayWindow(const X11Connection& connection, const std::vector<MonitorEntry>& monitors)
        : m_connection(connection), m_d(connection.display()), m_monitors(monitors) {}
    ~OverlayWindow() { close(); }

    bool open() {
        const int screen = DefaultScreen(m_d);
        m_root = RootWindow(m_d, screen);
        m_width = DisplayWidth(m_d, screen);
        m_height = DisplayHeight(m_d, screen);
        // XWayland's root window has no pixels to read (BadMatch): the overlay is then a window
        // the compositor blends, as it composites every XWayland window.
        auto* previous = XSetErrorHandler(ignore_errors);
        m_bright.image = XGetImage(m_d, m_root, 0, 0, m_width, m_height, AllPlanes, ZPixmap);
        XSync(m_d, False);
        XSetErrorHandler(previous);
        XSetWindowAttributes attrs{};
        unsigned long mask = CWOverrideRedirect | CWBackPixel | CWEventMask | CWCursor;
        int depth = CopyFromParent;
        Visual* visual = CopyFromParent;
        if (plain_bgra(m_bright.image)) {
            m_dim.image = XSubImage(m_bright.image, 0, 0, m_width, m_height);
            if (!m_dim.image) return false;
            for (int y = 0; y < m_height; ++y) {
                auto* row = reinterpret_cast<std::uint8_t*>(m_dim.image->data) + std::size_t(y) * m_dim.image->bytes_per_line;
                // Black at 120 of 255 over the screen.
                for (int i = 0; i < m_width * 4; ++i) row[i] = static_cast<std::uint8_t>(row[i] * 135 / 255);
            }
            attrs.background_pixel = BlackPixel(m_d, screen);
        } else {
            m_bright.reset();
            XVisualInfo info{};
            if (!XMatchVisualInfo(m_d, screen, 32, TrueColor, &info)) return false;
            m_colormap = XCreateColormap(m_d, m_root, info.visual, AllocNone);
            attrs.colormap = m_colormap;
            attrs.border_pixel = 0;
            attrs.background_pixel = kTranslucentDim;
            mask |= CWColormap | CWBorderPixel;
            depth = 32;
            visual = info.visual;
        }
        attrs.override_redirect = True;
        attrs.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | ExposureMask |
                           StructureNotifyMask;
        attrs.cursor = XCreateFontCursor(m_d, 34);  // XC_crosshair
        m_cursor = attrs.cursor;
        m_window = XCreateWindow(m_d, m_root, 0, 0, m_width, m_height, 0, depth, InputOutput, visual, mask, &attrs);
        if (!m_window) return false;
        if (!m_dim.image) {
            m_canvas = XCreatePixmap(m_d, m_window, m_width, m_height, 32);
            if (!m_canvas) return false;
        }
        XStoreName(m_d, m_window, kOverlayTitle);
        XClassHint hint{const_cast<char*>("BrimvaleRegionOverlay"), const_cast<char*>("BrimvaleRegionOverlay")};
        XSetClassHint(m_d, m_window, &hint);
        m_gc = XCreateGC(m_d, m_window, 0, nullptr);
        m_font = XLoadQueryFont(m_d, "fixed");
        if (m_font) XSetFont(m_d, m_gc, m_font->fid);
        XSelectInput(m_d, m_root, StructureNotifyMask);
        int event_base = 0, error_base = 0;
        if (XRRQueryExtension(m_d, &event_base, &error_base)) {
            m_randr_base = event_base;
            XRRSelectInput(m_d, m_root, RRScreenChangeNotifyMask);
        }
        XMapRaised(m_d, m_window);
        XSync(m_d, False);
        // The grabs need the window viewable; give the server a few tries.
        for (int i = 0; i < 50; ++i) {
            const bool pointer = m_pointer || (m_pointer = XGrabPointer(m_d, m_window, False,
                                                                        ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                                                        GrabModeAsync, GrabModeAsync, None, m_cursor,
                                                                        CurrentTime) == GrabSuccess);
            const bool keyboard = m_keyboard || (m_keyboard = XGrabKeyboard(m_d, m_window, False, GrabModeAsync,
                                                                             GrabModeAsync, CurrentTime) == GrabSuccess);
            if (pointer && keyboard) break;
            std::this_thread::sleep_for(kPollPause);
        }
        return m_pointer;
    }

    void pump(OverlayDriver& driver) {
        bool dirty = true;
        // Once the server has gone there is nothing to draw on or to hear from.
        while (!m_connection.lost()) {
            while (XPending(m_d)) {
                XEvent e;
                XNextEvent(m_d, &e);
                dirty = handle(e, driver) || dirty;
            }
            if (driver.poll()) return;
            if (dirty) {
                paint(driver);
                dirty = false;
            }
            std::this_thread::sleep_for(kPollPause);
        }
    }

    void close() {
        if (!m_d) return;
        if (m_pointer) XUngrabPointer(m_d, CurrentTime);
        if (m_keyboard) XUngrabKeyboard(m_d, CurrentTime);
        if (m_font) XFreeFont(m_d, m_font);
        if (m_gc) XFreeGC(m_d, m_gc);
        if (m_canvas) XFreePixmap(m_d, m_canvas);
        if (m_window) XDestroyWindow(m_d, m_window);
        if (m_colormap) XFreeColormap(m_d, m_colormap);
        if (m_cursor) XFreeCursor(m_d, m_cursor);
        XSync(m_d, False);
        m_dim.reset();
        m_bright.reset();
        m_d = nullptr;
    }

private:
    std::size_t monitor_at(int x, int y) const {
        for (std::size_t i = 0; i < m_monitors.size(); ++i) {
            const auto& m = m_monitors[i];
            if (x >= m.left && y >= m.top && x < m.left + m.width && y < m.top + m.height) return i;
        }
        return m_monitors.size();
    }

    // True when the picture needs drawing again.
    bool handle(const XEvent& e, OverlayDriver& driver) {
        using Kind = OverlayEvent::Kind;
        auto send = [&](Kind kind, int x, int y) {
            OverlayEvent event{kind, monitor_at(x, y), ScreenPoint{x, y}};
            driver.on_event(event);
        };
        switch (e.type) {
            case ButtonPress:
                if (e.xbutton.button == Button1) send(Kind::left_down, e.xbutton.x_root, e.xbutton.y_root);
                if (e.xbutton.button == Button3) send(Kind::right_down, e.xbutton.x_root, e.xbutton.y_root);
                return true;
            case ButtonRelease:
                if (e.xbutton.button == Button1) send(Kind::left_up, e.xbutton.x_root, e.xbutton.y_root);
                return true;
            case MotionNotify: send(Kind::move, e.xmotion.x_root, e.xmotion.y_root); return true;
            case KeyPress:
                if (XLookupKeysym(const_cast<XKeyEvent*>(&e.xkey), 0) == XK_Escape) send(Kind::escape, 0, 0);
                return false;
            case Expose: return true;
            case UnmapNotify:
            case DestroyNotify:
                if (e.xany.window == m_window) send(Kind::close, 0, 0);
                return false;
            case ConfigureNotify:
                if (e.xconfigure.window == m_root && (e.xconfigure.width != m_width || e.xconfigure.height != m_height))
                    send(Kind::display_changed, 0, 0);
                return false;
            default:
                if (m_randr_base >= 0 && e.type == m_randr_base + RRScreenChangeNotify) send(Kind::display_changed, 0, 0);
                return false;
        }
    }

    void paint(OverlayDriver& driver) {
        if (!m_dim.image) return paint_translucent(driver);
        XSetClipMask(m_d, m_gc, None);
        XPutImage(m_d, m_window, m_gc, m_dim.image, 0, 0, 0, 0, m_width, m_height);
        XSetForeground(m_d, m_gc, WhitePixel(m_d, DefaultScreen(m_d)));
        for (const auto& m : m_monitors) {
            const int text_width = m_font ? XTextWidth(m_font, kHint, int(std::strlen(kHint))) : 0;
            const int x = m.left + 24 + std::max(0, (m.width - 48 - text_width) / 2);
            XDrawString(m_d, m_window, m_gc, x, m.top + 63, kHint, int(std::strlen(kHint)));
        }
        for (std::size_t i = 0; i < m_monitors.size(); ++i) {
            const auto points = driver.outline_on(i);
            if (points.size() < 2) continue;
            std::vector<XPoint> xs;
            for (const auto& p : points) xs.push_back({static_cast<short>(p.x), static_cast<short>(p.y)});
            if (xs.size() > 2) {
                // The inside shows the screen undimmed (even-odd, as the capture's dimming).
                Region region = XPolygonRegion(xs.data(), int(xs.size()), EvenOddRule);
                XSetRegion(m_d, m_gc, region);
                XPutImage(m_d, m_window, m_gc, m_bright.image, 0, 0, 0, 0, m_width, m_height);
                XSetClipMask(m_d, m_gc, None);
                XDestroyRegion(region);
            }
            XSetLineAttributes(m_d, m_gc, 2, LineSolid, CapRound, JoinRound);
            XDrawLines(m_d, m_window, m_gc, xs.data(), int(xs.size()), CoordModeOrigin);
        }
        XFlush(m_d);
    }

    // Without a copy of the screen: premultiplied black at 120 of 255, and the outline's inside
    // cleared, drawn off screen and copied over at once.
    void paint_translucent(OverlayDriver& driver) {
        XSetClipMask(m_d, m_gc, None);
        XSetForeground(m_d, m_gc, kTranslucentDim);
        XFillRectangle(m_d, m_canvas, m_gc, 0, 0, m_width, m_height);
        XSetForeground(m_d, m_gc, kOpaqueWhite);
        for (const auto& m : m_monitors) {
            const int text_width = m_font ? XTextWidth(m_font, kHint, int(std::strlen(kHint))) : 0;
            const int x = m.left + 24 + std::max(0, (m.width - 48 - text_width) / 2);
            XDrawString(m_d, m_canvas, m_gc, x, m.top + 63, kHint, int(std::strlen(kHint)));
        }
        for (std::size_t i = 0; i < m_monitors.size(); ++i) {
            const auto points = driver.outline_on(i);
            if (points.size() < 2) continue;
            std::vector<XPoint> xs;
            for (const auto& p : points) xs.push_back({static_cast<short>(p.x), static_cast<short>(p.y)});
            if (xs.size() > 2) {
                XSetFillRule(m_d, m_gc, EvenOddRule);
                XSetForeground(m_d, m_gc, 0);
                XFillPolygon(m_d, m_canvas, m_gc, xs.data(), int(xs.size()), Complex, CoordModeOrigin);
            }
            XSetForeground(m_d, m_gc, kOpaqueWhite);
            XSetLineAttributes(m_d, m_gc, 2, LineSolid, CapRound, JoinRound);
            XDrawLines(m_d, m_canvas, m_gc, xs.data(), int(xs.size()), CoordModeOrigin);
        }
        XCopyArea(m_d, m_canvas, m_window, m_gc, 0, 0, m_width, m_height, 0, 0);
        XFlush(m_d);
    }

    static constexpr unsigned long kTranslucentDim = 0x78000000;
    static constexpr unsigned long kOpaqueWhite = 0xFFFFFFFF;

    const X11Connection& m_connection;
    Display* m_d;
    std::vector<MonitorEntry> m_monitors;
    Window m_root = 0;
    Window m_window = 0;
    Cursor m_cursor = 0;
    Colormap m_colormap = 0;
    Pixmap m_canvas = 0;
    GC m_gc = nullptr;
    XFontStruct* m_font = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_randr_base = -1;
    bool m_pointer = false;
    bool m_keyboard = false;
    WipedXImage m_bright;
    WipedXImage m_dim;
};

bool X11Screen::run(const std::vector<MonitorEntry>& monitors, OverlayDriver& driver) {
    auto connection = X11Connection::open();
    if (!connection) return false;
    OverlayWindow window(*connection, monitors);
    if (!window.open()) return false;
    window.pump(driver);
    window.close();
    // The windows under the overlay repaint once it is gone; the capture reads the screen next.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    return true;
}

}  // namespace

ScreenFacilities make_x11_screen() {
    // XWayland refuses to read its root window; that read then fails instead of ending the program.
    install_x11_error_handler();
    auto screen = std::make_shared<X11Screen>();
    return {screen, screen};
}

}  // namespace brimvale::platform
