#include "platform/linux/x11_window_manager.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/x11_connection.h"

// Last: Xlib defines short macro names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace brimvale::platform {

namespace {

constexpr const char* kCheckAtom = "_NET_SUPPORTING_WM_CHECK";

// The window the root's check property names; none while no manager has announced itself.
::Window check_window(Display* x) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ::Window check = None;
    if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, kCheckAtom, False), 0, 1, False, XA_WINDOW,
                           &actual, &format, &count, &after, &data) == Success && data) {
        // Xlib hands 32-bit items as longs.
        if (actual == XA_WINDOW && format == 32 && count == 1) check = *reinterpret_cast<::Window*>(data);
        XFree(data);
    }
    return check;
}

// Errors come back with their replies, never into the connection's event queue; a server that does
// not answer within the connection's bound counts as no window manager.
std::uint32_t check_window(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem) return 0;
    auto atom = await_reply<xcb_intern_atom_reply_t>(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::char_traits<char>::length(kCheckAtom)), kCheckAtom));
    if (!atom || atom->atom == XCB_ATOM_NONE) return 0;
    auto reply = await_reply<xcb_get_property_reply_t>(
        c, xcb_get_property(c, 0, screens.data->root, atom->atom, XCB_ATOM_WINDOW, 0, 1));
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) != 4)
        return 0;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

// The window holding the first screen's WM_S0 selection, the one a window manager takes as it
// starts; none while no manager runs.
std::uint32_t manager_selection_owner(xcb_connection_t* c) {
    constexpr std::string_view name = "WM_S0";
    auto atom = await_reply<xcb_intern_atom_reply_t>(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()));
    if (!atom || atom->atom == XCB_ATOM_NONE) return 0;
    auto owner = await_reply<xcb_get_selection_owner_reply_t>(c, xcb_get_selection_owner(c, atom->atom));
    return owner ? owner->owner : 0;
}

}  // namespace

bool window_manager_running(Display* x) {
    const std::string name = "WM_S" + std::to_string(DefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
}

std::string window_manager_name(Display* x) {
    const ::Window check = check_window(x);
    if (check == None) return {};
    std::string name;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    if (XGetWindowProperty(x, check, XInternAtom(x, "_NET_WM_NAME", False), 0, 64, False, utf8, &actual, &format,
                           &count, &after, &data) == Success && data) {
        if (actual == utf8 && format == 8) name.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return name;
}

std::string await_window_manager_name(Display* x, std::chrono::milliseconds wait) {
    if (auto name = window_manager_name(x); !name.empty()) return name;
    auto connection = X11Connection::open();
    if (!connection) return {};
    Display* own = connection->display();
    XSelectInput(own, DefaultRootWindow(own), PropertyChangeMask);
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Read again after any change of the root's properties: the announcement is one of them.
        if (auto name = window_manager_name(own); !name.empty() || connection->lost()) return name;
        if (XPending(own) > 0) {
            while (XPending(own) > 0) {
                XEvent event;
                XNextEvent(own, &event);
            }
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd fd{ConnectionNumber(own), POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return {};
    }
}

bool made_by_window_manager(xcb_connection_t* c, std::uint32_t window) {
    // KWin names no check window on an XWayland it started again after the last one ended, but
    // holds WM_S0 there as well: its clipboard bridge's windows are known by that.
    std::uint32_t manager = check_window(c);
    if (manager == 0) manager = manager_selection_owner(c);
    const std::uint32_t client = ~xcb_get_setup(c)->resource_id_mask;
    return manager != 0 && (window & client) == (manager & client);
}

}  // namespace brimvale::platform
