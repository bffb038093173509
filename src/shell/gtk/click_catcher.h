#pragma once
// What takes the island's clicks while its window is made anew (a compositor that starts or stops
// needs another visual, so another X window): an input-only window over the island's hit areas,
// above every other window, that keeps the pointer's presses and releases, and hands them to the
// page once the new window shows. A click in that moment would otherwise reach what lies beneath.
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "platform/island_host.h"

struct _XDisplay;
union _XEvent;

namespace brimvale::shell::gtk {

class ClickCatcher {
public:
    // Main thread: over `old`, an X11 toplevel about to go, taking the pointer where `hit_areas`
    // (device pixels from the window's top left) cover it. Nothing when they cover none of it, the
    // window is not an X11 one or the X server cannot cut an input shape.
    static std::unique_ptr<ClickCatcher> cover(GdkWindow* old, const std::vector<platform::PixelRect>& hit_areas);

    // Main thread: takes the catcher off the screen and gives what it caught, in order, to `view` (a
    // realized widget inside the realized `toplevel`) as the pointer's own presses and releases, at
    // the same place in the window.
    static void hand_to(std::unique_ptr<ClickCatcher> catcher, GtkWidget* toplevel, GtkWidget* view);

    ~ClickCatcher();
    ClickCatcher(const ClickCatcher&) = delete;
    ClickCatcher& operator=(const ClickCatcher&) = delete;

private:
    struct Press {
        bool down = true;  // else the release
        int x = 0;         // device pixels from the covered window's top left
        int y = 0;
        unsigned button = 0;
        unsigned state = 0;
        unsigned long time = 0;
    };

    ClickCatcher(GdkDisplay* display, unsigned long window) : m_display(display), m_window(window) {}
    static GdkFilterReturn on_event(GdkXEvent* native, GdkEvent*, gpointer data);
    // A press or release the X server gave the catcher's window.
    static int is_own(_XDisplay*, _XEvent* event, char* self);
    void keep(const _XEvent& event);
    // Takes the window off the screen, with what it was given until then.
    void close();

    GdkDisplay* m_display;
    unsigned long m_window;  // the X window; none once closed
    std::vector<Press> m_caught;
};

}  // namespace brimvale::shell::gtk
