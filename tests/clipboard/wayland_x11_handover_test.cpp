// XWayland beside data control at its edges, against a headless sway started here: an X11 copy and
// a Wayland copy close together, XWayland killed and started again, a quit while a Wayland change
// waits on the X11 watch, and a password manager's copy that serves one paste.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "clipboard/capture.h"
#include "clipboard/commands.h"
#include "capture_log.h"
#include "history_rig.h"
#include "platform/linux/wayland_clipboard.h"
#include "support/program_run.h"
#include "support/wayland_session.h"
#include "wayland_rig.h"

using namespace brimvale;
using namespace brimvale::clipboard;
using namespace std::chrono_literals;
using brimvale::testing::ChildProcess;
using brimvale::testing::SwaySession;
using brimvale::testing::wait_for_line;
using brimvale::test::shell_quote;

namespace {

// sway with XWayland and an X11 window focused: the compositor hands each X11 copy to the Wayland
// selection.
class X11Handover : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sway.ok()) GTEST_SKIP() << sway.why();
        if (sway.x_display().empty() || ::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "no XWayland or xclip";
        scope.emplace(sway.enter());
        window = sway.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--title", "Focused"},
                            {"GDK_BACKEND=x11"});
        ASSERT_TRUE(wait_for_line(*window, "ready", 30s)) << "the X11 window never showed";
        system = platform::make_data_control_clipboard_with_x11({.read_timeout = 3s});
        ASSERT_TRUE(system);
        watched = std::make_shared<test::ReadWatch>(system);
        recorder = start_clipboard_capture(watched, log.sink(), rig.history);
        ASSERT_TRUE(recorder);
    }
    void TearDown() override {
        if (recorder) recorder->stop();
        recorder.reset();
        watched.reset();
        system.reset();
        owners.clear();
        window.reset();
    }

    void run(const std::string& command) {
        auto child = sway.spawn({"/bin/sh", "-c", command});
        child->close_stdin();
        ASSERT_EQ(child->wait(30s), 0) << command;
    }
    void xclip(const std::string& text) { run("printf %s " + shell_quote(text) + " | /usr/bin/xclip -selection clipboard"); }
    void wl_copy(const std::string& text) { run("printf %s " + shell_quote(text) + " | exec /usr/bin/wl-copy"); }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        const auto records = clipboard_list(*rig.history, "", std::nullopt);
        for (const auto& record : records.value()) out.push_back(record.text);
        return out;
    }
    // XWayland killed once it has run long enough for sway to start it again for the next client.
    void kill_xwayland() {
        const pid_t xwayland = test::xwayland_of(sway.runtime_dir()).pid;
        ASSERT_GT(xwayland, 0);
        const auto old_enough = std::chrono::steady_clock::now() + 30s;
        while (test::age_of(xwayland) < 6s && std::chrono::steady_clock::now() < old_enough)
            std::this_thread::sleep_for(100ms);
        ASSERT_EQ(::kill(xwayland, SIGKILL), 0);
    }

    SwaySession sway{{.xwayland = true}};
    std::optional<brimvale::testing::EnvScope> scope;
    test::HistoryRig rig;
    test::EventLog log;
    std::unique_ptr<ChildProcess> window;
    std::shared_ptr<platform::ClipboardSystem> system;
    std::shared_ptr<test::ReadWatch> watched;
    std::shared_ptr<ClipboardRecorder> recorder;
    std::vector<std::unique_ptr<ChildProcess>> owners;
};

// A Wayland copy soon after an X11 one is no hand-over of it: both are recorded, once each.
TEST_F(X11Handover, AWaylandCopySoonAfterAnX11CopyIsRecordedToo) {
    std::vector<std::string> copied;
    for (const auto gap : {100ms, 300ms, 600ms}) {
        const std::string n = std::to_string(gap.count());
        xclip("x11 " + n);
        // The gap is the scenario's own: a user copying twice.
        std::this_thread::sleep_for(gap);
        wl_copy("wayland " + n);
        copied.insert(copied.begin(), "x11 " + n);
        copied.insert(copied.begin(), "wayland " + n);
        ASSERT_TRUE(log.wait_for(copied.size(), 20s)) << n << " ms:" << watched->story();
    }
    // A copy after them marks the end: anything recorded twice came before it.
    wl_copy("marker");
    copied.insert(copied.begin(), "marker");
    ASSERT_TRUE(log.wait_for(copied.size(), 20s)) << watched->story();
    EXPECT_EQ(texts(), copied) << watched->story();
    EXPECT_EQ(log.size(), copied.size());
}

// An X11 copy made while XWayland starts again is recorded once the watch is back; a password
// manager's copy then is not, though sway hands it over without its hint before the watch is back.
TEST_F(X11Handover, CopiesWhileXWaylandComesBackAreJudgedOnceTheWatchIsBack) {
    xclip("before");
    ASSERT_TRUE(log.wait_for(1, 20s));
    kill_xwayland();
    std::this_thread::sleep_for(500ms);
    // The copy starts the new server; the compositor's user then lets root, this test, in.
    run("printf %s 'after the kill' | /usr/bin/xclip -selection clipboard && /usr/bin/xhost +si:localuser:root");
    ASSERT_TRUE(log.wait_for(2, 20s)) << watched->story();
    EXPECT_EQ(texts().front(), "after the kill");

    kill_xwayland();
    std::this_thread::sleep_for(400ms);
    owners.push_back(sway.spawn({BRIMVALE_X11_PEER_PATH, "secret", "hunter2", "focused"}, {"ASAN_OPTIONS=detect_leaks=0"}));
    ASSERT_EQ(owners.back()->read_line(30s), "owned");
    run("/usr/bin/xhost +si:localuser:root");
    wl_copy("marker");
    ASSERT_TRUE(log.wait_for(3, 20s)) << watched->story();
    EXPECT_EQ(texts(), (std::vector<std::string>{"marker", "after the kill", "before"})) << watched->story();
    EXPECT_EQ(log.size(), 3u);
}

// The quit never waits on, nor reads, what the X11 watch leaves behind: each clipboard goes while
// the Wayland change just made may still wait on the watch's catch-up.
TEST_F(X11Handover, QuitWhileAWaylandChangeWaitsOnTheX11WatchIsSafe) {
    recorder->stop();
    recorder.reset();
    for (int i = 0; i < 20; ++i) {
        auto quitting = platform::make_data_control_clipboard_with_x11({.read_timeout = 500ms});
        ASSERT_TRUE(quitting);
        wl_copy("copy " + std::to_string(i));
        quitting.reset();
    }
}

// A password manager's copy that serves its text once keeps that paste for the user: the program
// reads its hint, never its text.
TEST(WaylandSecretCopies, APasteOnceSecretKeepsItsPasteForTheUser) {
    SwaySession sway{{.xwayland = false}};
    if (!sway.ok()) GTEST_SKIP() << sway.why();
    auto scope = sway.enter();
    auto system = platform::make_data_control_clipboard({.read_timeout = 500ms});
    ASSERT_TRUE(system);
    auto watched = std::make_shared<test::ReadWatch>(system);
    test::HistoryRig rig;
    test::EventLog log;
    auto recorder = start_clipboard_capture(watched, log.sink(), rig.history);
    ASSERT_TRUE(recorder);
    auto owner = sway.spawn({BRIMVALE_WAYLAND_PEER_PATH, "secret-once", "one paste only"}, {"ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(owner->read_line(30s), "owned");
    ASSERT_TRUE(watched->wait_secrets(1, 20s)) << watched->story();
    auto paste = sway.spawn({"/bin/sh", "-c", "/usr/bin/wl-paste --no-newline; echo"});
    paste->close_stdin();
    EXPECT_EQ(paste->read_line(20s), "one paste only");
    paste->wait(10s);
    recorder->stop();
    EXPECT_EQ(log.size(), 0u);
    EXPECT_TRUE(clipboard_list(*rig.history, "", std::nullopt).value().empty());
}

}  // namespace
