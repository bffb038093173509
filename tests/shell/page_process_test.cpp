// The page's web process ending under the desktop host: the page is loaded again and the island
// works as before; and when the loads come, as the process keeps ending.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "desktop_island.h"
#include "shell/gtk/page_process_watch.h"
#include "support/program_run.h"

namespace {

using brimvale::shell::gtk::ReloadBackoff;
using brimvale::testing::web_process_of;
using namespace std::chrono_literals;

TEST(ReloadBackoff, WaitsLongerOnlyWhileThePageKeepsEndingSoonAfterItsLoad) {
    ReloadBackoff backoff;
    const auto t0 = ReloadBackoff::Clock::time_point{} + 1h;
    EXPECT_EQ(backoff.ended(t0), 0ms) << "the first end loads at once";
    backoff.loaded(t0);
    std::chrono::milliseconds expected = ReloadBackoff::kFirst;
    auto now = t0;
    for (int i = 0; i < 10; ++i) {
        now += 5s;
        EXPECT_EQ(backoff.ended(now), expected) << "end " << i;
        backoff.loaded(now + expected);
        now += expected;
        expected = std::min(ReloadBackoff::kLongest, expected * 2);
    }
    EXPECT_EQ(backoff.ended(now + 1s), ReloadBackoff::kLongest);
    // A page that stayed up long enough starts again from nothing.
    backoff.loaded(now + 2s);
    EXPECT_EQ(backoff.ended(now + 2s + ReloadBackoff::kSteady), 0ms);
    backoff.loaded(now + 3s + ReloadBackoff::kSteady);
    EXPECT_EQ(backoff.ended(now + 4s + ReloadBackoff::kSteady), ReloadBackoff::kFirst);
}

// A process that ends again while its page is still loading never finishes a load: each end
// still waits longer than the one before.
TEST(ReloadBackoff, EndsBeforeAnyLoadFinishesWaitLongerToo) {
    ReloadBackoff backoff;
    auto now = ReloadBackoff::Clock::time_point{} + 1h;
    EXPECT_EQ(backoff.ended(now), 0ms);
    std::chrono::milliseconds expected = ReloadBackoff::kFirst;
    for (int i = 0; i < 8; ++i) {
        now += 200ms;
        const auto wait = backoff.ended(now);
        EXPECT_EQ(wait, expected) << "end " << i;
        now += wait;
        expected = std::min(ReloadBackoff::kLongest, expected * 2);
    }
}

class PageProcess : public brimvale::testing::DesktopIsland {};

TEST_F(PageProcess, APageWhoseProcessIsKilledIsLoadedAgainAndOpensThePanel) {
    start_program();
    // Twice: the second end comes soon after the first load, so its load waits a little.
    for (int round = 0; round < 2; ++round) {
        std::optional<pid_t> web;
        ASSERT_TRUE(brimvale::testing::eventually([&] { return (web = web_process_of(program->pid())).has_value(); }))
            << "round " << round << ": no web process";
        ASSERT_EQ(::kill(*web, SIGKILL), 0);
        ASSERT_TRUE(brimvale::testing::eventually([&] {
            const auto now = web_process_of(program->pid());
            return now && *now != *web;
        }, 30s)) << "round " << round << ": the page was never loaded again";
        ASSERT_NO_FATAL_FAILURE(open_panel()) << "round " << round;
        // Escape closes it again, for the next round to open.
        const KeyCode escape = XKeysymToKeycode(x, XK_Escape);
        ASSERT_TRUE(brimvale::testing::eventually([&] {
            if (covered(100, 300)) {
                XTestFakeKeyEvent(x, escape, True, CurrentTime);
                XTestFakeKeyEvent(x, escape, False, CurrentTime);
                XSync(x, False);
                std::this_thread::sleep_for(500ms);
            }
            return !covered(100, 300);
        }, 20s)) << "round " << round << ": the panel never closed";
    }
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(30s), 0);
}

}  // namespace
