#pragma once
// Where the keyboard goes as the panel closes, whatever closed it (Escape, the collapse button, a
// tab done with its job, a click outside, the focus gone elsewhere): back to the window that had it
// when the panel opened, unless the user has put it somewhere else meanwhile. Each way the island
// sits in its session has its own (see IslandSurface::keyboard_return); the window calls it as the
// panel opens and as it closes, and nowhere else.
#include <gtk/gtk.h>

#include <memory>

namespace brimvale::shell::gtk {

class KeyboardReturn {
public:
    virtual ~KeyboardReturn() = default;
    // Main thread: the panel opens, before the island asks for the focus; notes who has the keyboard.
    virtual void panel_opened(GtkWindow* island) = 0;
    // Main thread: the panel has closed; the keyboard goes back to the window noted at its opening.
    virtual void give_keyboard_back(GtkWindow* island) = 0;
};

// An X11 window's, on X11 and through XWayland; nothing for a window of another kind.
// - Under a window manager: the window that was active before the island (the one noted at the
//   opening, or the last one the window manager named before the click on the pill made the island
//   active) is made active again with _NET_ACTIVE_WINDOW, if the island still is.
// - Without one: the X focus goes back to the window that had it, or to the pointer's window
//   (PointerRoot), if the island still holds it.
std::unique_ptr<KeyboardReturn> make_x11_keyboard_return();

}  // namespace brimvale::shell::gtk
