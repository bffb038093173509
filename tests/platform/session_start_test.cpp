// The start of the desktop session against a compositor that accepts the connection and never
// answers, and a portal (python3-dbusmock, stopped once it owns its name) that never answers: the
// start takes its one bound and no more, and every facility that would ask them is made. An X
// server that never answers counts as no display; a compositor that answers late is waited for
// where X11 answered, and only there; an X server that answers late, where the compositor offers no
// layer shell.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/linux/desktop_session.h"
#include "platform/linux/session_keys.h"
#include "platform/linux/session_choice.h"
#include "support/private_system_bus.h"
#include "support/process.h"
#include "support/program_run.h"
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

// An X display of the test's own on an abstract socket (as Xlib looks for it first): it accepts, and
// answers a connection's first bytes (from `answer_from` on) or never, as asked.
class FakeXServer {
public:
    explicit FakeXServer(bool answers, std::chrono::steady_clock::time_point answer_from = {})
        : m_answers(answers), m_answer_from(answer_from) {
        for (int number = 700 + ::getpid() % 200; number < 1000 && m_fd < 0; ++number) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, name.data(), name.size());
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 8) == 0) {
                m_fd = fd;
                m_display = ":" + std::to_string(number);
            } else {
                ::close(fd);
            }
        }
        if (m_fd >= 0 && m_answers) m_server = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~FakeXServer() {
        m_server = {};
        if (m_fd >= 0) ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    const std::string& display() const { return m_display; }

private:
    // Refuses every setup (status 0), the first answer a real server gives a client it will not take.
    void serve(std::stop_token stop) {
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < m_answer_from)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        while (!stop.stop_requested()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const unsigned char refused[8] = {0, 0, 11, 0, 0, 0, 0, 0};
            (void)::send(client, refused, sizeof refused, MSG_NOSIGNAL);
            ::close(client);
        }
    }

    bool m_answers;
    std::chrono::steady_clock::time_point m_answer_from;
    int m_fd = -1;
    std::string m_display;
    std::jthread m_server;
};

// A compositor that answers the first round trip (no globals) only once `answer_at` has passed.
class LateCompositor {
public:
    explicit LateCompositor(std::chrono::steady_clock::time_point answer_at)
        : m_path(std::filesystem::temp_directory_path() / ("late-wl-" + std::to_string(::getpid()))) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::filesystem::remove(m_path);
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_path.c_str());
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 8) != 0)
            return;
        m_server = std::jthread([this, answer_at](std::stop_token stop) { serve(stop, answer_at); });
    }
    ~LateCompositor() {
        m_server = {};
        if (m_fd >= 0) ::close(m_fd);
        std::filesystem::remove(m_path);
    }
    bool ok() const { return m_server.joinable(); }
    std::string path() const { return m_path.string(); }

private:
    // The client's get_registry and sync come as 12-byte messages (object, size and opcode, new id);
    // the sync's callback is answered with its done event.
    void serve(std::stop_token stop, std::chrono::steady_clock::time_point answer_at) {
        int client = -1;
        std::string got;
        while (!stop.stop_requested()) {
            pollfd p{client < 0 ? m_fd : client, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1) continue;
            if (client < 0) {
                client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                continue;
            }
            char buffer[256];
            const auto n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
            if (got.size() >= 24) break;
        }
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < answer_at)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (client >= 0 && got.size() >= 24 && !stop.stop_requested()) {
            for (std::size_t at = 0; at + 12 <= got.size(); at += 12) {
                std::uint32_t words[3];
                std::memcpy(words, got.data() + at, sizeof words);
                if (words[0] != 1 || (words[1] & 0xFFFF) != 0) continue;  // wl_display.sync
                const std::uint32_t done[3] = {words[2], (12u << 16) | 0u, 1u};
                (void)::send(client, done, sizeof done, MSG_NOSIGNAL);
            }
            // Kept open until the test is done: a hang-up would read as a broken compositor.
            while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (client >= 0) ::close(client);
    }

    std::filesystem::path m_path;
    int m_fd = -1;
    std::jthread m_server;
};

TEST(SessionStart, AnXServerThatNeverAnswersIsNoDisplayAndTheFailureIsSaidInTime) {
    SilentCompositor compositor;
    FakeXServer x11(false);
    ASSERT_TRUE(compositor.ok() && x11.ok());
    // No session bus: the portal is asked nowhere.
    const std::string no_bus = "unix:path=" + compositor.path() + "-no-bus";
    brimvale::testing::EnvScope scope(
        {{"WAYLAND_DISPLAY", compositor.path()}, {"DISPLAY", x11.display()}, {"DBUS_SESSION_BUS_ADDRESS", no_bus}});
    const auto start = std::chrono::steady_clock::now();
    const auto session = platform::probe_desktop_session(Deadline(1500ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(session.displays.x11);
    EXPECT_FALSE(session.displays.wayland);
    EXPECT_FALSE(platform::choose_island_backend(session.displays));
    const auto text = platform::no_display_text(session.displays);
    EXPECT_NE(text.find("the Wayland compositor took the connection but did not answer within"), std::string::npos) << text;
    // Within what was left of the bound when the question went out: a loaded machine may have
    // spent a few milliseconds of it before.
    const std::string x11_said = "the X server of DISPLAY did not answer within ";
    const auto at = text.find(x11_said);
    ASSERT_NE(at, std::string::npos) << text;
    const int within = std::atoi(text.c_str() + at + x11_said.size());
    EXPECT_GT(within, 1000) << text;
    EXPECT_LE(within, 1500) << text;
    // Asked for X11 by name, the log says why it is not followed.
    EXPECT_FALSE(platform::choose_island_backend(session.displays, std::string_view("x11")));

    // The program itself says it cannot start, at the bound: its own start (a sanitized build's
    // libraries loaded on a busy machine) aside, nothing waits longer.
    const auto dir = std::filesystem::temp_directory_path() / ("silent-start-" + std::to_string(::getpid()));
    auto env = brimvale::testing::private_folders(dir, ::getuid(), ::getgid());
    // A runtime folder of its own: another program running on this machine is no instance to hand
    // over to.
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    env.push_back("XDG_RUNTIME_DIR=" + (dir / "run").string());
    env.push_back("WAYLAND_DISPLAY=" + compositor.path());
    env.push_back("DISPLAY=" + x11.display());
    const auto launched = std::chrono::steady_clock::now();
    brimvale::testing::ChildProcess program(brimvale::testing::with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
    ASSERT_TRUE(program.started());
    brimvale::testing::Log log(program);
    EXPECT_TRUE(log.waits_for("cannot open the display", 10s)) << log.all();
    EXPECT_LT(std::chrono::steady_clock::now() - launched, 5s) << log.all();
    EXPECT_TRUE(log.has("the X server of DISPLAY did not answer")) << log.all();
    EXPECT_NE(program.wait(10s).value_or(0), 0);
    std::filesystem::remove_all(dir);
}

TEST(SessionStart, ACompositorThatAnswersLateIsWaitedForOnlyWhereX11Answered) {
    FakeXServer x11(true);
    ASSERT_TRUE(x11.ok());
    for (const bool with_x11 : {true, false}) {
        SCOPED_TRACE(with_x11 ? "X11 answers" : "no DISPLAY");
        Deadline bound(1000ms);
        LateCompositor compositor(bound.end() + 300ms);
        ASSERT_TRUE(compositor.ok());
        brimvale::testing::EnvScope scope({{"WAYLAND_DISPLAY", compositor.path()},
                                           {"DISPLAY", with_x11 ? std::optional(x11.display()) : std::nullopt},
                                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + compositor.path() + "-no-bus"}});
        const auto session = platform::probe_desktop_session(bound);
        // What the probe saw, should it see wrong: its bound, and when the compositor's answer ended.
        SCOPED_TRACE("bound " + std::to_string(session.displays.waited.count()) + " ms, compositor waited for " +
                     std::to_string(session.displays.wayland_answered_after.count()) + " ms");
        EXPECT_EQ(session.displays.x11, with_x11);
        EXPECT_EQ(session.displays.wayland, with_x11);
        EXPECT_EQ(session.displays.wayland_silent, !with_x11);
        if (with_x11) {
            // No layer shell here: the XWayland way, and the log says the compositor was late.
            const auto choice = platform::choose_island_backend(session.displays, std::nullopt);
            ASSERT_TRUE(choice);
            EXPECT_EQ(choice->backend, platform::IslandBackend::xwayland);
            EXPECT_NE(choice->log_line.find("(the Wayland compositor answered after "), std::string::npos)
                << choice->log_line;
        } else {
            EXPECT_LT(Deadline::Clock::now(), bound.end() + 300ms) << "waited on past the bound";
        }
    }
}

// Without a layer shell the island has only XWayland's display, which a compositor may start for its
// first client: one that answers past the bound is waited for.
TEST(SessionStart, AnXServerThatAnswersLateIsWaitedForWhereTheCompositorOffersNoLayerShell) {
    Deadline bound(1000ms);
    LateCompositor compositor(Deadline::Clock::now());
    FakeXServer x11(true, bound.end() + 300ms);
    ASSERT_TRUE(compositor.ok() && x11.ok());
    brimvale::testing::EnvScope scope({{"WAYLAND_DISPLAY", compositor.path()},
                                       {"DISPLAY", x11.display()},
                                       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + compositor.path() + "-no-bus"}});
    const auto session = platform::probe_desktop_session(bound);
    EXPECT_TRUE(session.displays.wayland);
    EXPECT_TRUE(session.displays.x11);
    EXPECT_FALSE(session.displays.x11_silent);
    const auto choice = platform::choose_island_backend(session.displays, std::nullopt);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->backend, platform::IslandBackend::xwayland);
}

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
