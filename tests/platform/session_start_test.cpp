// The start of the desktop session against a compositor that accepts the connection and never
// answers, and a portal (python3-dbusmock, stopped once it owns its name) that never answers: the
// start takes its one bound and no more, and every facility that would ask them is made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/linux/desktop_session.h"
#include "platform/linux/session_keys.h"
#include "platform/linux/session_choice.h"
#include "support/private_system_bus.h"
#include "support/wayland_session.h"

namespace {

using namespace std::chrono_literals;
using namespace brimvale;

// A listening socket nobody accepts on: the connection is made by the kernel, and never answered.
class SilentCompositor {
public:
    SilentCompositor() : m_path(std::filesystem::temp_directory_path() / ("silent-wl-" + std::to_string(::getpid()))) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::filesystem::remove(m_path);
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_path.c_str());
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::listen(m_fd, 8) == 0;
    }
    ~SilentCompositor() {
        if (m_fd >= 0) ::close(m_fd);
        std::filesystem::remove(m_path);
    }
    bool ok() const { return m_ok; }
    std::string path() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
    int m_fd = -1;
    bool m_ok = false;
};

TEST(SessionStart, ASilentCompositorAndASilentPortalCostTheStartOnlyItsBound) {
    brimvale::testing::PrivateSystemBus bus;
    if (!bus.ok()) GTEST_SKIP() << "no dbus-daemon";
    ASSERT_TRUE(bus.start_template(DESKTOP_PORTAL_MOCK, "org.freedesktop.portal.Desktop"));
    bus.signal_template(DESKTOP_PORTAL_MOCK, SIGSTOP);
    SilentCompositor compositor;
    ASSERT_TRUE(compositor.ok());
    brimvale::testing::EnvScope scope(
        {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"WAYLAND_DISPLAY", compositor.path()}, {"DISPLAY", std::nullopt}});

    const auto start = std::chrono::steady_clock::now();
    {
        const auto session = platform::probe_desktop_session(Deadline(1500ms));
        EXPECT_FALSE(session.wayland.wayland);
        EXPECT_FALSE(session.displays.wayland);
        EXPECT_EQ(session.portal->offers(), platform::PortalOffers{});
        // As the Wayland session would make them, the compositor's probe aside: neither asks the
        // portal again.
        const platform::wayland::Session wayland{true, {}};
        auto keys = platform::make_wayland_session_keys(
            {session.portal->offers().global_shortcuts, {}, {}, session.portal});
        EXPECT_NE(keys.hook->key_path(), platform::KeyPath::shortcut_portal);
        auto typing = platform::make_session_synthetic_input(wayland, session.portal);
        EXPECT_TRUE(typing);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        // The watcher may still wait on the portal's answer: it comes now, and the watcher ends.
        bus.signal_template(DESKTOP_PORTAL_MOCK, SIGCONT);
    }
}

}  // namespace
