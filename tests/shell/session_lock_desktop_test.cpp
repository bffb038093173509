// The real `brimvale` on an X server of its own while logind (mocked on a private system bus) says
// the session is locked: the open panel closes and the island's X window is unmapped; unlocked, the
// window is mapped again where it was, and the focus stays where it is.
#include <glib.h>
#include <signal.h>

#include <optional>
#include <string>
#include <thread>

#include "shell/desktop_island.h"
#include "support/private_system_bus.h"
#include "support/program_run.h"

namespace {

using namespace std::chrono_literals;
using brimvale::testing::eventually;

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kSession = "/org/freedesktop/login1/session/c7";

class SessionLockDesktop : public brimvale::testing::DesktopIsland {
protected:
    void set_locked_hint(bool locked) {
        ASSERT_TRUE(bus.call(kLogin, kSession, "org.freedesktop.login1.Session", "SetLockedHint",
                             g_variant_new("(b)", locked)));
    }
    bool mapped() {
        XWindowAttributes a;
        return XGetWindowAttributes(x, island, &a) && a.map_state == IsViewable;
    }
    Window focus() {
        Window w = 0;
        int revert = 0;
        XGetInputFocus(x, &w, &revert);
        return w;
    }

    brimvale::testing::PrivateSystemBus bus;
};

TEST_F(SessionLockDesktop, TheIslandIsUnmappedWhileLocked) {
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.start_logind_with_session("c7"));
    start_program({"XDG_SESSION_ID=c7", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string()});
    open_panel();

    set_locked_hint(true);
    EXPECT_TRUE(eventually([&] { return !mapped(); }, 30s)) << "the island stayed on the screen";
    // Framed by a window manager, what it showed goes once the frame is unmapped too.
    EXPECT_TRUE(eventually([&] { return !covered(100, 300); }, 30s)) << "the panel stayed on the screen";

    // Another app's window has the keyboard by the time the session is unlocked; the island must
    // not take it.
    const Window other = XCreateSimpleWindow(x, root, 200, 400, 300, 200, 0, 0, 0xFFFFFF);
    XMapWindow(x, other);
    XSync(x, False);
    ASSERT_TRUE(eventually([&] {
        XSetInputFocus(x, other, RevertToPointerRoot, CurrentTime);
        XSync(x, False);
        return focus() == other;
    }, 30s)) << "the other window never took the focus";
    set_locked_hint(false);
    ASSERT_TRUE(eventually([&] { return mapped(); }, 30s)) << "the island never came back";
    int now_left = 0, now_top = 0;
    Window child;
    XTranslateCoordinates(x, island, root, 0, 0, &now_left, &now_top, &child);
    EXPECT_EQ(now_left, left);
    EXPECT_EQ(now_top, top);
    // The panel closed with the lock: the pill alone is back.
    EXPECT_TRUE(eventually([&] { return covered(kPillX, 4); }, 30s)) << "the pill was not drawn again";
    EXPECT_FALSE(covered(100, 300));
    EXPECT_EQ(focus(), other);
}

// The page hears of the lock only once its process has the time, perhaps only after the unlock:
// until it has drawn the closed pill, the window shown again shows none of the panel it hid.
TEST_F(SessionLockDesktop, AnUnlockBeforeThePageHasHeardOfTheLockShowsNothingOfThePanel) {
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.start_logind_with_session("c7"));
    start_program({"XDG_SESSION_ID=c7", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string()});
    open_panel();
    std::optional<pid_t> web;
    ASSERT_TRUE(eventually([&] { return (web = brimvale::testing::web_process_of(program->pid())).has_value(); }))
        << "no web process";
    // Stalled as a busy machine stalls it; let go whatever the checks say.
    struct Stalled {
        pid_t pid;
        ~Stalled() { ::kill(pid, SIGCONT); }
    } stalled{*web};
    ASSERT_EQ(::kill(*web, SIGSTOP), 0);
    ASSERT_TRUE(eventually([&] { return brimvale::testing::state_of(*web) == 'T'; })) << "the web process never stopped";

    set_locked_hint(true);
    ASSERT_TRUE(eventually([&] { return !mapped(); }, 30s)) << "the island stayed on the screen";
    set_locked_hint(false);
    ASSERT_TRUE(eventually([&] { return mapped(); }, 30s)) << "the island never came back";
    // The page is still stalled: nothing is due to change, and the panel is watched for as long
    // as a window takes to be drawn.
    const auto watch_until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < watch_until) {
        ASSERT_FALSE(covered(100, 300)) << "the panel showed again at the unlock";
        std::this_thread::sleep_for(100ms);
    }
    // Let go, the page hears of the lock and the unlock, and the pill alone comes back.
    ::kill(*web, SIGCONT);
    EXPECT_TRUE(eventually([&] { return covered(kPillX, 4) && !covered(100, 300); }, 30s))
        << "the pill alone was not drawn again";
}

}  // namespace
