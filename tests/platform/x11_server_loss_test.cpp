// The X11 facilities when their server goes away under them (XWayland ends, the X server restarts):
// the process goes on, each answers unavailable, and once a server answers on the display again
// each works on a connection of its own again.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_cursor_source.h"
#include "platform/linux/x11_keys.h"
#include "platform/synthetic_input.h"
#include "support/process.h"
#include "support/silent_x_display.h"
#include "voice/keyboard_typer.h"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include "support/x_events.h"

namespace {

using namespace std::chrono_literals;
using brimvale::testing::ChildProcess;

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

// An Xvfb that can be killed and started again on the same display number, made $DISPLAY.
class RestartableServer {
public:
    RestartableServer() {
        std::random_device random;
        std::uniform_int_distribution<int> numbers(1000, 30000);
        for (int attempt = 0; attempt < 8 && m_name.empty(); ++attempt) {
            const std::string wanted = ":" + std::to_string(numbers(random));
            if (start(wanted)) m_name = wanted;
        }
        if (!m_name.empty()) ::setenv("DISPLAY", m_name.c_str(), 1);
    }
    ~RestartableServer() { kill(); }

    bool ok() const { return !m_name.empty(); }

    // Gone at once, as a crashed server is: no client is told before its connection breaks.
    void kill() {
        if (!m_server) return;
        m_server->signal(SIGKILL);
        (void)m_server->wait(5s);
        m_server.reset();
    }

    bool restart() { return start(m_name); }

private:
    bool start(const std::string& name) {
        m_server = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/Xvfb", name, "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "800x600x24"});
        auto number = m_server->started() ? m_server->read_line(30s) : std::nullopt;
        if (number && ":" + *number == name) return true;
        kill();
        return false;
    }

    std::string m_name;
    std::unique_ptr<ChildProcess> m_server;
};

// A window of the test's own that holds the focus and reads what is typed into it. Closed before
// the server is killed: the test's own connections have Xlib's handler, which ends the process.
class TypedInto {
public:
    TypedInto() : m_display(XOpenDisplay(nullptr)) {
        if (!m_display) return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 200, 50, 0, 0, 0);
        XSelectInput(m_display, m_window, KeyPressMask);
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }
    ~TypedInto() {
        if (m_display) XCloseDisplay(m_display);
    }
    bool ok() const { return m_display != nullptr; }

    std::string read_for(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            auto next = brimvale::testing::next_x_event(m_display);
            if (!next) continue;
            XEvent& event = *next;
            if (event.type != KeyPress) continue;
            char bytes[8] = {};
            KeySym sym = NoSymbol;
            const int n = XLookupString(&event.xkey, bytes, sizeof bytes - 1, &sym, nullptr);
            m_text.append(bytes, static_cast<std::size_t>(std::max(0, n)));
        }
        return m_text;
    }

    // Presses and releases a key through XTest, as a keyboard would.
    void press(KeySym sym, bool down) {
        const KeyCode code = XKeysymToKeycode(m_display, sym);
        XTestFakeKeyEvent(m_display, code, down ? True : False, CurrentTime);
        XSync(m_display, False);
    }

private:
    Display* m_display;
    Window m_window = 0;
    std::string m_text;
};

struct NoKeysDown final : brimvale::platform::KeyStateReader {
    bool is_key_down(std::uint32_t) const override { return false; }
};

TEST(X11ServerLoss, TypingAnswersBlockedWhileTheServerIsGoneAndTypesAgainOnceItIsBack) {
    RestartableServer server;
    if (!server.ok()) GTEST_SKIP() << "no Xvfb";
    auto input = brimvale::platform::make_x11_synthetic_input();
    brimvale::voice::KeyboardTyper typer(input, std::make_shared<NoKeysDown>());
    {
        TypedInto window;
        ASSERT_TRUE(window.ok());
        ASSERT_FALSE(typer.type_text_unicode("before"));
        EXPECT_EQ(window.read_for(1s), "before");
    }

    server.kill();
    // Blocked, on the broken connection and on the attempt to open a new one alike.
    EXPECT_TRUE(typer.type_text_unicode("into nothing"));
    EXPECT_EQ(typer.foreground_window(), 0);
    EXPECT_TRUE(typer.type_text_unicode("still nothing"));

    ASSERT_TRUE(server.restart());
    TypedInto window;
    ASSERT_TRUE(window.ok());
    // A new connection is tried at most once a second.
    ASSERT_TRUE(eventually([&] { return !typer.type_text_unicode("after"); })) << "never typed on the new server";
    EXPECT_EQ(window.read_for(1s), "after");
}

TEST(X11ServerLoss, TheKeyReaderReleasesWhatWasHeldAndHearsKeysOnTheNewServer) {
    RestartableServer server;
    if (!server.ok()) GTEST_SKIP() << "no Xvfb";
    auto keys = brimvale::platform::make_x11_keys();
    constexpr std::uint32_t kShift = 0xA0;  // VK_LSHIFT
    {
        TypedInto desk;
        ASSERT_TRUE(desk.ok());
        ASSERT_FALSE(keys.state->is_key_down(kShift));  // starts the reader
        desk.press(XK_Shift_L, true);
        ASSERT_TRUE(eventually([&] { return keys.state->is_key_down(kShift); })) << "the reader never heard Shift";
    }
    server.kill();
    // Held when the server went: nothing holds it now.
    EXPECT_TRUE(eventually([&] { return !keys.state->is_key_down(kShift); }));

    ASSERT_TRUE(server.restart());
    TypedInto desk;
    ASSERT_TRUE(desk.ok());
    ASSERT_TRUE(eventually([&] {
        desk.press(XK_Shift_L, true);
        const bool heard = keys.state->is_key_down(kShift);
        desk.press(XK_Shift_L, false);
        return heard;
    })) << "the reader never heard a key on the new server";
}

TEST(X11ServerLoss, ThePointerReadsAsNowhereOnceTheServerIsGone) {
    RestartableServer server;
    if (!server.ok()) GTEST_SKIP() << "no Xvfb";
    auto cursor = brimvale::platform::make_x11_cursor_source();
    ASSERT_TRUE(cursor->cursor_position());
    auto woken = std::make_shared<brimvale::WakeSignal>();
    ASSERT_TRUE(cursor->watch_input(woken));
    server.kill();
    cursor->forget_kept();
    EXPECT_FALSE(cursor->cursor_position());
    EXPECT_FALSE(cursor->mouse_buttons().left);
}

// A socket that takes connections and is never answered (KWin's X11 socket once XWayland has stopped
// for good) keeps every try it took queued, and once the queue is full a connection waits for a
// place: asked again and again, as the facilities ask while they wait for a server, the display is
// still no server at once, and an open still fails within its bound.
TEST(X11ServerLoss, ADisplayNeverAnsweredIsNoServerWithinTheBoundAfterAnyNumberOfTries) {
    std::optional<brimvale::testing::SilentXDisplay> silent(std::in_place);
    ASSERT_TRUE(silent->ok());
    const std::string name = silent->name();
    std::promise<std::pair<int, std::chrono::milliseconds>> asked;
    auto answers = asked.get_future();
    std::thread asking([&] {
        int answered = 0;
        // Past the queue's room (the display listens for 64).
        for (int i = 0; i < 200; ++i) answered += brimvale::platform::X11ServerQuestion(name.c_str()).answered(0);
        const auto started = std::chrono::steady_clock::now();
        answered += brimvale::platform::X11Connection::open() != nullptr;
        asked.set_value({answered, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)});
    });
    const bool done = answers.wait_for(10s) == std::future_status::ready;
    // A connection still waiting fails once the socket is gone.
    if (!done) silent.reset();
    asking.join();
    ASSERT_TRUE(done) << "a try waited for a place in the queue";
    const auto [answered, open_took] = answers.get();
    EXPECT_EQ(answered, 0);
    EXPECT_LT(open_took, 3s) << "the open took " << open_took.count() << " ms";
}

}  // namespace
