// XWayland beside data control at its edges, against a headless sway started here: an X11 copy and
// a Wayland copy close together, XWayland killed and started again, a quit while a Wayland change
// waits on the X11 watch, and a password manager's copy that serves one paste; and weston's bridge,
// which passes on no hint.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "clipboard/capture.h"
#include "clipboard/commands.h"
#include "capture_log.h"
#include "history_rig.h"
#include "platform/linux/session_choice.h"
#include "platform/linux/wayland_clipboard.h"
#include "platform/linux/wayland_connection.h"
#include "support/private_display.h"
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

// XWayland killed, an X11 copy 0.5 s later (it starts the new server) and a Wayland copy 0.2 s
// after that: both recorded, five times over.
TEST_F(X11Handover, AnX11AndAWaylandCopyAfterXWaylandsEndAreBothRecorded) {
    std::vector<std::string> copied;
    for (int round = 0; round < 5; ++round) {
        kill_xwayland();
        std::this_thread::sleep_for(500ms);
        const std::string n = std::to_string(round);
        run("printf %s 'x11 " + n + "' | /usr/bin/xclip -selection clipboard && /usr/bin/xhost +si:localuser:root");
        std::this_thread::sleep_for(200ms);
        wl_copy("wayland " + n);
        copied.push_back("x11 " + n);
        copied.push_back("wayland " + n);
        ASSERT_TRUE(test::wait_newest_record(*rig.history, log, copied.back(), 20s)) << watched->story();
        auto recorded = texts();
        std::ranges::reverse(recorded);
        ASSERT_EQ(recorded, copied) << watched->story();
    }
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

namespace {

// Weston 10 with XWayland nested in an Xvfb of the test's own (a seat), as the island's weston
// tests run it: no data control, so the XWayland clipboard stands in.
class NestedWeston {
public:
    NestedWeston() {
        if (::access("/usr/bin/weston", X_OK) != 0 || ::access("/usr/bin/Xwayland", X_OK) != 0 || !m_outer.ok()) return;
        std::string pattern = (std::filesystem::temp_directory_path() / "brimvale-weston-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        m_root = pattern;
        std::filesystem::create_directories(m_root + "/run");
        std::filesystem::permissions(m_root + "/run", std::filesystem::perms::owner_all);
        std::ofstream(m_root + "/weston.ini") << "[shell]\npanel-position=none\n";
        const std::string command = "exec /usr/bin/env -u WAYLAND_DISPLAY DISPLAY='" + m_outer.name() + "' XDG_RUNTIME_DIR='" +
                                    m_root + "/run' /usr/bin/weston --backend=x11-backend.so --config='" + m_root +
                                    "/weston.ini' --xwayland --socket=wayland-w --width=1280 --height=720 >'" + m_root +
                                    "/weston.log' 2>&1";
        m_server = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/setsid", "/bin/sh", "-c", command});
        const std::string marker = "xserver listening on display ";
        brimvale::testing::eventually([&] {
            std::ifstream in(m_root + "/weston.log");
            const std::string text{std::istreambuf_iterator<char>(in), {}};
            const auto at = text.find(marker);
            if (at == std::string::npos) return false;
            const auto start = at + marker.size();
            m_x = text.substr(start, text.find_first_of(" \n", start) - start);
            return true;
        }, 20s);
    }
    ~NestedWeston() {
        if (m_server && m_server->started()) {
            ::kill(-m_server->pid(), SIGTERM);
            if (!m_server->wait(3s)) ::kill(-m_server->pid(), SIGKILL);
        }
        std::error_code ignored;
        if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
    }
    bool ok() const { return !m_x.empty(); }
    brimvale::testing::EnvScope enter() const {
        return brimvale::testing::EnvScope(
            {{"WAYLAND_DISPLAY", m_root + "/run/wayland-w"}, {"XDG_RUNTIME_DIR", m_root + "/run"}, {"DISPLAY", m_x}});
    }
    // What the command printed first, run in the session; empty when it failed.
    std::string run(const std::string& command, const std::vector<std::string>& env = {}) const {
        ChildProcess child(session_argv({"/bin/sh", "-c", command + "; echo"}, env));
        child.close_stdin();
        auto line = child.read_line(20s);
        (void)child.wait(20s);
        return line.value_or("");
    }
    std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) const {
        return std::make_unique<ChildProcess>(session_argv(argv, env));
    }

private:
    std::vector<std::string> session_argv(const std::vector<std::string>& argv, const std::vector<std::string>& env) const {
        std::vector<std::string> full{"/usr/bin/env", "WAYLAND_DISPLAY=" + m_root + "/run/wayland-w",
                                      "XDG_RUNTIME_DIR=" + m_root + "/run", "DISPLAY=" + m_x};
        full.insert(full.end(), env.begin(), env.end());
        full.insert(full.end(), argv.begin(), argv.end());
        return full;
    }

    brimvale::testing::PrivateDisplay m_outer{1280, 720};
    std::string m_root, m_x;
    std::unique_ptr<ChildProcess> m_server;
};

// Weston's bridge offers a Wayland app's copy to X11 apps as bare text, whatever hint it had: not
// recorded, however it is read; an X11 app's copy is.
TEST(WestonClipboard, AWaylandAppsCopyIsNotRecordedAndAnX11AppsIs) {
    NestedWeston weston;
    if (!weston.ok()) GTEST_SKIP() << "no nested weston with XWayland";
    if (::access("/usr/bin/xclip", X_OK) != 0 || ::access("/usr/bin/wl-paste", X_OK) != 0) GTEST_SKIP() << "no xclip";
    auto scope = weston.enter();
    // Weston starts XWayland for its first X11 client: it is up before the clipboard connects.
    weston.run("/usr/bin/xclip -selection clipboard -o 2>/dev/null");
    auto system = platform::make_session_clipboard(platform::wayland::probe_session());
    ASSERT_TRUE(system) << "no XWayland clipboard";
    auto watched = std::make_shared<test::ReadWatch>(system);
    test::HistoryRig rig;
    test::EventLog log;
    auto recorder = start_clipboard_capture(watched, log.sink(), rig.history);
    ASSERT_TRUE(recorder);

    auto owner = weston.spawn({BRIMVALE_GTK_PEER_PATH, "from Wayland"}, {"GDK_BACKEND=wayland", "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(owner->read_line(30s), "owned");
    // An X11 app's paste makes weston offer the copy to XWayland.
    std::string pasted;
    ASSERT_TRUE(brimvale::testing::eventually([&] {
        pasted = weston.run("/usr/bin/xclip -selection clipboard -o 2>/dev/null");
        return pasted == "from Wayland";
    }, 20s)) << pasted;
    // Seen as a secret, or (when weston's bridge did not answer yet) with nothing to read.
    ASSERT_TRUE(watched->wait_handled(1, 20s)) << watched->story();
    EXPECT_EQ(weston.run("/usr/bin/wl-paste --no-newline 2>/dev/null"), "from Wayland");
    weston.run("printf %s marker | /usr/bin/xclip -selection clipboard");
    ASSERT_TRUE(log.wait_for(1, 20s)) << watched->story();
    recorder->stop();
    const auto records = clipboard_list(*rig.history, "", std::nullopt);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u) << watched->story();
    EXPECT_EQ(records->front().text, "marker");
    EXPECT_EQ(log.size(), 1u);
}

}  // namespace

namespace {

// What KWin's log says when XWayland has ended too often to be started again.
constexpr std::string_view kKWinGivesUp = "Stopping Xwayland server because it has crashed";

// KWin with the XWayland it starts at once, root let in, and the capture over both.
class X11HandoverUnderKWin : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kwin.ok()) GTEST_SKIP() << kwin.why();
        if (::access("/usr/bin/xclip", X_OK) != 0 || ::access("/usr/bin/xhost", X_OK) != 0) GTEST_SKIP() << "no xclip";
        ASSERT_TRUE(server_up(-1)) << "KWin started no XWayland";
        // The compositor's user lets root, this test, in.
        run("/usr/bin/xhost +si:localuser:root");
        scope.emplace(std::vector<std::pair<std::string, std::optional<std::string>>>{
            {"WAYLAND_DISPLAY", kwin.wayland_display()}, {"XDG_RUNTIME_DIR", kwin.runtime_dir()}, {"DISPLAY", x.display}});
    }
    void TearDown() override {
        if (recorder) recorder->stop();
        recorder.reset();
        watched.reset();
        system.reset();
        children.clear();
    }

    // XWayland up, and a new one when `old` is the one it replaces.
    bool server_up(pid_t old) {
        return brimvale::testing::eventually([&] {
            x = test::xwayland_of(kwin.runtime_dir());
            return x.pid > 0 && x.pid != old && !x.display.empty();
        }, 20s);
    }
    void run(const std::string& command) {
        auto child = kwin.spawn({"/bin/sh", "-c", command}, {"DISPLAY=" + x.display});
        child->close_stdin();
        ASSERT_EQ(child->wait(30s), 0) << command;
    }
    void focus_a_wayland_window() {
        children.push_back(kwin.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--title", "Focused"},
                                      {"GDK_BACKEND=wayland"}));
        ASSERT_TRUE(wait_for_line(*children.back(), "focus in", 30s)) << "the Wayland window never had the focus";
    }
    // KWin starts a new XWayland after `old` ended, or says it gives up on it.
    bool restarted(pid_t old) {
        bool up = false;
        std::string text;
        EXPECT_TRUE(brimvale::testing::eventually([&] {
            std::ifstream in(kwin.log_path());
            text.assign(std::istreambuf_iterator<char>(in), {});
            if (text.find(kKWinGivesUp) != std::string::npos) return true;
            x = test::xwayland_of(kwin.runtime_dir());
            return up = x.pid > 0 && x.pid != old && !x.display.empty();
        }, 20s)) << "KWin neither started XWayland again nor gave up:\n" << text;
        return up;
    }
    void start_capture() {
        system = platform::make_data_control_clipboard_with_x11({.read_timeout = 3s});
        ASSERT_TRUE(system);
        watched = std::make_shared<test::ReadWatch>(system);
        recorder = start_clipboard_capture(watched, log.sink(), rig.history);
        ASSERT_TRUE(recorder);
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        const auto records = clipboard_list(*rig.history, "", std::nullopt);
        for (const auto& record : records.value()) out.push_back(record.text);
        return out;
    }

    brimvale::testing::KWinSession kwin{1280, 720};
    test::XWayland x;
    std::optional<brimvale::testing::EnvScope> scope;
    test::HistoryRig rig;
    test::EventLog log;
    std::shared_ptr<platform::ClipboardSystem> system;
    std::shared_ptr<test::ReadWatch> watched;
    std::shared_ptr<ClipboardRecorder> recorder;
    std::vector<std::unique_ptr<ChildProcess>> children;
};

// KWin hands an X11 copy to the Wayland selection while an X11 window has the focus, as sway does:
// a Wayland copy soon after is recorded as its own there too.
TEST_F(X11HandoverUnderKWin, AWaylandCopySoonAfterAnX11CopyIsRecordedToo) {
    children.push_back(kwin.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--title", "Focused"},
                                  {"GDK_BACKEND=x11", "DISPLAY=" + x.display}));
    ASSERT_TRUE(wait_for_line(*children.back(), "focus in", 30s)) << "the X11 window never had the focus";
    start_capture();
    std::vector<std::string> copied;
    for (const auto gap : {100ms, 300ms, 600ms}) {
        const std::string n = std::to_string(gap.count());
        run("printf %s 'x11 " + n + "' | /usr/bin/xclip -selection clipboard");
        // The gap is the scenario's own: a user copying twice.
        std::this_thread::sleep_for(gap);
        run("printf %s 'wayland " + n + "' | exec /usr/bin/wl-copy");
        copied.insert(copied.begin(), "x11 " + n);
        copied.insert(copied.begin(), "wayland " + n);
        ASSERT_TRUE(log.wait_for(copied.size(), 20s)) << n << " ms:" << watched->story();
    }
    run("printf %s marker | exec /usr/bin/wl-copy");
    copied.insert(copied.begin(), "marker");
    ASSERT_TRUE(log.wait_for(copied.size(), 20s)) << watched->story();
    EXPECT_EQ(texts(), copied) << watched->story();
    EXPECT_EQ(log.size(), copied.size());
}

// KWin starts XWayland again at once when it is killed: an X11 copy made then is recorded once the
// watch is back, and a password manager's copy, handed over without its hint, adds no row.
TEST_F(X11HandoverUnderKWin, CopiesWhileXWaylandComesBackAreJudgedOnceTheWatchIsBack) {
    start_capture();
    run("printf %s before | /usr/bin/xclip -selection clipboard");
    ASSERT_TRUE(log.wait_for(1, 20s)) << watched->story();

    pid_t old = x.pid;
    ASSERT_EQ(::kill(old, SIGKILL), 0);
    ASSERT_TRUE(server_up(old)) << "KWin did not start XWayland again";
    std::this_thread::sleep_for(500ms);
    run("printf %s 'after the kill' | /usr/bin/xclip -selection clipboard && /usr/bin/xhost +si:localuser:root");
    ASSERT_TRUE(log.wait_for(2, 20s)) << watched->story();

    old = x.pid;
    ASSERT_EQ(::kill(old, SIGKILL), 0);
    ASSERT_TRUE(server_up(old)) << "KWin did not start XWayland again";
    std::this_thread::sleep_for(400ms);
    children.push_back(kwin.spawn({BRIMVALE_X11_PEER_PATH, "secret", "hunter2", "focused"},
                                  {"DISPLAY=" + x.display, "ASAN_OPTIONS=detect_leaks=0"}));
    ASSERT_EQ(children.back()->read_line(30s), "owned");
    run("/usr/bin/xhost +si:localuser:root");
    run("printf %s marker | exec /usr/bin/wl-copy");
    ASSERT_TRUE(log.wait_for(3, 20s)) << watched->story();
    EXPECT_EQ(texts(), (std::vector<std::string>{"marker", "after the kill", "before"})) << watched->story();
    EXPECT_EQ(log.size(), 3u);
}

// Copies alternating between Wayland and X11 apps 0.2 s apart, a Wayland window focused: each is
// recorded once.
TEST_F(X11HandoverUnderKWin, EachCopyOfAnAlternatingBurstIsRecordedOnce) {
    focus_a_wayland_window();
    start_capture();
    std::vector<std::string> copied;
    for (int burst = 0; burst < 5; ++burst) {
        for (int i = 0; i < 20; ++i) {
            const std::string text = "burst " + std::to_string(burst) + " copy " + std::to_string(i);
            if (i % 2 == 0) {
                run("printf %s '" + text + "' | exec /usr/bin/wl-copy");
            } else {
                run("printf %s '" + text + "' | /usr/bin/xclip -selection clipboard");
            }
            copied.push_back(text);
            // The gap is the scenario's own: a user copying in quick turns.
            std::this_thread::sleep_for(200ms);
        }
        ASSERT_TRUE(test::wait_newest_record(*rig.history, log, copied.back(), 20s)) << watched->story();
    }
    auto recorded = texts();
    std::ranges::sort(recorded);
    std::ranges::sort(copied);
    EXPECT_EQ(recorded, copied) << watched->story();
}

// XWayland killed, an X11 copy 0.5 s later and a Wayland copy 0.2 s after that: both recorded, each
// time KWin starts it again. Once KWin has given up on it, a Wayland copy soon after the loss is not
// recorded (it may be an X11 password manager's copy handed over without its hint) and the log says
// so; one made later, with no XWayland to hand anything over, is.
TEST_F(X11HandoverUnderKWin, CopiesAroundXWaylandsEndsAreRecordedOnceItIsGoneForGood) {
    focus_a_wayland_window();
    start_capture();
    std::vector<std::string> copied;
    for (int round = 0;; ++round) {
        const pid_t old = x.pid;
        ASSERT_EQ(::kill(old, SIGKILL), 0);
        if (!restarted(old)) break;
        std::this_thread::sleep_for(500ms);
        const std::string n = std::to_string(round);
        run("printf %s 'x11 " + n + "' | /usr/bin/xclip -selection clipboard && /usr/bin/xhost +si:localuser:root");
        std::this_thread::sleep_for(200ms);
        run("printf %s 'wayland " + n + "' | exec /usr/bin/wl-copy");
        copied.push_back("x11 " + n);
        copied.push_back("wayland " + n);
        ASSERT_TRUE(test::wait_newest_record(*rig.history, log, copied.back(), 20s)) << watched->story();
        auto recorded = texts();
        std::ranges::reverse(recorded);
        ASSERT_EQ(recorded, copied) << watched->story();
    }
    ASSERT_GE(copied.size(), 6u) << "KWin gave up on XWayland sooner than it used to";

    ::testing::internal::CaptureStderr();
    // Typed: to guess one, wl-copy asks xdg-mime, whose helpers would wait on the X display gone.
    std::this_thread::sleep_for(300ms);
    run("printf %s 'soon after' | exec /usr/bin/wl-copy --type text/plain");
    std::this_thread::sleep_for(4700ms);
    run("printf %s 'long after' | exec /usr/bin/wl-copy --type text/plain");
    copied.push_back("long after");
    const bool recorded_later = test::wait_newest_record(*rig.history, log, "long after", 20s);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(recorded_later) << watched->story() << "\n" << said;
    auto recorded = texts();
    std::ranges::reverse(recorded);
    EXPECT_EQ(recorded, copied) << watched->story();
    EXPECT_NE(said.find("a copy made while XWayland was away is not recorded"), std::string::npos) << said;
}

}  // namespace
