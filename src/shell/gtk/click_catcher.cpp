#include "shell/gtk/click_catcher.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdint>

namespace brimvale::shell::gtk {

namespace {

// A user clicks a few times while the window is away; a flood beyond this is dropped.
constexpr std::size_t kMostKept = 32;

struct EventFree {
    void operator()(GdkEvent* event) const { gdk_event_free(event); }
};

// The part of `r` inside a `width` × `height` window, as an X rectangle; empty when none is.
XRectangle clipped(const platform::PixelRect& r, unsigned width, unsigned height) {
    const std::int64_t left = std::max<std::int64_t>(0, r.x), top = std::max<std::int64_t>(0, r.y);
    const std::int64_t right = std::min<std::int64_t>(width, std::int64_t{r.x} + r.width);
    const std::int64_t bottom = std::min<std::int64_t>(height, std::int64_t{r.y} + r.height);
    if (right <= left || bottom <= top) return {};
    // A window is at most 32767 pixels wide, so these fit.
    return {static_cast<short>(left), static_cast<short>(top), static_cast<unsigned short>(right - left),
            static_cast<unsigned short>(bottom - top)};
}

}  // namespace

std::unique_ptr<ClickCatcher> ClickCatcher::cover(GdkWindow* old, const std::vector<platform::PixelRect>& hit_areas) {
    if (!old || !GDK_IS_X11_WINDOW(old)) return nullptr;
    GdkDisplay* display = gdk_window_get_display(old);
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    int shape_event = 0, shape_error = 0;
    if (!XShapeQueryExtension(x, &shape_event, &shape_error)) return nullptr;
    gdk_x11_display_error_trap_push(display);
    ::Window root = None, child = None;
    int wx = 0, wy = 0, rx = 0, ry = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    const bool placed = XGetGeometry(x, GDK_WINDOW_XID(old), &root, &wx, &wy, &width, &height, &border, &depth) &&
                        XTranslateCoordinates(x, GDK_WINDOW_XID(old), root, 0, 0, &rx, &ry, &child);
    std::vector<XRectangle> rects;
    for (const auto& r : hit_areas)
        if (const XRectangle c = clipped(r, width, height); c.width > 0) rects.push_back(c);
    if (!placed || rects.empty()) {
        gdk_x11_display_error_trap_pop_ignored(display);
        return nullptr;
    }
    // Override-redirect, so no window manager frames, places or focuses it; input-only, so nothing
    // of it shows; made last, so above every other window.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask;
    const ::Window window = XCreateWindow(x, root, rx, ry, width, height, 0, 0, InputOnly, CopyFromParent,
                                          CWOverrideRedirect | CWEventMask, &attributes);
    std::unique_ptr<ClickCatcher> catcher(new ClickCatcher(display, window));
    XShapeCombineRectangles(x, window, ShapeInput, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                            Unsorted);
    XMapRaised(x, window);
    // Before the old window's unmap, which goes out on this same connection after it.
    XFlush(x);
    if (gdk_x11_display_error_trap_pop(display) != 0) return nullptr;
    gdk_window_add_filter(nullptr, &ClickCatcher::on_event, catcher.get());
    return catcher;
}

ClickCatcher::~ClickCatcher() { close(); }

void ClickCatcher::close() {
    if (!m_window) return;
    gdk_window_remove_filter(nullptr, &ClickCatcher::on_event, this);
    Display* x = GDK_DISPLAY_XDISPLAY(m_display);
    gdk_x11_display_error_trap_push(m_display);
    XDestroyWindow(x, m_window);
    // Whatever the X server gave it before it went is in the queue once this returns; the toolkit
    // has not read it yet.
    XSync(x, False);
    XEvent event{};
    while (XCheckIfEvent(x, &event, &ClickCatcher::is_own, reinterpret_cast<XPointer>(this))) keep(event);
    gdk_x11_display_error_trap_pop_ignored(m_display);
    m_window = 0;
}

int ClickCatcher::is_own(Display*, XEvent* event, XPointer data) {
    const auto* self = reinterpret_cast<const ClickCatcher*>(data);
    return (event->type == ButtonPress || event->type == ButtonRelease) && event->xbutton.window == self->m_window;
}

void ClickCatcher::keep(const XEvent& event) {
    const XButtonEvent& b = event.xbutton;
    if (m_caught.size() < kMostKept)
        m_caught.push_back({event.type == ButtonPress, b.x, b.y, b.button, b.state, b.time});
}

GdkFilterReturn ClickCatcher::on_event(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<ClickCatcher*>(data);
    auto* event = static_cast<XEvent*>(native);
    if (!is_own(nullptr, event, reinterpret_cast<XPointer>(self))) return GDK_FILTER_CONTINUE;
    self->keep(*event);
    return GDK_FILTER_REMOVE;  // no window of GDK's
}

void ClickCatcher::hand_to(std::unique_ptr<ClickCatcher> catcher, GtkWidget* toplevel, GtkWidget* view) {
    if (!catcher) return;
    catcher->close();  // the pointer is the new window's again
    const std::vector<Press> caught = std::move(catcher->m_caught);
    catcher.reset();
    GdkWindow* target = gtk_widget_get_window(view);
    if (!target || !gtk_widget_get_realized(toplevel)) return;
    // The X server's pixels are device pixels; GDK's event coordinates are logical ones, from the
    // view's own window.
    const double scale = std::max(1, gtk_widget_get_scale_factor(view));
    int dx = 0, dy = 0, ox = 0, oy = 0;
    if (!gtk_widget_translate_coordinates(toplevel, view, 0, 0, &dx, &dy)) return;
    gdk_window_get_origin(target, &ox, &oy);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(target)));
    for (const Press& p : caught) {
        std::unique_ptr<GdkEvent, EventFree> event(gdk_event_new(p.down ? GDK_BUTTON_PRESS : GDK_BUTTON_RELEASE));
        GdkEventButton& b = event->button;
        b.window = GDK_WINDOW(g_object_ref(target));  // the event's, freed with it
        b.send_event = FALSE;
        b.time = static_cast<guint32>(p.time);
        b.x = p.x / scale + dx;
        b.y = p.y / scale + dy;
        b.x_root = ox + b.x;
        b.y_root = oy + b.y;
        b.state = p.state;
        b.button = p.button;
        gdk_event_set_device(event.get(), pointer);
        gdk_event_set_source_device(event.get(), pointer);
        gtk_main_do_event(event.get());
    }
}

}  // namespace brimvale::shell::gtk
