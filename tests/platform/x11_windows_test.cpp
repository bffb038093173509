// Other applications' windows on a real X11 desktop: a private Xvfb with openbox as the window
// manager, windows of another process (the window peer) and one of this process, and every action
// checked against what the window manager then reports.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcbext.h>

#include "platform/linux/x11_windows.h"
#include "platform/window_system.h"
#include "support/private_display.h"
#include "support/process.h"
#include "support/silent_x_display.h"

namespace {

using namespace std::chrono_literals;
using namespace brimvale::platform;
using brimvale::testing::ChildProcess;
using brimvale::testing::PrivateDisplay;

// Polls until `done` holds, for at most `limit`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// What the window manager reports of a window, read on a connection of the test's own.
class Observer {
public:
    Observer() : m_c(xcb_connect(nullptr, nullptr)) {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
    }
    ~Observer() { xcb_disconnect(m_c); }
    bool ok() const { return !xcb_connection_has_error(m_c); }
    xcb_connection_t* connection() const { return m_c; }
    xcb_window_t root() const { return m_root; }

    xcb_atom_t atom(const char* name) const {
        auto* r = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        std::free(r);
        return a;
    }
    std::vector<std::uint32_t> cardinals(xcb_window_t w, const char* prop) const {
        auto* r = xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, atom(prop), XCB_ATOM_ANY, 0, 1024), nullptr);
        std::vector<std::uint32_t> out;
        if (r && r->format == 32) {
            auto* d = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
            out.assign(d, d + xcb_get_property_value_length(r) / 4);
        }
        std::free(r);
        return out;
    }
    bool has_state(xcb_window_t w, const char* state) const {
        auto states = cardinals(w, "_NET_WM_STATE");
        return std::ranges::find(states, atom(state)) != states.end();
    }
    bool hidden(xcb_window_t w) const { return has_state(w, "_NET_WM_STATE_HIDDEN"); }
    bool maximized(xcb_window_t w) const {
        return has_state(w, "_NET_WM_STATE_MAXIMIZED_VERT") && has_state(w, "_NET_WM_STATE_MAXIMIZED_HORZ");
    }
    bool managed(xcb_window_t w) const {
        auto list = cardinals(m_root, "_NET_CLIENT_LIST");
        return std::ranges::find(list, w) != list.end();
    }
    // The client area with the decorations the window manager reports around it.
    std::optional<ScreenRect> frame(xcb_window_t w) const {
        auto* g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr);
        auto* t = xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, w, m_root, 0, 0), nullptr);
        std::optional<ScreenRect> out;
        if (g && t) {
            auto e = cardinals(w, "_NET_FRAME_EXTENTS");
            if (e.size() != 4) e = {0, 0, 0, 0};
            out = ScreenRect{t->dst_x - std::int32_t(e[0]), t->dst_y - std::int32_t(e[2]),
                             t->dst_x + g->width + std::int32_t(e[1]), t->dst_y + g->height + std::int32_t(e[3])};
        }
        std::free(g);
        std::free(t);
        return out;
    }

private:
    xcb_connection_t* m_c;
    xcb_window_t m_root = 0;
};

std::string text(const std::optional<ScreenRect>& r) {
    if (!r) return "no frame";
    return std::to_string(r->left) + "," + std::to_string(r->top) + " - " + std::to_string(r->right) + "," +
           std::to_string(r->bottom);
}

class X11Windows : public ::testing::Test {
protected:
    // The screen's width; a subclass may split it into monitors before the window manager starts.
    virtual int screen_width() const { return 1280; }
    virtual void set_monitors() {}

    void SetUp() override {
        m_display = std::make_unique<PrivateDisplay>(screen_width(), 800);
        if (!m_display->ok()) GTEST_SKIP() << "Xvfb is not available";
        m_observer.emplace();
        ASSERT_TRUE(m_observer->ok());
        set_monitors();
        m_wm = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"});
        ASSERT_TRUE(m_wm->started());
        ASSERT_TRUE(window_manager_ready()) << "openbox did not start managing windows";
        own_window();
        m_peer = std::make_unique<ChildProcess>(
            std::vector<std::string>{WINDOW_PEER, "normal:Budget report", "normal:Notes \xE2\x80\x94 draft",
                                     "utility:Palette", "dialog:Save As"});
        auto ready = m_peer->read_line(10s);
        ASSERT_TRUE(ready && ready->starts_with("ready")) << ready.value_or("(nothing)");
        std::istringstream in(ready->substr(5));
        for (std::uint32_t id; in >> id;) m_peer_windows.push_back(id);
        ASSERT_EQ(m_peer_windows.size(), 4u);
        // Every window managed, with its frame.
        ASSERT_TRUE(eventually([&] {
            for (auto w : m_peer_windows)
                if (!m_observer->managed(w) || m_observer->cardinals(w, "_NET_FRAME_EXTENTS").empty()) return false;
            return m_observer->managed(m_own);
        })) << describe();
        auto system = make_x11_window_system();
        ASSERT_TRUE(system);
        m_system = system;
        m_control = make_window_control(system);
    }

    void TearDown() override {
        if (m_peer) m_peer->close_stdin(), (void)m_peer->wait(5s);
        if (m_wm) m_wm->signal(SIGTERM), (void)m_wm->wait(5s);
    }

    // Openbox can miss a window mapped while it is still starting, even after it has announced
    // itself: a probe window is mapped again until the window manager has taken it.
    bool window_manager_ready() {
        auto* c = m_observer->connection();
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t probe = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        bool managed = false;
        for (int attempt = 0; attempt < 20 && !managed; ++attempt) {
            xcb_unmap_window(c, probe);
            xcb_map_window(c, probe);
            xcb_flush(c);
            managed = eventually([&] { return m_observer->managed(probe); }, 500ms);
        }
        xcb_destroy_window(c, probe);
        xcb_flush(c);
        return managed && eventually([&] { return !m_observer->managed(probe); });
    }

    // A titled window of this very process, which must never be listed.
    void own_window() {
        auto* c = m_observer->connection();
        m_own = xcb_generate_id(c);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_own, screen->root, 10, 10, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const std::string title = "Own window";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_own, m_observer->atom("_NET_WM_NAME"),
                            m_observer->atom("UTF8_STRING"), 8, static_cast<std::uint32_t>(title.size()), title.data());
        const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_own, m_observer->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_map_window(c, m_own);
        xcb_flush(c);
    }

    std::string describe() const {
        std::string out;
        for (auto w : m_peer_windows)
            out += std::to_string(w) + (m_observer->managed(w) ? " managed" : " unmanaged") + " extents " +
                   std::to_string(m_observer->cardinals(w, "_NET_FRAME_EXTENTS").size()) + "; ";
        auto wm_status = m_wm->wait(std::chrono::milliseconds(0));
        return out + "own " + (m_observer->managed(m_own) ? "managed" : "unmanaged") + " wm " + (wm_status ? "ended " + std::to_string(*wm_status) : "running");
    }

    std::string id(std::size_t peer_index) const { return std::to_string(m_peer_windows.at(peer_index)); }

    std::unique_ptr<PrivateDisplay> m_display;
    std::optional<Observer> m_observer;
    std::unique_ptr<ChildProcess> m_wm, m_peer;
    std::vector<std::uint32_t> m_peer_windows;
    xcb_window_t m_own = 0;
    std::shared_ptr<WindowSystem> m_system;
    std::shared_ptr<WindowControl> m_control;
};

// A display whose socket takes the connection and never answers (XWayland not started on a
// compositor with no window list of its own): no windows facility, within the bound of the first
// answer, so the start goes on without one.
TEST(X11WindowsOpen, ADisplayThatNeverAnswersIsNoneWithinTheBound) {
    brimvale::testing::SilentXDisplay silent;
    ASSERT_TRUE(silent.ok());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(make_x11_window_system(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(X11Windows, ListsOtherAppsWindowsWithTitlesAndPrograms) {
    auto list = m_control->list_windows();
    ASSERT_EQ(list.size(), 2u);
    // Topmost first: the second window was mapped last.
    EXPECT_EQ(list[0].id, id(1));
    EXPECT_EQ(list[0].title, "Notes \xE2\x80\x94 draft");
    EXPECT_EQ(list[1].id, id(0));
    EXPECT_EQ(list[1].title, "Budget report");
    for (const auto& w : list) {
        EXPECT_EQ(w.app, "X11_window_peer");
        EXPECT_EQ(w.display, 1u);
        EXPECT_FALSE(w.minimized);
        EXPECT_FALSE(w.maximized);
    }
    EXPECT_EQ(m_control->window_action(std::to_string(m_own), WindowActionKind::minimize), WindowOutcome::not_found);
    // One monitor: snapping works, another display does not exist.
    EXPECT_EQ(m_control->window_action(id(0), WindowActionKind::other_display), WindowOutcome::no_other_display);
}

TEST_F(X11Windows, SnapsMaximizesMinimizesRestoresAndCloses) {
    const auto w = m_peer_windows[0];
    auto& obs = *m_observer;
    const ScreenRect left_half{0, 0, 640, 800};
    ASSERT_EQ(m_control->window_action(id(0), WindowActionKind::snap_left), WindowOutcome::done);
    EXPECT_TRUE(eventually([&] { return obs.frame(w) == left_half; })) << text(obs.frame(w));

    ASSERT_EQ(m_control->window_action(id(0), WindowActionKind::maximize), WindowOutcome::done);
    EXPECT_TRUE(eventually([&] { return obs.maximized(w) && obs.frame(w) == ScreenRect{0, 0, 1280, 800}; }));
    EXPECT_TRUE(m_control->list_windows().back().maximized);

    ASSERT_EQ(m_control->window_action(id(0), WindowActionKind::minimize), WindowOutcome::done);
    EXPECT_TRUE(eventually([&] { return obs.hidden(w); }));
    EXPECT_TRUE(m_control->list_windows().back().minimized);

    // Back as it was before minimizing (maximized), then back to its own size.
    ASSERT_EQ(m_control->window_action(id(0), WindowActionKind::restore), WindowOutcome::done);
    EXPECT_TRUE(eventually([&] { return !obs.hidden(w) && obs.maximized(w); }));
    ASSERT_EQ(m_control->window_action(id(0), WindowActionKind::restore), WindowOutcome::done);
    EXPECT_TRUE(eventually([&] { return !obs.maximized(w) && obs.frame(w) == left_half; })) << text(obs.frame(w));

    ASSERT_EQ(m_control->window_action(id(0), WindowActionKind::focus), WindowOutcome::done);
    EXPECT_EQ(obs.cardinals(obs.root(), "_NET_ACTIVE_WINDOW"), std::vector<std::uint32_t>{w});

    ASSERT_EQ(m_control->window_action(id(0), WindowActionKind::close), WindowOutcome::done);
    EXPECT_EQ(m_peer->read_line(5s).value_or(""), "closed " + id(0));
    EXPECT_TRUE(eventually([&] { return !obs.managed(w); }));
    auto list = m_control->list_windows();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, id(1));
}

// The screen split into two monitors side by side, each with its own work area.
class X11TwoMonitors : public X11Windows {
protected:
    int screen_width() const override { return 2560; }
    void set_monitors() override {
        auto* c = m_observer->connection();
        const auto root = m_observer->root();
        std::free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        auto* resources = xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root), nullptr);
        ASSERT_TRUE(resources);
        ASSERT_GE(xcb_randr_get_screen_resources_current_outputs_length(resources), 1);
        const xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(resources)[0];
        std::free(resources);
        // The left monitor takes the screen's output, which replaces the output's own monitor.
        add_monitor("LEFT", 0, &output);
        add_monitor("RIGHT", 1280, nullptr);
        auto* monitors = xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr);
        ASSERT_TRUE(monitors);
        EXPECT_EQ(monitors->nMonitors, 2);
        std::free(monitors);
    }

    void add_monitor(const char* name, std::int16_t x, const xcb_randr_output_t* output) {
        auto* c = m_observer->connection();
        alignas(xcb_randr_monitor_info_t) unsigned char buffer[sizeof(xcb_randr_monitor_info_t) + sizeof(xcb_randr_output_t)]{};
        auto* info = reinterpret_cast<xcb_randr_monitor_info_t*>(buffer);
        info->name = m_observer->atom(name);
        info->primary = x == 0;
        info->nOutput = output ? 1 : 0;
        info->x = x;
        info->width = 1280;
        info->height = 800;
        info->width_in_millimeters = 340;
        info->height_in_millimeters = 210;
        if (output) std::memcpy(buffer + sizeof(xcb_randr_monitor_info_t), output, sizeof *output);
        // Sent by hand: libxcb's own request builder asserts on this variable-length request.
        struct {
            std::uint8_t major = 0, minor = 0;
            std::uint16_t length = 0;
            xcb_window_t window;
        } head{.window = m_observer->root()};
        iovec parts[4];
        parts[2] = {&head, sizeof head};
        parts[3] = {buffer, sizeof(xcb_randr_monitor_info_t) + (output ? sizeof *output : 0)};
        xcb_protocol_request_t request{2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
        const xcb_void_cookie_t cookie{xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &request)};
        auto* error = xcb_request_check(c, cookie);
        EXPECT_FALSE(error) << name;
        std::free(error);
    }
};

TEST_F(X11TwoMonitors, MovesToTheOtherMonitorAndMaximizesThere) {
    const auto w = m_peer_windows[0];
    auto& obs = *m_observer;
    for (const auto& win : m_control->list_windows()) EXPECT_EQ(win.display, 1u) << win.title;
    ASSERT_EQ(m_control->window_action(id(0), WindowActionKind::snap_right), WindowOutcome::done);
    const ScreenRect right_of_left{640, 0, 1280, 800};
    ASSERT_TRUE(eventually([&] { return obs.frame(w) == right_of_left; })) << text(obs.frame(w));

    // The same place on the next monitor.
    ASSERT_EQ(m_control->window_action(id(0), WindowActionKind::other_display), WindowOutcome::done);
    EXPECT_TRUE(eventually([&] { return obs.frame(w) == ScreenRect{1920, 0, 2560, 800}; })) << text(obs.frame(w));
    EXPECT_TRUE(eventually([&] { return m_control->list_windows().back().display == 2; }));

    // A maximized window comes back maximized on the first monitor: from the last to the first.
    ASSERT_EQ(m_control->window_action(id(0), WindowActionKind::maximize), WindowOutcome::done);
    ASSERT_TRUE(eventually([&] { return obs.maximized(w) && obs.frame(w) == ScreenRect{1280, 0, 2560, 800}; }))
        << text(obs.frame(w));
    ASSERT_EQ(m_control->window_action(id(0), WindowActionKind::other_display), WindowOutcome::done);
    EXPECT_TRUE(eventually([&] { return obs.maximized(w) && obs.frame(w) == ScreenRect{0, 0, 1280, 800}; }))
        << text(obs.frame(w));
}

}  // namespace
