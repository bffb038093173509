// The watch of toplevels becoming active, against a headless sway that a busy machine stalls.
#include <gtest/gtest.h>

#include <csignal>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/linux/wayland_activation_watch.h"
#include "support/wayland_session.h"

namespace {

using namespace std::chrono_literals;
using brimvale::testing::SwaySession;
using brimvale::testing::wait_for_line;

// The reports the watch made, awaited as they come.
class Reports {
public:
    void add() {
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    int count() {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    bool wait_past(int seen, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_count > seen; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// Two windows on sway, Alpha and Beta, each awaited until it shows.
void open_alpha_and_beta(const SwaySession& sway, std::vector<std::unique_ptr<brimvale::testing::ChildProcess>>& windows) {
    for (const char* title : {"Alpha", "Beta"}) {
        windows.push_back(sway.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--title",
                                      title},
                                     {"GDK_BACKEND=wayland"}));
        ASSERT_TRUE(wait_for_line(*windows.back(), "ready", 30s)) << title;
    }
}

TEST(WaylandActivationWatch, ASwayStalledLongAnsweredLateStillHasEveryActivationReported) {
    SwaySession sway({.xwayland = false, .width = 1280, .height = 720});
    if (!sway.ok()) GTEST_SKIP() << sway.why();
    auto scope = sway.enter();
    std::vector<std::unique_ptr<brimvale::testing::ChildProcess>> windows;
    ASSERT_NO_FATAL_FAILURE(open_alpha_and_beta(sway, windows));

    sway.signal(SIGSTOP);
    // A watch given up on while the compositor has not answered ends with its owner.
    Reports ignored;
    brimvale::platform::watch_activations([&] { ignored.add(); }).reset();
    Reports reports;
    auto watch = brimvale::platform::watch_activations([&] { reports.add(); });
    // Stalled for longer than a limit on the answer would have waited.
    std::this_thread::sleep_for(3s);
    sway.signal(SIGCONT);

    // The watch counts activations once it has read the list, which it does as sway gets to it:
    // the focus goes back and forth until the first is reported.
    bool on_alpha = false;
    for (int i = 0; i < 30 && reports.count() == 0; ++i) {
        on_alpha = !on_alpha;
        ASSERT_TRUE(sway.swaymsg({on_alpha ? "[title=\"Alpha\"]" : "[title=\"Beta\"]", "focus"}));
        reports.wait_past(0, 1s);
    }
    ASSERT_GT(reports.count(), 0) << "the watch gave up on the stalled compositor";
    // From then on each activation is reported.
    for (int i = 0; i < 2; ++i) {
        const int seen = reports.count();
        on_alpha = !on_alpha;
        ASSERT_TRUE(sway.swaymsg({on_alpha ? "[title=\"Alpha\"]" : "[title=\"Beta\"]", "focus"}));
        EXPECT_TRUE(reports.wait_past(seen, 30s)) << "activation " << i << " was not reported";
    }
    watch.reset();
    EXPECT_EQ(ignored.count(), 0);
}

// An ask made after an activation is answered only once that activation has been reported; with
// no compositor to follow it is answered at once.
TEST(WaylandActivationWatch, AnAskIsAnsweredAfterTheActivationsBeforeIt) {
    {
        Reports none;
        auto watch = brimvale::platform::watch_activations([&] { none.add(); });
        bool answered = false;
        watch->after_reported([&] { answered = true; });
        EXPECT_TRUE(answered) << "a watch that follows nothing kept the ask";
    }
    SwaySession sway({.xwayland = false, .width = 1280, .height = 720});
    if (!sway.ok()) GTEST_SKIP() << sway.why();
    auto scope = sway.enter();
    std::vector<std::unique_ptr<brimvale::testing::ChildProcess>> windows;
    ASSERT_NO_FATAL_FAILURE(open_alpha_and_beta(sway, windows));
    Reports reports;
    auto watch = brimvale::platform::watch_activations([&] { reports.add(); });
    // Once the first activation is reported the watch follows the list.
    bool on_alpha = false;
    for (int i = 0; i < 30 && reports.count() == 0; ++i) {
        on_alpha = !on_alpha;
        ASSERT_TRUE(sway.swaymsg({on_alpha ? "[title=\"Alpha\"]" : "[title=\"Beta\"]", "focus"}));
        reports.wait_past(0, 1s);
    }
    ASSERT_GT(reports.count(), 0);
    for (int i = 0; i < 3; ++i) {
        const int seen = reports.count();
        on_alpha = !on_alpha;
        // swaymsg returns once sway has made the window active and sent the watch its state.
        ASSERT_TRUE(sway.swaymsg({on_alpha ? "[title=\"Alpha\"]" : "[title=\"Beta\"]", "focus"}));
        Reports answers;
        int when_answered = -1;
        watch->after_reported([&] {
            when_answered = reports.count();
            answers.add();
        });
        ASSERT_TRUE(answers.wait_past(0, 30s)) << "the ask was never answered, " << i;
        EXPECT_GT(when_answered, seen) << "answered before the activation made before it, " << i;
    }
}

}  // namespace
