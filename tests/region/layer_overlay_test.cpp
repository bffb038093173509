// The selection overlay as layer surfaces on a headless sway, made on a GTK main loop of the
// test's own: while it runs the screen under it is dimmed to 135 of 255, and once the driver
// ends the run nothing of it is left on the screen.
#include <gtest/gtest.h>

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <array>
#include <future>
#include <thread>

#include "platform/linux/wayland_screen.h"
#include "support/wayland_session.h"

using namespace brimvale;
using namespace std::chrono_literals;

namespace {

using platform::MonitorEntry;
using Rgb = std::array<std::uint8_t, 3>;

// The GTK main loop on a thread of its own, on the session's Wayland display.
class GtkLoop {
public:
    GtkLoop() {
        std::promise<bool> started;
        auto ready = started.get_future();
        m_thread = std::thread([this, &started] {
            gdk_set_allowed_backends("wayland");
            const bool ok = gtk_init_check(nullptr, nullptr) != FALSE;
            started.set_value(ok);
            if (ok) gtk_main();
        });
        m_ok = ready.get();
    }
    ~GtkLoop() {
        if (m_ok)
            g_idle_add(
                [](gpointer) -> gboolean {
                    gtk_main_quit();
                    return G_SOURCE_REMOVE;
                },
                nullptr);
        m_thread.join();
    }
    bool ok() const { return m_ok; }

private:
    std::thread m_thread;
    bool m_ok = false;
};

// Red under black at 120 of 255, give or take the compositor's rounding.
bool dimmed_red(const Rgb& c) { return c[0] >= 133 && c[0] <= 137 && c[1] <= 2 && c[2] <= 2; }

Rgb middle_pixel(platform::ScreenSource& screen, const MonitorEntry& m) {
    auto area = screen.grab_area(m, m.left + m.width / 4, m.top + m.height / 4, 4, 4, nullptr);
    if (!area) return {0, 0, 0};
    return {area->bgra[2], area->bgra[1], area->bgra[0]};
}

// Ends the run once the screen under the overlay reads dimmed, or after about ten seconds.
class WatchingDriver final : public platform::OverlayDriver {
public:
    WatchingDriver(platform::ScreenSource& screen, MonitorEntry monitor) : m_screen(screen), m_monitor(monitor) {}
    void on_event(const platform::OverlayEvent&) override {}
    bool poll() override {
        if (++m_polls > 1000) return true;
        m_seen = middle_pixel(m_screen, m_monitor);
        return dimmed_red(m_seen);
    }
    std::vector<platform::ScreenPoint> outline_on(std::size_t) const override { return {}; }
    Rgb seen() const { return m_seen; }

private:
    platform::ScreenSource& m_screen;
    MonitorEntry m_monitor;
    int m_polls = 0;
    Rgb m_seen{};
};

TEST(LayerShellOverlay, DimsEveryMonitorWhileItRunsAndLeavesNothingBehind) {
    brimvale::testing::SwaySession sway{brimvale::testing::SwayOptions{.xwayland = false, .width = 640, .height = 480}};
    if (!sway.ok()) GTEST_SKIP() << sway.why();
    auto scope = sway.enter();
    auto window = sway.spawn({"/usr/bin/python3", PATTERN_WINDOW}, {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(window && window->started());
    ASSERT_TRUE(window->read_line(20s)) << "the pattern window never drew";
    auto screen = platform::make_screencopy_source();
    auto monitors = screen->monitors();
    ASSERT_TRUE(monitors);
    ASSERT_EQ(monitors->size(), 1u);
    const auto monitor = monitors->front();
    for (int i = 0; i < 100 && middle_pixel(*screen, monitor) != Rgb{255, 0, 0}; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(middle_pixel(*screen, monitor), (Rgb{255, 0, 0}));

    GtkLoop loop;
    ASSERT_TRUE(loop.ok());
    auto overlay = platform::make_layer_shell_overlay();
    WatchingDriver driver(*screen, monitor);
    ASSERT_TRUE(overlay->run(*monitors, driver));
    EXPECT_TRUE(dimmed_red(driver.seen())) << int(driver.seen()[0]) << "," << int(driver.seen()[1]) << ","
                                            << int(driver.seen()[2]);
    EXPECT_EQ(middle_pixel(*screen, monitor), (Rgb{255, 0, 0}));

    // A monitor the display does not have: no window is made.
    auto elsewhere = monitor;
    elsewhere.left = 5000;
    WatchingDriver unused(*screen, monitor);
    EXPECT_FALSE(overlay->run({elsewhere}, unused));
    EXPECT_EQ(middle_pixel(*screen, monitor), (Rgb{255, 0, 0}));
}

}  // namespace
