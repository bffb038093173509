#pragma once
// How the island window sits in its session. On X11 it is an ordinary window, cut by the host
// itself, whose input shape the host keeps to the hit area, so the X server lets every other click
// through. Under XWayland it is such an X11 window too, and the compositor lets the other clicks
// through. On a compositor with the wlr layer shell it is an overlay layer surface placed by its
// anchors and margins, which takes the keyboard only on demand while the panel is open; its
// pointer is the one it sees itself.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/wake_signal.h"
#include "platform/cursor_source.h"
#include "platform/linux/desktop_session.h"
#include "shell/gtk/keyboard_return.h"

namespace brimvale::shell::gtk {

// Picks the GDK backend for the session, following the user's GDK_BACKEND (`requested`) where it
// can run here, and sets GDK_BACKEND to it for GTK and WebKit's processes; must run before GTK
// opens its display and before any other thread starts (it writes the environment). Nothing
// when the session has no display at all. Says in the log which way the island runs.
std::optional<platform::IslandBackend> choose_gdk_backend(const platform::SessionDisplays& displays,
                                                          std::optional<std::string_view> requested);

class IslandSurface {
public:
    virtual ~IslandSurface() = default;
    // The type the window is made with: a popup's X window is override-redirect from its creation,
    // before any window manager has seen it.
    virtual GtkWindowType window_type() const { return GTK_WINDOW_TOPLEVEL; }
    // Before the window is realized.
    virtual void prepare(GtkWindow* window) = 0;
    // Moves the window's top-left to (x, y), logical pixels of the desktop; false leaves it to GTK.
    virtual bool move(GtkWindow* window, int x, int y) = 0;
    // The window's top-left where GDK cannot tell it; logical pixels.
    virtual std::optional<std::pair<int, int>> origin() const = 0;
    // True where the compositor does the click-through from the window's input region.
    virtual bool input_follows_hit_areas() const = 0;
    // True where the compositor sends every click inside the X window to it, input shape or not,
    // where a Wayland window lies beneath (mutter, weston): the window covers only the island.
    virtual bool cuts_window_to_island() const { return false; }
    // True where a window cut so stays see-through as it is resized, painted in software (weston):
    // elsewhere it is cut to the island's outline.
    virtual bool cut_window_stays_see_through() const { return false; }
    // False where the window cannot ask for the focus.
    virtual bool can_ask_for_focus() const = 0;
    // Where the keyboard goes as the panel closes (keyboard_return.h); an X11 window's by default.
    virtual std::unique_ptr<KeyboardReturn> keyboard_return() const { return make_x11_keyboard_return(); }
    // False where no window manager gives the window the focus or takes it away (an X11
    // override-redirect window): nothing tells the open panel of a click elsewhere.
    virtual bool window_manager_moves_focus() const { return true; }
    // True where the system names no primary monitor (Wayland).
    virtual bool first_monitor_is_primary() const = 0;
    virtual void set_expanded(GtkWindow* window, bool expanded) = 0;
    // Main thread, before the close it brings: a press outside the open panel, which moves the
    // focus to the window clicked under a window manager, perhaps only after the panel has closed.
    virtual void pressed_elsewhere() {}
    // The compositor closed the surface because its monitor went away (or `monitor`, just removed,
    // was the surface's): it lets go of that monitor and is placed anew before it maps again. False
    // where no compositor closes a surface so, and for another monitor.
    virtual bool lose_monitor(GdkMonitor* monitor) {
        (void)monitor;
        return false;
    }
    // False while it has no monitor to map on.
    virtual bool has_monitor() const { return true; }
    // True where the page tells which of its fields takes typing (see set_typing).
    virtual bool wants_typing_reports() const { return false; }
    // True where the keys reach the window only while an X11 window has the compositor's focus
    // (weston): while a Wayland window has it, typing goes there, and the page says so.
    virtual bool typing_needs_x11_focus() const { return false; }
    // A field of the open panel takes typing, or none does any more.
    virtual void set_typing(GtkWindow* window, bool typing) {
        (void)window;
        (void)typing;
    }
    // Before the window is realized: `left` (main thread) is called when the open panel's window
    // loses the keyboard to another window, where the page alone would not hear it, with the number
    // of presses on the open panel the page was handed before. The panel closes then as on a loss
    // of focus.
    virtual void watch_leaving(GtkWindow* window, std::function<void(unsigned presses)> left) {
        (void)window;
        (void)left;
    }
    // Main thread, as the window ends: `left` is never called again, whichever thread lets go of
    // the surface later.
    virtual void stop_watching_leaving() {}
    // Main thread, the island shown on request (the tray's "Show Brimvale", an unlock): what was
    // heard before of a press on the island and a window made active after it belongs to no
    // opening to come.
    virtual void forget_leaving() {}
};

// Nothing for a plain X11 session, where the host's own X11 code does it all. `displays` tells the
// XWayland way beside a layer shell (the user's GDK_BACKEND=x11) from the XWayland way elsewhere.
std::unique_ptr<IslandSurface> make_island_surface(platform::IslandBackend backend,
                                                   const platform::SessionDisplays& displays);

// The pointer as a layer surface sees it: its own enter, motion, button and leave events. Outside
// the surface there is no position (Wayland has no global pointer), except while a button held on
// it keeps its events coming.
class SurfacePointer final : public platform::CursorSource {
public:
    // Main thread. `at` is on the desktop, physical pixels.
    void moved(platform::ScreenPoint at, platform::MouseButtons buttons);
    void left();

    std::optional<platform::ScreenPoint> cursor_position() const override;
    platform::MouseButtons mouse_buttons() const override;
    bool watch_input(const std::shared_ptr<WakeSignal>& signal) const override;

private:
    mutable std::mutex m_mutex;
    std::optional<platform::ScreenPoint> m_at;
    platform::MouseButtons m_buttons;
    mutable WakeListeners m_listeners;
};

// Feeds `pointer` from the events `widget` (the island's page view) receives. `origin` gives the
// window's top-left, logical pixels, at the time of each event.
void feed_surface_pointer(GtkWidget* widget, GtkWidget* toplevel, std::shared_ptr<SurfacePointer> pointer,
                          const IslandSurface* surface);
// Stops feeding from `widget`, before the toplevel or the surface goes; nothing if it was never fed.
void stop_surface_pointer(GtkWidget* widget);

}  // namespace brimvale::shell::gtk
