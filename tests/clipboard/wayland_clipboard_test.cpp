// The Wayland clipboard through data control against a headless sway started here: wl-copy and
// wl-paste from Wayland clients while a Wayland window has the focus, and a peer of our own for
// offers wl-copy cannot make.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <thread>
#include <fstream>
#include <iterator>
#include <mutex>

#include "base/imaging/imaging.h"
#include "clipboard/capture.h"
#include "clipboard/commands.h"
#include "clipboard/writer.h"
#include "capture_log.h"
#include "history_rig.h"
#include "wayland_rig.h"
#include "platform/linux/session_choice.h"
#include "platform/linux/wayland_clipboard.h"
#include "platform/linux/wayland_connection.h"
#include "support/private_display.h"
#include "support/program_run.h"
#include "support/wayland_session.h"

using namespace brimvale;
using namespace brimvale::clipboard;
using namespace std::chrono_literals;
using brimvale::testing::ChildProcess;
using brimvale::testing::SwaySession;
using brimvale::testing::wait_for_line;
using brimvale::test::shell_quote;
using brimvale::test::xwayland_of;
using brimvale::test::XWayland;
using brimvale::test::age_of;
using brimvale::test::ReadWatch;

// The name of the node sway has focused, from its tree.
std::string focused_name(const SwaySession& sway) {
    const auto tree = sway.swaymsg({"-t", "get_tree"});
    if (!tree) return {};
    const auto root = nlohmann::json::parse(*tree, nullptr, false);
    std::vector<const nlohmann::json*> stack{&root};
    while (!stack.empty()) {
        const nlohmann::json* node = stack.back();
        stack.pop_back();
        if (!node->is_object()) continue;
        if (node->value("focused", false)) return node->value("name", std::string());
        for (const char* key : {"nodes", "floating_nodes"}) {
            if (auto it = node->find(key); it != node->end() && it->is_array())
                for (const auto& child : *it) stack.push_back(&child);
        }
    }
    return {};
}

namespace {

std::vector<std::uint8_t> noisy_png(std::uint32_t w, std::uint32_t h) {
    imaging::RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    std::uint32_t state = 777;
    for (auto& byte : image.pixels) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return *imaging::encode_png(image);
}

class WaylandClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sway.ok()) GTEST_SKIP() << sway.why();
        if (::access("/usr/bin/wl-copy", X_OK) != 0) GTEST_SKIP() << "no wl-clipboard";
        scope.emplace(sway.enter());
        ASSERT_TRUE(platform::wayland::probe_session().offers("zwlr_data_control_manager_v1"));
        system = platform::make_data_control_clipboard({.read_timeout = 500ms, .max_transfer_bytes = 8u << 20});
        ASSERT_TRUE(system) << "no data control on this compositor";
        recorder = start_clipboard_capture(system, log.sink(), rig.history);
        ASSERT_TRUE(recorder);
        // A Wayland window has the focus: no X11 client is focused to read the clipboard through.
        window = sway.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--title",
                             "Focused", "--app-id", "focused.window"},
                            {"GDK_BACKEND=wayland"});
        ASSERT_TRUE(wait_for_line(*window, "ready", 30s)) << "the test window never showed";
        ASSERT_EQ(focused_name(sway), "Focused");
    }

    void TearDown() override {
        if (recorder) {
            recorder->stop();
            recorder.reset();
        }
        system.reset();
        owners.clear();
        window.reset();
    }

    // A file of the compositor's user: Wayland clients run as that user.
    std::string user_file(const std::string& name, std::span<const std::uint8_t> bytes) {
        const std::string path = sway.user_dir() + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        ::chmod(path.c_str(), 0644);
        return path;
    }
    std::string user_file(const std::string& name, std::string_view text) {
        return user_file(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    // wl-copy forks a server that owns the selection until another client takes it; the
    // command itself returns at once.
    void wl_copy(const std::string& type, const std::string& source) {
        auto copy = sway.spawn({"/bin/sh", "-c",
                                "exec /usr/bin/wl-copy --type " + shell_quote(type) + " < " + shell_quote(source)});
        copy->close_stdin();
        ASSERT_EQ(copy->wait(30s), 0) << type;
    }
    // What wl-paste reads from the clipboard as `type`.
    std::string wl_paste(const std::string& type) {
        const std::string out = sway.user_dir() + "/pasted";
        ::unlink(out.c_str());
        auto paste = sway.spawn({"/bin/sh", "-c",
                                 "exec /usr/bin/wl-paste --no-newline --type " + shell_quote(type) + " > " +
                                     shell_quote(out)});
        paste->close_stdin();
        EXPECT_EQ(paste->wait(30s), 0) << type;
        std::ifstream in(out, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    bool wait_recorded(const std::string& text, std::chrono::milliseconds limit = 30s) {
        return test::wait_newest_record(*rig.history, log, text, limit);
    }
    void copy_text_and_wait(const std::string& text) {
        wl_copy("text/plain;charset=utf-8", user_file("copy.txt", text));
        ASSERT_TRUE(wait_recorded(text)) << text;
    }
    void start_peer(const std::string& mode, const std::string& text, const std::string& says = "owned") {
        // The peer ends while its proxies are still there: that is no leak of ours.
        owners.push_back(sway.spawn({BRIMVALE_WAYLAND_PEER_PATH, mode, text}, {"ASAN_OPTIONS=detect_leaks=0"}));
        ASSERT_EQ(owners.back()->read_line(30s), says) << mode;
    }
    std::vector<ClipRecord> records() { return *clipboard_list(*rig.history, "", std::nullopt); }

    SwaySession sway{{.xwayland = false}};
    std::optional<brimvale::testing::EnvScope> scope;
    test::HistoryRig rig;
    test::EventLog log;
    std::shared_ptr<platform::ClipboardSystem> system;
    std::shared_ptr<ClipboardRecorder> recorder;
    std::unique_ptr<ChildProcess> window;
    std::vector<std::unique_ptr<ChildProcess>> owners;
};

TEST_F(WaylandClipboard, CopiesInWaylandClientsAreRecordedOnceWithTheirKind) {
    const auto png = noisy_png(40, 30);
    const std::string dir = sway.user_dir();
    struct Case {
        std::string type;
        std::string source;
        ClipKind kind;
        std::string text;
        std::optional<std::uint32_t> width;
    };
    const Case cases[] = {
        {"text/plain;charset=utf-8", user_file("t.txt", "hello from wl-copy ✓"), ClipKind::text,
         "hello from wl-copy ✓", {}},
        {"image/png", user_file("p.png", png), ClipKind::image, "", 40},
        {"text/uri-list", user_file("list.uri", "file://" + dir + "/a%20b.txt\r\nhttp://example.com/x\r\n"),
         ClipKind::files, dir + "/a b.txt", {}},
        {"x-special/gnome-copied-files", user_file("gnome.txt", "copy\nfile://" + dir + "/c.txt"), ClipKind::files,
         dir + "/c.txt", {}},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        wl_copy(c.type, c.source);
        ASSERT_TRUE(log.wait_for(++seen)) << c.type;
        const auto listed = records();
        ASSERT_EQ(listed.size(), seen) << c.type;
        EXPECT_EQ(listed[0].kind, c.kind) << c.type;
        if (c.kind != ClipKind::image) {
            EXPECT_EQ(listed[0].text, c.text) << c.type;
        }
        EXPECT_EQ(listed[0].image_width, c.width) << c.type;
    }
    EXPECT_EQ(log.size(), seen);
}

TEST_F(WaylandClipboard, CopiesBackAreServedExactlyAndNotRecorded) {
    auto writer = make_clipboard_writer(system);
    copy_text_and_wait("before");
    const auto png = noisy_png(300, 200);
    const std::string path = sway.user_dir() + "/a b.txt";

    ASSERT_TRUE(writer->write_text("copied back ✓"));
    EXPECT_EQ(wl_paste("text/plain;charset=utf-8"), "copied back ✓");
    EXPECT_EQ(wl_paste("STRING"), "copied back ?");
    ASSERT_TRUE(writer->write_image(png));
    EXPECT_TRUE(wl_paste("image/png") == std::string(png.begin(), png.end()));
    ASSERT_TRUE(writer->write_files({path}));
    EXPECT_EQ(wl_paste("text/uri-list"), "file://" + sway.user_dir() + "/a%20b.txt\r\n");
    EXPECT_EQ(wl_paste("x-special/gnome-copied-files"), "copy\nfile://" + sway.user_dir() + "/a%20b.txt");

    copy_text_and_wait("after");
    const auto listed = records();
    ASSERT_EQ(listed.size(), 2u) << "the program's own copies are skipped";
    EXPECT_EQ(listed[0].text, "after");
    EXPECT_EQ(listed[1].text, "before");
    // The announcement may come just after the record.
    ASSERT_TRUE(log.wait_for(2));
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(WaylandClipboard, SecretsStalledAndEndlessOwnersAreNotRecorded) {
    start_peer("secret", "hunter2");
    copy_text_and_wait("after the secret");
    start_peer("stall", "never sent");
    copy_text_and_wait("after the stall");
    start_peer("endless", "more and more");
    copy_text_and_wait("after the flood");
    start_peer("plain", "from the peer");
    ASSERT_TRUE(wait_recorded("from the peer"));
    copy_text_and_wait("last");
    std::vector<std::string> texts;
    for (const auto& r : records()) texts.push_back(r.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"last", "from the peer", "after the flood", "after the stall",
                                               "after the secret"}));

    // The facility still serves after the stalled and endless reads.
    ASSERT_TRUE(make_clipboard_writer(system)->write_text("still here"));
    EXPECT_EQ(wl_paste("text/plain;charset=utf-8"), "still here");
}

TEST_F(WaylandClipboard, AReaderThatNeverReadsHoldsUpNoOtherReader) {
    // Far more than a pipe holds: serving it to the stuck reader would block a writer that waited.
    const auto png = noisy_png(600, 400);
    ASSERT_GT(png.size(), 512u * 1024);
    auto writer = make_clipboard_writer(system);
    ASSERT_TRUE(writer->write_image(png));
    start_peer("hold", "image/png", "holding");
    EXPECT_TRUE(wl_paste("image/png") == std::string(png.begin(), png.end()));
    ASSERT_TRUE(writer->write_text("next"));
    EXPECT_EQ(wl_paste("text/plain;charset=utf-8"), "next");
}

// Sixteen readers that each take a byte every 2 s fill every serving place, but hold it no longer
// than the transfer limit: a later paste gets the whole copy within that.
TEST_F(WaylandClipboard, SlowReadersHoldTheirPlacesNoLongerThanTheTransferLimit) {
    constexpr auto kLimit = 3s;
    auto serving = platform::make_data_control_clipboard({.serve_timeout = 10s, .serve_limit = kLimit});
    ASSERT_TRUE(serving);
    const std::string text(150000, 'q');  // far more than a reader's pipe holds
    ASSERT_TRUE(make_clipboard_writer(serving)->write_text(text));
    for (int i = 0; i < 16; ++i) start_peer("trickle", "text/plain;charset=utf-8", "holding");
    // Every place is held from here at the latest.
    const auto held = std::chrono::steady_clock::now();
    std::string pasted;
    while (pasted != text && std::chrono::steady_clock::now() < held + kLimit + 5s)
        pasted = wl_paste("text/plain;charset=utf-8");
    EXPECT_EQ(pasted.size(), text.size());
    EXPECT_TRUE(pasted == text);
}

TEST_F(WaylandClipboard, ClosingWhileTheWatcherIsBusyNeverHangs) {
    auto writer = make_clipboard_writer(system);
    for (int i = 0; i < 50; ++i) {
        auto extra = platform::make_data_control_clipboard({});
        ASSERT_TRUE(extra);
        ASSERT_TRUE(writer->write_text("copy " + std::to_string(i)));
    }
}

// sway with XWayland, data control and XWayland's CLIPBOARD watched beside it, as the desktop host
// has them; X11 clients are xclip and our peer.
class WaylandClipboardWithX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sway.ok()) GTEST_SKIP() << sway.why();
        if (sway.x_display().empty() || ::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "no XWayland or xclip";
        scope.emplace(sway.enter());
        window = sway.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--title", "Focused",
                             "--app-id", "focused.window"},
                            {"GDK_BACKEND=wayland"});
        ASSERT_TRUE(wait_for_line(*window, "ready", 30s)) << "the test window never showed";
        ASSERT_EQ(focused_name(sway), "Focused");
        // A slow owner's read takes its second late answer.
        system = platform::make_data_control_clipboard_with_x11({.read_timeout = 3s});
        ASSERT_TRUE(system);
        recorder = start_clipboard_capture(system, log.sink(), rig.history);
        ASSERT_TRUE(recorder);
    }
    void TearDown() override {
        if (recorder) recorder->stop();
        recorder.reset();
        system.reset();
        owners.clear();
        window.reset();
    }

    void xclip(const std::string& text) {
        auto copy =
            sway.spawn({"/bin/sh", "-c", "printf %s " + shell_quote(text) + " | /usr/bin/xclip -selection clipboard"});
        copy->close_stdin();
        ASSERT_EQ(copy->wait(30s), 0) << text;
    }
    void wl_copy(const std::string& text) {
        auto copy = sway.spawn({"/bin/sh", "-c", "printf %s " + shell_quote(text) + " | exec /usr/bin/wl-copy"});
        copy->close_stdin();
        ASSERT_EQ(copy->wait(30s), 0) << text;
    }
    // Whether the Wayland selection comes to hold `text` (sway hands an X11 copy over once it has
    // the owner's targets), read through wl-paste.
    bool wayland_selection_becomes(const std::string& text) {
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < limit) {
            auto paste = sway.spawn({"/bin/sh", "-c", "/usr/bin/wl-paste --no-newline 2>/dev/null; echo"});
            paste->close_stdin();
            const auto line = paste->read_line(10s);
            paste->wait(10s);
            if (line == text) return true;
        }
        return false;
    }
    // Our X11 peer in a window of its own that has the focus: sway hands its copy to the Wayland
    // selection.
    void focused_peer(const std::string& mode, const std::string& text) {
        owners.push_back(sway.spawn({BRIMVALE_X11_PEER_PATH, mode, text, "focused"}, {"ASAN_OPTIONS=detect_leaks=0"}));
        ASSERT_EQ(owners.back()->read_line(30s), "owned") << mode;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        const auto records = clipboard_list(*rig.history, "", std::nullopt);
        for (const auto& record : records.value()) out.push_back(record.text);
        return out;
    }

    SwaySession sway{{.xwayland = true}};
    std::optional<brimvale::testing::EnvScope> scope;
    test::HistoryRig rig;
    test::EventLog log;
    std::unique_ptr<ChildProcess> window;
    std::shared_ptr<platform::ClipboardSystem> system;
    std::shared_ptr<ClipboardRecorder> recorder;
    std::vector<std::unique_ptr<ChildProcess>> owners;
};

// sway does not hand an X11 app's copy to the Wayland selection while a Wayland window has the
// focus: XWayland's CLIPBOARD, watched beside data control, records each such copy once, also
// when a Wayland copy came just before it.
TEST_F(WaylandClipboardWithX11, XclipCopiesWithAWaylandWindowFocusedAreEachRecordedOnce) {
    std::vector<std::string> copied;
    for (const std::string text : {"first from X11", "second from X11", "third from X11"}) {
        xclip(text);
        copied.insert(copied.begin(), text);
        ASSERT_TRUE(log.wait_for(copied.size())) << text;
    }
    wl_copy("from Wayland");
    copied.insert(copied.begin(), "from Wayland");
    ASSERT_TRUE(log.wait_for(copied.size()));
    xclip("from X11 right after");
    copied.insert(copied.begin(), "from X11 right after");
    ASSERT_TRUE(log.wait_for(copied.size()));
    // A Wayland copy after them marks the end: anything recorded twice came before it.
    wl_copy("marker");
    copied.insert(copied.begin(), "marker");
    ASSERT_TRUE(log.wait_for(copied.size()));
    EXPECT_EQ(texts(), copied);
    EXPECT_EQ(log.size(), copied.size());
}

// While its own window has the focus, an X11 password manager's copy reaches the Wayland selection
// without the hint: it is read from XWayland, hint and all, and not recorded. An owner slower to
// answer than the hand-over window is read once.
TEST_F(WaylandClipboardWithX11, AnX11CopyHandedToTheWaylandSelectionIsReadFromXWaylandOnce) {
    for (const auto& [mode, secret] : std::vector<std::pair<std::string, std::string>>{
             {"secret", "hunter2"}, {"secret", "correct horse"}, {"slow-secret", "battery staple"}}) {
        focused_peer(mode, secret);
        EXPECT_TRUE(wayland_selection_becomes(secret)) << "sway hands the copy over";
    }
    focused_peer("slow", "slow to answer");
    EXPECT_TRUE(wayland_selection_becomes("slow to answer")) << "sway hands the copy over";
    ASSERT_TRUE(log.wait_for(1));
    wl_copy("marker");
    ASSERT_TRUE(log.wait_for(2));
    EXPECT_EQ(texts(), (std::vector<std::string>{"marker", "slow to answer"}));
    EXPECT_EQ(log.size(), 2u);
}

// Copies a new text ("after 1", "after 2", ...) each half second until the log has `n` events:
// false when `limit` passes without. Copies made before the watch is back are not seen, so the
// first to count may be any of them; one made while the one before is still being recorded is a
// copy of its own, and may count too.
bool a_copy_is_recorded_within(std::chrono::milliseconds limit, test::EventLog& log, std::size_t n,
                               const std::function<void(const std::string&)>& copy) {
    const auto back = std::chrono::steady_clock::now();
    int copies = 0;
    while (log.size() < n && std::chrono::steady_clock::now() < back + limit) {
        copy("after " + std::to_string(++copies));
        log.wait_for(n, 500ms);
    }
    return log.size() >= n;
}

// sway starts XWayland again once it ends after a run of more than 5 s: the watch takes the new
// server up, and an X11 copy made with a Wayland window focused is recorded again.
TEST_F(WaylandClipboardWithX11, TheWatchComesBackWhenXWaylandIsStartedAgain) {
    xclip("before");
    ASSERT_TRUE(log.wait_for(1));
    const pid_t xwayland = xwayland_of(sway.runtime_dir()).pid;
    ASSERT_GT(xwayland, 0);
    const auto old_enough = std::chrono::steady_clock::now() + 30s;
    while (age_of(xwayland) < 6s && std::chrono::steady_clock::now() < old_enough) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(::kill(xwayland, SIGKILL), 0);
    // sway starts the new server when a client comes. One of the compositor's user stays (so the
    // server does not end as its last client leaves) and lets root, this test, in as before.
    auto keep = sway.spawn({"/bin/sh", "-c", "printf keep | /usr/bin/xclip -selection primary && /usr/bin/xhost +si:localuser:root"});
    keep->close_stdin();
    ASSERT_EQ(keep->wait(30s), 0) << "no XWayland came back";
    ASSERT_TRUE(a_copy_is_recorded_within(5s, log, 2, [&](const std::string& text) { xclip(text); }))
        << "no copy recorded within 5 s of XWayland's return";
    EXPECT_EQ(texts().front().substr(0, 6), "after ");
}

// KWin starts XWayland again at once when it ends, on the same display: the watch takes the new
// server up there too.
TEST(WaylandClipboardUnderKWin, TheWatchComesBackWhenXWaylandIsStartedAgain) {
    brimvale::testing::KWinSession kwin(1280, 720);
    if (!kwin.ok()) GTEST_SKIP() << kwin.why();
    if (::access("/usr/bin/xclip", X_OK) != 0 || ::access("/usr/bin/xhost", X_OK) != 0) GTEST_SKIP() << "no xclip";
    XWayland x;
    ASSERT_TRUE(brimvale::testing::eventually([&] {
        x = xwayland_of(kwin.runtime_dir());
        return x.pid > 0 && !x.display.empty();
    }, 20s)) << "KWin started no XWayland";
    // The compositor's user lets root, this test, in; a new server has to be told again.
    auto let_root_in = [&] {
        auto xhost = kwin.spawn({"/usr/bin/xhost", "+si:localuser:root"}, {"DISPLAY=" + x.display});
        xhost->close_stdin();
        return xhost->wait(30s) == 0;
    };
    ASSERT_TRUE(let_root_in());
    brimvale::testing::EnvScope scope(
        {{"WAYLAND_DISPLAY", kwin.wayland_display()}, {"XDG_RUNTIME_DIR", kwin.runtime_dir()}, {"DISPLAY", x.display}});
    auto window = kwin.spawn(
        {"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--title", "Focused"},
        {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(wait_for_line(*window, "focus in", 30s)) << "the Wayland window never had the focus";
    auto system = platform::make_data_control_clipboard_with_x11({.read_timeout = 3s});
    ASSERT_TRUE(system);
    test::HistoryRig rig;
    test::EventLog log;
    auto recorder = start_clipboard_capture(system, log.sink(), rig.history);
    ASSERT_TRUE(recorder);
    auto xclip = [&](const std::string& text) {
        auto copy = kwin.spawn(
            {"/bin/sh", "-c", "printf %s " + shell_quote(text) + " | /usr/bin/xclip -selection clipboard"},
            {"DISPLAY=" + x.display});
        copy->close_stdin();
        ASSERT_EQ(copy->wait(30s), 0) << text;
    };
    xclip("before");
    ASSERT_TRUE(log.wait_for(1));

    const pid_t old = x.pid;
    ASSERT_EQ(::kill(old, SIGKILL), 0);
    ASSERT_TRUE(brimvale::testing::eventually([&] {
        x = xwayland_of(kwin.runtime_dir());
        return x.pid > 0 && x.pid != old && !x.display.empty();
    }, 20s)) << "KWin did not start XWayland again";
    ASSERT_TRUE(let_root_in());
    ASSERT_TRUE(a_copy_is_recorded_within(5s, log, 2, xclip)) << "no copy recorded within 5 s of XWayland's return";
    const auto records = clipboard_list(*rig.history, "", std::nullopt);
    ASSERT_TRUE(records && records->size() >= 2);
    EXPECT_EQ(records->front().text.substr(0, 6), "after ");
    recorder->stop();
}

// An X display socket that takes connections and never answers, as a compositor that starts
// XWayland on demand has before it does: the abstract name, which X clients try first.
class SilentDisplay {
public:
    SilentDisplay() {
        std::random_device random;
        std::uniform_int_distribution<int> numbers(1000, 30000);
        for (int attempt = 0; attempt < 8 && number < 0; ++attempt) {
            const int wanted = numbers(random);
            if (::access(("/tmp/.X11-unix/X" + std::to_string(wanted)).c_str(), F_OK) == 0) continue;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(wanted);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, path.data(), path.size());
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(fd, 16) == 0) {
                m_fd = fd;
                number = wanted;
            } else {
                ::close(fd);
            }
        }
    }
    ~SilentDisplay() { close(); }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    int number = -1;

private:
    int m_fd = -1;
};

// No session's start waits on an X display that does not answer: the XWayland watch says it is
// unavailable and takes the display up once one answers there.
TEST(WaylandClipboardWithX11Display, OneThatNeverAnswersHoldsNothingUpAndOneThatAnswersLaterIsTakenUp) {
    SwaySession sway{{.xwayland = false}};
    if (!sway.ok()) GTEST_SKIP() << sway.why();
    if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "no Xvfb or xclip";
    auto scope = sway.enter();
    SilentDisplay silent;
    ASSERT_GE(silent.number, 0);
    const std::string display = ":" + std::to_string(silent.number);
    brimvale::testing::EnvScope display_scope({{"DISPLAY", display}});

    const auto started = std::chrono::steady_clock::now();
    auto system = platform::make_data_control_clipboard_with_x11({.read_timeout = 500ms});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    ASSERT_TRUE(system);
    test::HistoryRig rig;
    test::EventLog log;
    auto recorder = start_clipboard_capture(system, log.sink(), rig.history);
    ASSERT_TRUE(recorder);

    silent.close();
    ChildProcess xvfb({"/usr/bin/Xvfb", display, "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0",
                       "640x480x24"});
    ASSERT_EQ(xvfb.read_line(30s), std::to_string(silent.number)) << "Xvfb did not start there";
    ASSERT_TRUE(a_copy_is_recorded_within(10s, log, 1, [&](const std::string& text) {
        ChildProcess copy({"/bin/sh", "-c", "printf %s " + shell_quote(text) + " | /usr/bin/xclip -selection clipboard"},
                          {"DISPLAY=" + display});
        copy.close_stdin();
        ASSERT_EQ(copy.wait(30s), 0);
    })) << "the display was never taken up";
    const auto records = clipboard_list(*rig.history, "", std::nullopt);
    ASSERT_TRUE(records && !records->empty());
    EXPECT_EQ(records->front().text.substr(0, 6), "after ");
    recorder->stop();
    recorder.reset();
    system.reset();
    xvfb.signal(SIGTERM);
    (void)xvfb.wait(5s);
}

TEST(WaylandClipboardChoice, ACompositorThatGoesAwayLeavesWritesThatFailNotHang) {
    auto sway = std::make_unique<SwaySession>(brimvale::testing::SwayOptions{.xwayland = false});
    if (!sway->ok()) GTEST_SKIP() << sway->why();
    std::optional<brimvale::testing::EnvScope> scope(sway->enter());
    auto system = platform::make_data_control_clipboard({.read_timeout = 500ms});
    ASSERT_TRUE(system);
    auto writer = make_clipboard_writer(system);
    ASSERT_TRUE(writer->write_text("while it runs"));
    sway.reset();
    EXPECT_FALSE(writer->write_text("nowhere to go"));
    system.reset();
}

TEST(WaylandClipboardChoice, WithoutDataControlTheXWaylandClipboardServes) {
    brimvale::testing::MutterSession mutter(1280, 720);
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    auto scope = mutter.enter();
    const auto session = platform::wayland::probe_session();
    ASSERT_TRUE(session.wayland);
    ASSERT_FALSE(session.offers("zwlr_data_control_manager_v1"));
    EXPECT_EQ(platform::make_data_control_clipboard(), nullptr);
    auto system = platform::make_session_clipboard(session);
    ASSERT_TRUE(system) << "no XWayland clipboard";
    ASSERT_TRUE(make_clipboard_writer(system)->write_text("through XWayland"));
    ChildProcess paste({"/bin/sh", "-c", "/usr/bin/xclip -selection clipboard -o; echo"});
    paste.close_stdin();
    EXPECT_EQ(paste.read_line(30s), "through XWayland");
}

// A password manager on mutter, each killed after its copy; a marker copied after them all ends
// the watch. mutter offers its kept copy of a selection again once the owner has gone, without the
// hint the owner gave it: a secret comes back unmarked, and is still not recorded.
struct PasswordManager {
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string secret;
};
void expect_only_the_marker_recorded(const brimvale::testing::MutterSession& mutter,
                                     const std::vector<PasswordManager>& managers) {
    auto scope = mutter.enter();
    auto session = platform::make_session_clipboard(platform::wayland::probe_session());
    ASSERT_TRUE(session) << "no XWayland clipboard";
    auto system = std::make_shared<ReadWatch>(session);
    test::HistoryRig rig;
    test::EventLog log;
    auto recorder = start_clipboard_capture(system, log.sink(), rig.history);
    ASSERT_TRUE(recorder);
    auto paste = [&] {
        auto p = mutter.spawn({"/bin/sh", "-c", "/usr/bin/xclip -selection clipboard -o 2>/dev/null; echo"});
        p->close_stdin();
        auto line = p->read_line(10s);
        p->wait(10s);
        return line.value_or("");
    };
    std::string kept;
    std::size_t seen = 0;
    for (const auto& manager : managers) {
        auto env = manager.env;
        // The peer ends while its toolkit's allocations are still there: that is no leak of ours.
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
        auto owner = mutter.spawn(manager.argv, env);
        ASSERT_EQ(owner->read_line(30s), "owned") << manager.argv.front();
        // mutter hands a Wayland app's copy to XWayland in its own time.
        const auto limit = std::chrono::steady_clock::now() + 10s;
        std::string pasted;
        while ((pasted = paste()) != manager.secret && std::chrono::steady_clock::now() < limit) {
        }
        ASSERT_EQ(pasted, manager.secret) << manager.argv.front();
        // Killed once the program has seen its copy: one killed before cannot be known again.
        ASSERT_TRUE(system->wait_secrets(++seen, 10s)) << manager.argv.front() << ":" << system->story();
        owner->signal(SIGKILL);
        (void)owner->wait(10s);
        // Read again once the owner has gone: mutter's copy, if it keeps one.
        kept += " \"" + paste() + "\"";
    }
    auto marker = mutter.spawn({"/bin/sh", "-c", "printf %s marker | /usr/bin/xclip -selection clipboard"});
    marker->close_stdin();
    ASSERT_EQ(marker->wait(30s), 0);
    ASSERT_TRUE(log.wait_for(1, 10s)) << system->story();
    recorder->stop();
    const auto records = clipboard_list(*rig.history, "", std::nullopt);
    ASSERT_TRUE(records);
    std::vector<std::string> texts;
    for (const auto& r : *records) texts.push_back(r.text);
    EXPECT_EQ(texts, std::vector<std::string>{"marker"}) << "offered again as:" << kept << "\n" << system->story();
    EXPECT_EQ(log.size(), 1u) << system->story();
}

TEST(WaylandClipboardChoice, OnMutterASecretOfferedAgainWhenItsOwnerQuitsIsNotRecorded) {
    brimvale::testing::MutterSession mutter(1280, 720);
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    expect_only_the_marker_recorded(mutter, {{{BRIMVALE_X11_PEER_PATH, "secret", "hunter2"}, {}, "hunter2"}});
}

// Nested in an Xvfb, mutter has a seat, so a Wayland app has the focus to copy with.
TEST(WaylandClipboardChoice, OnNestedMutterNeitherAWaylandNorAnX11SecretIsRecorded) {
    brimvale::testing::PrivateDisplay outer(1280, 720);
    if (!outer.ok()) GTEST_SKIP() << "no Xvfb";
    brimvale::testing::MutterSession mutter(1280, 720, outer.name());
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    expect_only_the_marker_recorded(
        mutter, {{{BRIMVALE_GTK_PEER_PATH, "from Wayland"}, {"GDK_BACKEND=wayland"}, "from Wayland"},
                 {{BRIMVALE_X11_PEER_PATH, "secret", "from X11"}, {}, "from X11"},
                 {{BRIMVALE_GTK_PEER_PATH, "from GTK on X11"}, {"GDK_BACKEND=x11"}, "from GTK on X11"}});
}

// The recorder watching the clipboard of mutter nested in an Xvfb (a seat), handed to `body` with
// the session, the watch on its reads, the history and the events told; skipped where mutter
// cannot run.
template <class Body>
void record_on_nested_mutter(Body body) {
    brimvale::testing::PrivateDisplay outer(1280, 720);
    if (!outer.ok()) GTEST_SKIP() << "no Xvfb";
    brimvale::testing::MutterSession mutter(1280, 720, outer.name());
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    auto scope = mutter.enter();
    auto session = platform::make_session_clipboard(platform::wayland::probe_session());
    ASSERT_TRUE(session) << "no XWayland clipboard";
    auto system = std::make_shared<ReadWatch>(session);
    test::HistoryRig rig;
    test::EventLog log;
    auto recorder = start_clipboard_capture(system, log.sink(), rig.history);
    ASSERT_TRUE(recorder);
    body(mutter, system, rig, log, recorder);
}

// mutter keeps one type of a copy and offers it itself once the owner has quit: that offer is the
// copy the program read, and is no new one.
TEST(WaylandClipboardChoice, OnNestedMutterTheCopyKeptOfAnOwnerThatQuitIsNoNewCopy) {
    record_on_nested_mutter([](brimvale::testing::MutterSession& mutter, const std::shared_ptr<ReadWatch>& system,
                               test::HistoryRig& rig, test::EventLog& log, auto& recorder) {
        auto owner = mutter.spawn({BRIMVALE_X11_PEER_PATH, "served", "kept"}, {"ASAN_OPTIONS=detect_leaks=0"});
        ASSERT_EQ(owner->read_line(30s), "owned");
        // Killed once both the program and mutter have its text.
        ASSERT_EQ(owner->read_line(30s), "served");
        ASSERT_EQ(owner->read_line(30s), "served");
        ASSERT_TRUE(log.wait_for(1, 10s)) << system->story();
        owner->signal(SIGKILL);
        (void)owner->wait(10s);
        const auto limit = std::chrono::steady_clock::now() + 10s;
        bool kept = false;
        while (!kept && std::chrono::steady_clock::now() < limit) {
            auto paste = mutter.spawn({"/bin/sh", "-c", "/usr/bin/xclip -selection clipboard -o 2>/dev/null; echo"});
            paste->close_stdin();
            kept = paste->read_line(10s) == "kept";
            (void)paste->wait(10s);
        }
        if (!kept) GTEST_SKIP() << "mutter kept no copy of an owner killed so soon";
        // The copy, its owner's going and mutter's offer.
        ASSERT_TRUE(system->wait_handled(3, 10s)) << system->story();
        recorder->stop();
        const auto records = clipboard_list(*rig.history, "", std::nullopt);
        ASSERT_TRUE(records);
        ASSERT_EQ(records->size(), 1u);
        EXPECT_EQ(records->front().text, "kept");
        EXPECT_EQ(log.size(), 1u) << system->story();
    });
}

}  // namespace

namespace {

// On mutter a password manager's secret stays one copy: a Wayland app's copy after it is recorded,
// whether the manager is still there, or quit first (mutter then offers its kept copy of the secret,
// which is not recorded either).
TEST(WaylandClipboardChoice, OnNestedMutterTheCopyAfterASecretIsRecorded) {
    record_on_nested_mutter([](brimvale::testing::MutterSession& mutter, const std::shared_ptr<ReadWatch>& system,
                               test::HistoryRig& rig, test::EventLog& log, auto& recorder) {
        const std::vector<PasswordManager> managers{
            {{BRIMVALE_GTK_PEER_PATH, "wayland secret"}, {"GDK_BACKEND=wayland"}, "wayland secret"},
            {{BRIMVALE_X11_PEER_PATH, "secret", "x11 secret"}, {}, "x11 secret"}};
        std::vector<std::string> copied;
        std::vector<std::unique_ptr<ChildProcess>> apps;
        std::size_t secrets = 0;
        for (int round = 0; round < 3; ++round) {
            for (const auto& manager : managers) {
                auto env = manager.env;
                env.push_back("ASAN_OPTIONS=detect_leaks=0");
                auto owner = mutter.spawn(manager.argv, env);
                ASSERT_EQ(owner->read_line(30s), "owned") << manager.argv.front();
                ASSERT_TRUE(system->wait_secrets(++secrets, 20s)) << manager.argv.front() << ":" << system->story();
                // The last round's managers quit before the next copy, leaving mutter's kept copy.
                if (round == 2) {
                    owner->signal(SIGKILL);
                    (void)owner->wait(10s);
                }
                const std::string text = "copy " + std::to_string(copied.size());
                auto app = mutter.spawn({BRIMVALE_GTK_PEER_PATH, "--plain", text},
                                        {"GDK_BACKEND=wayland", "ASAN_OPTIONS=detect_leaks=0"});
                ASSERT_EQ(app->read_line(30s), "owned");
                copied.insert(copied.begin(), text);
                ASSERT_TRUE(test::wait_newest_record(*rig.history, log, text, 20s)) << text << ":" << system->story();
                // mutter's kept copy of a manager that quit was read before the copy: it counts too.
                secrets = system->secrets();
                // Each app ends when the next owner takes the clipboard: none leaves a kept copy behind.
                apps.push_back(std::move(app));
            }
        }
        recorder->stop();
        const auto records = clipboard_list(*rig.history, "", std::nullopt);
        ASSERT_TRUE(records);
        std::vector<std::string> texts;
        for (const auto& r : *records) texts.push_back(r.text);
        // A copy read twice (a change while it was read) is dated again, not recorded twice.
        EXPECT_EQ(texts, copied) << system->story();
    });
}

}  // namespace
