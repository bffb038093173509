// The Wayland connection helper against a real compositor (headless sway) and against peers that
// never answer or answer nonsense.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/linux/wayland_connection.h"
#include "support/wayland_session.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace {

using namespace std::chrono_literals;
using brimvale::platform::wayland::Connection;
using brimvale::platform::wayland::probe_session;
using brimvale::testing::EnvScope;
using brimvale::testing::MutterSession;
using brimvale::testing::SwaySession;
using brimvale::testing::wait_for_line;

TEST(WaylandConnection, ReadsWhatSwayOffersAndBindsIt) {
    SwaySession sway({.xwayland = false, .width = 1280, .height = 720});
    if (!sway.ok()) GTEST_SKIP() << sway.why();
    auto scope = sway.enter();

    auto session = probe_session();
    ASSERT_TRUE(session.wayland);
    for (const char* interface : {"zwlr_layer_shell_v1", "zwlr_data_control_manager_v1", "zwp_virtual_keyboard_manager_v1",
                                  "zwlr_foreign_toplevel_manager_v1", "zwlr_screencopy_manager_v1", "wl_seat"})
        EXPECT_TRUE(session.offers(interface)) << interface;
    EXPECT_FALSE(session.offers("wl_compositor", 1000));
    EXPECT_FALSE(session.offers("no_such_interface"));

    auto connection = Connection::open();
    ASSERT_TRUE(connection) << connection.error();
    auto& c = **connection;
    auto outputs = c.bind_all(&wl_output_interface, 2, 4);
    ASSERT_EQ(outputs.size(), 1u);
    static const wl_interface missing{"no_such_interface", 1, 0, nullptr, 0, nullptr};
    EXPECT_EQ(c.bind(&missing, 1, 1), nullptr);
    EXPECT_EQ(c.bind(&wl_output_interface, 100, 100), nullptr);

    // The output's logical size through xdg-output: the generated client code is sound.
    auto* manager = static_cast<zxdg_output_manager_v1*>(c.bind(&zxdg_output_manager_v1_interface, 2, 3));
    ASSERT_NE(manager, nullptr);
    struct Size {
        int width = 0, height = 0;
        bool done = false;
    } size;
    static const zxdg_output_v1_listener listener{
        .logical_position = [](void*, zxdg_output_v1*, int32_t, int32_t) {},
        .logical_size = [](void* data, zxdg_output_v1*, int32_t w, int32_t h) {
            static_cast<Size*>(data)->width = w;
            static_cast<Size*>(data)->height = h;
        },
        .done = [](void* data, zxdg_output_v1*) { static_cast<Size*>(data)->done = true; },
        .name = [](void*, zxdg_output_v1*, const char*) {},
        .description = [](void*, zxdg_output_v1*, const char*) {},
    };
    auto* xdg_output = zxdg_output_manager_v1_get_xdg_output(manager, static_cast<wl_output*>(outputs[0]));
    zxdg_output_v1_add_listener(xdg_output, &listener, &size);
    ASSERT_TRUE(c.dispatch_until([&] { return size.width > 0; }, 5s)) << c.error().value_or("");
    EXPECT_EQ(size.width, 1280);
    EXPECT_EQ(size.height, 720);
    zxdg_output_v1_destroy(xdg_output);
    zxdg_output_manager_v1_destroy(manager);
    wl_output_release(static_cast<wl_output*>(outputs[0]));
    EXPECT_TRUE(c.roundtrip(5s));
}

TEST(WaylandConnection, WithoutAWaylandDisplayTheSessionIsX11) {
    EnvScope scope({{"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_FALSE(probe_session().wayland);
    auto connection = Connection::open();
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(), "no Wayland display in this session");
}

// A socket that takes connections and then either says nothing or sends bytes that are no
// Wayland message: each open ends at its limit with an error, never a hang or a crash.
class StandInPeer {
public:
    explicit StandInPeer(bool talk_nonsense) : m_path(std::filesystem::temp_directory_path() /
                                                       ("brimvale-wl-peer-" + std::to_string(::getpid()) +
                                                        (talk_nonsense ? "-n" : "-s"))) {
        std::filesystem::remove(m_path);
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", m_path.c_str());
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listener, 4);
        m_thread = std::thread([this, talk_nonsense] {
            int peer = ::accept(m_listener, nullptr, nullptr);
            if (peer < 0) return;
            if (talk_nonsense) {
                unsigned char junk[64];
                for (unsigned i = 0; i < sizeof junk; ++i) junk[i] = static_cast<unsigned char>(i * 37 + 11);
                (void)!::write(peer, junk, sizeof junk);
            }
            while (!m_stop) std::this_thread::sleep_for(10ms);
            ::close(peer);
        });
    }
    ~StandInPeer() {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
        std::filesystem::remove(m_path);
    }
    std::string path() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(WaylandConnection, APeerThatStallsOrTalksNonsenseCostsOnlyTheLimit) {
    for (bool nonsense : {false, true}) {
        StandInPeer peer(nonsense);
        EnvScope scope({{"WAYLAND_DISPLAY", peer.path()}});
        auto start = std::chrono::steady_clock::now();
        auto connection = Connection::open(300ms);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(connection) << "nonsense: " << nonsense;
        EXPECT_LT(took, 2s) << "nonsense: " << nonsense;
        EXPECT_FALSE(probe_session(300ms).wayland);
    }
}

}  // namespace

namespace {

// The sessions the Wayland tests stand on: a client window of each backend reaches each compositor.
TEST(WaylandSessions, TestWindowsReachSwayAndMutter) {
    {
        SwaySession sway;
        if (!sway.ok()) GTEST_SKIP() << sway.why();
        ASSERT_FALSE(sway.x_display().empty());
        auto native = sway.spawn({brimvale::testing::wayland_test_window_script(), "--title", "native one"},
                                 {"GDK_BACKEND=wayland"});
        auto x11 = sway.spawn({brimvale::testing::wayland_test_window_script(), "--title", "x11 one"},
                              {"GDK_BACKEND=x11"});
        EXPECT_TRUE(wait_for_line(*native, "ready", 20s));
        EXPECT_TRUE(wait_for_line(*x11, "ready", 20s));
        auto tree = sway.swaymsg({"-t", "get_tree"});
        ASSERT_TRUE(tree);
        EXPECT_NE(tree->find("native one"), std::string::npos);
        EXPECT_NE(tree->find("x11 one"), std::string::npos);
    }
    MutterSession mutter(1280, 720);
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    auto window = mutter.spawn({brimvale::testing::wayland_test_window_script()}, {"GDK_BACKEND=x11"});
    EXPECT_TRUE(wait_for_line(*window, "ready", 20s));
    auto scope = mutter.enter();
    auto session = probe_session();
    EXPECT_TRUE(session.wayland);
    EXPECT_FALSE(session.offers("zwlr_layer_shell_v1"));
}

}  // namespace
