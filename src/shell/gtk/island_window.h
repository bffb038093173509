#pragma once
// The island's GTK window with its page view: its X11 shape and look, where it takes the pointer,
// its focus, and the click catcher's hand-over while it is made anew. Its rooms: island_window.cpp
// (showing, the page's messages), island_focus.cpp, island_geometry.cpp, island_look.cpp,
// island_cut.cpp, island_input.cpp and island_clicks.cpp.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/wake_signal.h"
#include "platform/island_host.h"
#include "shell/context.h"
#include "shell/event_hold.h"
#include "shell/gtk/click_catcher.h"
#include "shell/gtk/island_surface.h"
#include "shell/gtk/keyboard_return.h"
#include "shell/gtk/main_hop.h"
#include "shell/gtk/outline_mask.h"
#include "shell/gtk/window_cut.h"
#include "shell/window.h"

namespace brimvale::shell::gtk {

// A main-loop source, removed with its owner unless it ended first (then released).
class SourceGuard {
public:
    SourceGuard() = default;
    ~SourceGuard() { reset(); }
    SourceGuard(const SourceGuard&) = delete;
    SourceGuard& operator=(const SourceGuard&) = delete;
    explicit operator bool() const { return m_id != 0; }
    void reset(guint id = 0) {
        if (m_id) g_source_remove(m_id);
        m_id = id;
    }
    // The source has ended on its own.
    void release() { m_id = 0; }

private:
    guint m_id = 0;
};

class GtkIslandWindow final : public Window, public std::enable_shared_from_this<GtkIslandWindow> {
public:
    // The host closes the hop when its loop ends.
    GtkIslandWindow(const WindowConfig& config, std::shared_ptr<MainHop> hop) : m_config(config), m_hop(std::move(hop)) {}
    ~GtkIslandWindow() override;

    GtkWidget* widget = nullptr;
    WebKitWebView* view = nullptr;
    bool ignore_cursor = false;
    // The input shape is the hit area, so the display server routes each click itself: on X11 and
    // wherever the surface says so. Otherwise it is all or nothing, switched by `ignore_cursor`.
    bool input_follows_hit_areas = false;
    std::unique_ptr<IslandSurface> surface;  // how it sits in a Wayland session; none on X11
    // Where the keyboard goes back as the panel closes; made with the window, as it may watch what
    // had the keyboard before the panel opens.
    std::unique_ptr<KeyboardReturn> keyboard_return;
    bool rehoming = false;  // main thread: unmapped until it has a monitor again
    bool withdrawn = false;  // main thread: hidden until it is shown again
    // Where the window covers only the island's part of the page's box (see window_cut.h): the
    // page's view keeps the whole box's size inside it, moved so that it stays where the box is.
    GtkWidget* layout = nullptr;

    const std::string& label() const override { return m_config.label; }
    Result<ScreenPoint, std::string> outer_position() const override;
    Result<ScreenPoint, std::string> inner_position() const override;
    Result<PixelSize, std::string> inner_size() const override;
    Result<double, std::string> scale_factor() const override;
    void watch_window_events(const std::shared_ptr<WakeSignal>& signal) const override;
    Result<std::vector<DisplayInfo>, std::string> available_displays() const override;
    Result<std::optional<DisplayInfo>, std::string> primary_display() const override;
    Result<void, std::string> set_position(ScreenPoint p) override;
    Result<void, std::string> set_logical_size(double width, double height) override;
    Result<void, std::string> show() override;
    Result<void, std::string> hide() override;
    Result<void, std::string> set_ignore_cursor_events(bool ignore) override;
    Result<void, std::string> set_visible_shape(const std::vector<platform::IslandOutline>& outlines) override;
    Result<void, std::string> set_input_region(const std::vector<platform::PixelRect>& rects) override;
    Result<void, std::string> set_expanded(bool expanded) override;
    Result<void, std::string> set_focus() override;
    bool is_focused() const override;
    bool is_visible() const override;

    // Main thread, from here on.
    void refresh_geometry(std::optional<std::pair<int, int>> configured_size = std::nullopt);
    void watch_geometry();
    void watch_pointer();
    void watch_compositor();
    // Before the window is realized: the open panel closes when the surface's keyboard leaves.
    void watch_leaving();
    void present();
    void set_look(bool composited);
    void stop_catching_clicks();
    // Before the window is realized, with `layout` holding the view: the window is cut to the island.
    void cut_to_island();
    // Hands one message to the page's bridge.
    void deliver(const std::string& message);
    // An event: to the page once it has said it is ready, held until then (see EventHold).
    void deliver_event(std::string message, DeliveryReportPtr report);
    // The page said its handlers are in place: what was held goes to it, in order.
    void page_ready();
    // The page is going (a new load, its web process ended): events wait for the next one.
    void page_gone();
    // The window ends: what waits is reported undelivered.
    void close_events();
    // The panel is closing: the keyboard goes back to the window that had it, at once.
    void give_keyboard_back();

private:
    // Logical pixels, as GTK gives them.
    struct Geometry {
        bool realized = false;
        int origin_x = 0;
        int origin_y = 0;
        int width = 0;
        int height = 0;
        int scale = 1;
        friend bool operator==(const Geometry&, const Geometry&) = default;
    };

    void repaint_uncovered(const MaskRect& before, const MaskRect& now);
    void apply_shape();
    bool fits_closed_island(const std::vector<platform::IslandOutline>& outlines) const;
    bool cut_to_outline() const;
    void cut_to_nothing();
    void catch_clicks_while_away();
    bool hand_caught_clicks();
    std::vector<platform::PixelRect> hit_areas() const;
    void watch_outside_clicks(bool expanded);
    void heard_press_that_may_open(const GdkEvent* press);
    bool opening_pending() const;
    bool activate_window_pressed();
    bool press_handed_to_own_window() const;
    static GdkFilterReturn on_raw_press(GdkXEvent* native, GdkEvent*, gpointer data);
    void ask_for_keyboard_again(const GdkEvent* press, bool pressed_elsewhere_before);
    bool pointer_in_box(int& win_x, int& win_y) const;
    bool pointer_on_island() const;
    bool in_hit_areas(int win_x, int win_y) const;
    void deliver_blur();
    void deliver_leaving(unsigned presses);
    void heard_press(GtkWidget* on, const GdkEvent* event);
    void deliver_press_beside(double root_x, double root_y, unsigned press);
    void apply_input_region();
    void apply_input_shape();
    void unsettle_box();
    // Main thread, the window cut to the island.
    void update_cut();
    void apply_cut();
    void follow_cut();
    void place_view();
    void place_on_page(GdkEvent* event) const;
    void restart_view_frames();
    std::pair<int, int> box_origin() const;

    WindowConfig m_config;
    std::shared_ptr<MainHop> m_hop;
    EventHold m_held;
    // Main thread: the last outline given, and whether the window is see-through.
    std::optional<std::vector<platform::IslandOutline>> m_outlines;
    // Main thread: hidden with the panel open, which the hiding closed; until the closed island's
    // outline is taken with the window shown, or the panel opens again.
    bool m_closed_by_hiding = false;
    bool m_see_through = false;
    std::vector<platform::PixelRect> m_input_region;  // main thread: device pixels
    // Main thread: presses anywhere are heard (from the window's start on), and one outside the open
    // panel closes it (without a window manager, or where none moves the focus at such a press).
    bool m_watching_clicks = false;
    bool m_outside_clicks_close = false;
    bool m_gives_focus_back = false;  // no window manager: an outside click puts the focus back
    // Under a window manager, a press outside the open panel closed it: the press moves the focus.
    bool m_pressed_elsewhere = false;
    int m_xi_opcode = -1;
    // The last raw press heard: its device, button and time.
    struct RawPress {
        int device = 0;
        int button = 0;
        unsigned long time = 0;
        bool operator==(const RawPress&) const = default;
    };
    std::optional<RawPress> m_last_raw_press;
    // Main thread: a press the window was handed with no panel open (on the pill, which opens it)
    // and, until the opening it asks for, whether a press elsewhere has come since: the user has
    // moved on before the panel opened. It counts for so long after the press.
    static constexpr std::chrono::seconds kOpeningOvertakenLimit{5};
    std::optional<std::chrono::steady_clock::time_point> m_press_may_open;
    bool m_opening_overtaken = false;
    mutable std::mutex m_geometry_mutex;
    Geometry m_geometry;
    mutable WakeListeners m_event_listeners;  // told of moves, resizes and the pointer's crossings
    // Main thread: the clicks' catcher while the window is made anew, how long it may stay, and the
    // check for the new window's showing.
    static constexpr std::chrono::milliseconds kCatcherLimit{2000};
    static constexpr std::chrono::milliseconds kCatcherCheck{10};
    std::unique_ptr<ClickCatcher> m_catcher;
    std::chrono::steady_clock::time_point m_catcher_until;
    SourceGuard m_catcher_watch;
    // Main thread, the window cut to the island: the cut, the box's top left on the desktop (logical
    // pixels) once placed, the box's top left in the window as the window is on the screen (0, 0
    // when not cut; device pixels are these times the scale), the panel's state, and the wait for
    // what is shown to stop changing.
    static constexpr std::chrono::milliseconds kCutSettle{500};
    std::optional<WindowCut> m_cut;
    std::optional<std::pair<int, int>> m_box_origin;
    std::pair<int, int> m_view_offset{0, 0};
    std::pair<int, int> m_cut_window_size{0, 0};  // the window's size the shapes were last kept to
    CutRect m_cut_shown;
    bool m_expanded = false;
    bool m_holds_keyboard = false;  // main thread: opened, and the keyboard not given back since
    // Main thread: the open panel has asked for the keyboard and not had it since.
    bool m_keyboard_asked = false;
    SourceGuard m_cut_settle;
    // Main thread, a layer surface: from the panel's opening until the box the page publishes has
    // stopped changing for as long as a cut's settle, the open panel's surface takes the whole box,
    // as the box published trails the frame painted: a click on a tab of a panel still unfolding
    // would reach the window beneath. A press there the page judges (deliver_press_beside).
    bool m_box_unsettled = false;
    SourceGuard m_box_settle;
    // Main thread: the page's presses on the window since the panel last opened.
    unsigned m_presses_since_open = 0;

    // Main thread, see-through and cut: the view's size given back after it was made a pixel taller.
    static constexpr std::chrono::milliseconds kViewRestart{50};
    SourceGuard m_view_restart;
};

}  // namespace brimvale::shell::gtk
