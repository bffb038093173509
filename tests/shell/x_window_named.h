// An X11 window found by its title, for checks that read a nested session's XWayland display.
#pragma once

#include <functional>
#include <optional>
#include <string>

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>

namespace brimvale::testing {

// The X11 window of that name on the display, and its frame's top-left.
struct XWindowFound {
    Window window = 0;
    int x = 0, y = 0;
};

inline std::optional<XWindowFound> find_x_window(Display* d, const std::string& title) {
    Window root = DefaultRootWindow(d), r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    std::optional<XWindowFound> found;
    std::function<void(Window)> visit = [&](Window w) {
        char* name = nullptr;
        if (XFetchName(d, w, &name) && name) {
            XWindowAttributes a;
            if (title == name && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && a.width > 100) {
                XWindowFound f{w, 0, 0};
                Window child;
                XTranslateCoordinates(d, w, root, 0, 0, &f.x, &f.y, &child);
                found = f;
            }
            XFree(name);
        }
        Window r2, p2, *inner = nullptr;
        unsigned m = 0;
        if (!found && XQueryTree(d, w, &r2, &p2, &inner, &m)) {
            for (unsigned i = 0; i < m && !found; ++i) visit(inner[i]);
            if (inner) XFree(inner);
        }
    };
    if (XQueryTree(d, root, &r, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) visit(children[i]);
        if (children) XFree(children);
    }
    return found;
}

}  // namespace brimvale::testing
