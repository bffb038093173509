// The X11 clipboard against other X clients: xclip, and a peer of our own for offers xclip cannot
// make. Needs $DISPLAY (Xvfb under `make test`).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>
#include <iterator>
#include <mutex>

#include "base/imaging/imaging.h"
#include "base/runtime.h"
#include "clipboard/capture.h"
#include "clipboard/commands.h"
#include "clipboard/writer.h"
#include "capture_log.h"
#include "history_rig.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_clipboard_formats.h"
#include "support/private_display.h"
#include "support/process.h"

using namespace brimvale;
using namespace brimvale::clipboard;
using namespace std::chrono_literals;
using brimvale::testing::ChildProcess;

namespace {

TEST(X11ClipboardFormats, UriListsGiveLocalPathsOnly) {
    struct Case {
        std::string text;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"file:///home/me/a%20b.txt\r\nfile:///tmp/c.txt\r\n", {"/home/me/a b.txt", "/tmp/c.txt"}},
        {"# comment\nfile://localhost/etc/x\nFILE:///y", {"/etc/x", "/y"}},
        {"copy\nfile:///home/me/%C3%A9t%C3%A9", {"/home/me/été"}},
        {"http://example.com/a\nfile://other-host/z\nsmb://s/share\nfile:relative", {}},
        {"file:///bad%2\nfile:///bad%zz\nfile:///nul%00x\nfile:///ok", {"/ok"}},
        {"file:///%FF", {"/\xEF\xBF\xBD"}},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::x11::local_paths_from_uri_list(c.text), c.paths) << c.text;
}

TEST(X11ClipboardFormats, PathsRoundTripThroughUrisAndDropLists) {
    const std::vector<std::string> paths{"/tmp/a b#c%d.txt", "/home/me/été?.png"};
    EXPECT_EQ(platform::x11::uri_list_from_paths(paths),
              "file:///tmp/a%20b%23c%25d.txt\r\nfile:///home/me/%C3%A9t%C3%A9%3F.png\r\n");
    EXPECT_EQ(platform::x11::local_paths_from_uri_list(platform::x11::uri_list_from_paths(paths)), paths);
    EXPECT_EQ(platform::x11::local_paths_from_uri_list(platform::x11::gnome_copied_files_from_paths(paths)), paths);
    EXPECT_EQ(platform::x11::paths_from_drop_files_block(platform::x11::drop_files_block_from_paths(paths)), paths);
    EXPECT_EQ(platform::x11::utf8_from_utf16_block(platform::x11::utf16_block_from_latin1("caf\xE9")), "café");
    EXPECT_EQ(platform::x11::latin1_from_utf8("café ✓"), "caf\xE9 ?");
}

std::vector<std::uint8_t> noisy_png(std::uint32_t w, std::uint32_t h) {
    imaging::RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    std::uint32_t state = 12345;
    for (auto& byte : image.pixels) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return *imaging::encode_png(image);
}

std::vector<std::uint8_t> small_jpeg() {
    imaging::RgbImage image{8, 6, std::vector<std::uint8_t>(8 * 6 * 3, 90)};
    return *imaging::encode_jpeg(image, 90);
}

class X11Clipboard : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display.ok()) GTEST_SKIP() << "no Xvfb";
        if (::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "no xclip";
        system = platform::make_x11_clipboard_system({.read_timeout = 500ms});
        ASSERT_TRUE(system) << "no X11 clipboard on this display";
        recorder = start_clipboard_capture(system, log.sink(), rig.history);
        ASSERT_TRUE(recorder);
    }

    void TearDown() override {
        if (recorder) {
            recorder->stop();
            recorder.reset();
        }
        owners.clear();
    }

    std::filesystem::path file_with(const std::string& name, std::span<const std::uint8_t> bytes) {
        const auto path = rig.dir / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::filesystem::path file_with(const std::string& name, std::string_view text) {
        return file_with(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    // xclip owns the clipboard with one target until another client takes it.
    void xclip_copy(const std::string& target, const std::filesystem::path& source) {
        owners.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/xclip", "-selection", "clipboard", "-quiet", "-t", target, "-i", source.string()}));
        ASSERT_TRUE(owners.back()->started());
    }
    bool wait_recorded(const std::string& text, std::chrono::milliseconds limit = 30s) {
        return test::wait_newest_record(*rig.history, log, text, limit);
    }
    void copy_text_and_wait(const std::string& text) {
        xclip_copy("UTF8_STRING", file_with("copy.txt", text));
        ASSERT_TRUE(wait_recorded(text)) << text;
    }
    // What xclip reads from the clipboard as `target`, and whether it read it.
    std::pair<std::string, bool> xclip_try_paste(const std::string& target) {
        const auto out = rig.dir / "pasted";
        std::filesystem::remove(out);
        ChildProcess paste({"/bin/sh", "-c",
                            "exec /usr/bin/xclip -selection clipboard -o -t '" + target + "' > '" + out.string() + "'"});
        const bool read = paste.wait(60s) == 0;
        std::ifstream in(out, std::ios::binary);
        return {{std::istreambuf_iterator<char>(in), {}}, read};
    }
    std::string xclip_paste(const std::string& target) {
        auto [text, read] = xclip_try_paste(target);
        EXPECT_TRUE(read) << target;
        return text;
    }
    void start_peer(const std::string& mode, const std::string& text, const std::string& says = "owned") {
        owners.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{BRIMVALE_X11_PEER_PATH, mode, text}));
        ASSERT_EQ(owners.back()->read_line(10s), says);
    }
    std::vector<ClipRecord> records() { return *clipboard_list(*rig.history, "", std::nullopt); }

    brimvale::testing::PrivateDisplay display;
    test::HistoryRig rig;
    test::EventLog log;
    std::shared_ptr<platform::ClipboardSystem> system;
    std::shared_ptr<ClipboardRecorder> recorder;
    std::vector<std::unique_ptr<ChildProcess>> owners;
};

TEST_F(X11Clipboard, CopiesInOtherClientsAreRecordedOnceWithTheirKind) {
    const auto png = noisy_png(40, 30);
    const auto files = file_with("list.uri", "file://" + rig.dir.path().string() + "/a%20b.txt\r\nhttp://example.com/x\r\n");
    struct Case {
        std::string target;
        std::filesystem::path source;
        ClipKind kind;
        std::string text;
        std::optional<std::uint32_t> width;
    };
    const Case cases[] = {
        {"UTF8_STRING", file_with("t.txt", "hello from xclip ✓"), ClipKind::text, "hello from xclip ✓", {}},
        {"image/png", file_with("p.png", png), ClipKind::image, "", 40},
        {"text/uri-list", files, ClipKind::files, rig.dir.path().string() + "/a b.txt", {}},
        {"image/jpeg", file_with("p.jpg", small_jpeg()), ClipKind::image, "", 8},
        {"STRING", file_with("l.txt", "caf\xE9"), ClipKind::text, "café", {}},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        xclip_copy(c.target, c.source);
        ASSERT_TRUE(log.wait_for(++seen)) << c.target;
        const auto listed = records();
        ASSERT_EQ(listed.size(), seen) << c.target;
        EXPECT_EQ(listed[0].kind, c.kind) << c.target;
        if (c.kind != ClipKind::image) {
            EXPECT_EQ(listed[0].text, c.text) << c.target;
        }
        EXPECT_EQ(listed[0].image_width, c.width) << c.target;
    }
    EXPECT_EQ(log.size(), seen);
}

TEST_F(X11Clipboard, CopiesBackAreServedAndNotRecorded) {
    auto writer = make_clipboard_writer(system);
    copy_text_and_wait("before");
    const auto png = noisy_png(20, 10);
    const auto path = file_with("a b.txt", "x").string();

    ASSERT_TRUE(writer->write_text("copied back ✓"));
    EXPECT_EQ(xclip_paste("UTF8_STRING"), "copied back ✓");
    EXPECT_EQ(xclip_paste("STRING"), "copied back ?");
    const std::string targets = xclip_paste("TARGETS");
    EXPECT_NE(targets.find("BrimvaleClipboardOperation"), std::string::npos) << targets;
    EXPECT_NE(targets.find("text/plain;charset=utf-8"), std::string::npos) << targets;
    ASSERT_TRUE(writer->write_image(png));
    EXPECT_EQ(xclip_paste("image/png"), std::string(png.begin(), png.end()));
    ASSERT_TRUE(writer->write_files({path}));
    EXPECT_EQ(xclip_paste("text/uri-list"), "file://" + rig.dir.path().string() + "/a%20b.txt\r\n");
    EXPECT_EQ(xclip_paste("x-special/gnome-copied-files"), "copy\nfile://" + rig.dir.path().string() + "/a%20b.txt");

    copy_text_and_wait("after");
    const auto listed = records();
    ASSERT_EQ(listed.size(), 2u) << "the program's own copies are skipped";
    EXPECT_EQ(listed[0].text, "after");
    // The announcement may come just after the record.
    ASSERT_TRUE(log.wait_for(2));
    EXPECT_EQ(log.size(), 2u);
}

// An owner that takes the selection while the program still waits on the one before's targets is
// a copy of its own: a password manager's hint is never put with the next app's text, nor an app's
// targets with a password manager's text.
TEST_F(X11Clipboard, TheTargetsAndTheTextOfACopyComeFromOneOwner) {
    start_peer("held-secret", "hunter2");
    ASSERT_EQ(owners.back()->read_line(10s), "asked") << "the program never asked for the targets";
    xclip_copy("UTF8_STRING", file_with("copy.txt", "after the secret"));
    ASSERT_TRUE(wait_recorded("after the secret", 10s)) << "the copy after the secret was taken for the secret";

    start_peer("held", "replaced before it was read");
    ASSERT_EQ(owners.back()->read_line(10s), "asked") << "the program never asked for the targets";
    start_peer("secret", "correct horse");
    copy_text_and_wait("marker");
    std::vector<std::string> texts;
    for (const auto& r : records()) texts.push_back(r.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"marker", "after the secret"}));
}

// Two copies while the listener is busy: the first one's update finds the second copy there and
// reads it; the second one's update finds the clipboard as that reading saw it, and is no new
// copy. The same text copied again is a copy. The test takes the updates as the listener would.
TEST_F(X11Clipboard, AnUpdateQueuedBehindAReadingThatSawItsCopyIsNoNewCopy) {
    recorder->stop();
    recorder.reset();
    const platform::WindowId window = system->create_message_window(kListenerClass);
    ASSERT_TRUE(system->add_format_listener(window));
    auto copy = [&](const std::string& text) {
        xclip_copy("UTF8_STRING", file_with(text + ".txt", text));
        // The watcher has told of the copy.
        ASSERT_EQ(system->get_message(window), platform::WindowMessage::clipboard_update) << text;
    };
    std::optional<std::uint32_t> seen;
    auto read = [&] {
        const auto capture = read_clipboard_change(*system, window, seen);
        const auto* text = capture ? std::get_if<TextCapture>(&*capture) : nullptr;
        return text ? text->text : std::string("(nothing)");
    };
    copy("first");
    copy("second");
    EXPECT_EQ(read(), "second");
    EXPECT_EQ(read(), "(nothing)");
    copy("second");
    EXPECT_EQ(read(), "second");
    system->destroy_window(window);
}

TEST_F(X11Clipboard, PasswordManagerSecretsAndStalledOwnersAreNotRecorded) {
    start_peer("secret", "hunter2");
    copy_text_and_wait("after the secret");
    start_peer("unread-secret", "hunter3");
    copy_text_and_wait("after the unread hint");
    start_peer("stall", "never sent");
    copy_text_and_wait("after the stall");
    start_peer("plain", "from the peer");
    ASSERT_TRUE(wait_recorded("from the peer"));
    copy_text_and_wait("last");
    std::vector<std::string> texts;
    for (const auto& r : records()) texts.push_back(r.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"last", "from the peer", "after the stall", "after the unread hint",
                                               "after the secret"}));

    // The facility still serves after the stalled read.
    ASSERT_TRUE(make_clipboard_writer(system)->write_text("still here"));
    EXPECT_EQ(xclip_paste("UTF8_STRING"), "still here");
}

TEST_F(X11Clipboard, ClosingWhileTheWatcherIsBusyNeverHangs) {
    // A stop that lands while the watcher is between its checks (here, handling the owner change
    // a copy elsewhere just caused) must still end it.
    auto writer = make_clipboard_writer(system);
    for (int i = 0; i < 200; ++i) {
        auto extra = platform::make_x11_clipboard_system({});
        ASSERT_TRUE(extra);
        ASSERT_TRUE(writer->write_text("copy " + std::to_string(i)));
    }
}

// Polls `done` until it holds, for at most `limit`.
template <class Done>
bool soon(Done done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A server that stops answering (SIGSTOP, as a hung XWayland) while the clipboard asks it
// something: each question ends within the connection's bound, the watch ends with it, and so does
// the close; once the server answers again the watch takes it up again.
TEST(X11ClipboardStalled, AServerThatStopsAnsweringHoldsUpNoQuestionAndNoClose) {
    brimvale::testing::PrivateDisplay display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    std::atomic<int> caught_up{0};
    auto watch = platform::make_x11_selection_watch([](const platform::X11SelectionChange&) {},
                                                    [&] { caught_up.fetch_add(1); });
    ASSERT_TRUE(watch);
    auto system = platform::make_x11_clipboard_system({.read_timeout = 500ms});
    ASSERT_TRUE(system);
    std::optional<std::uint64_t> first;
    ASSERT_TRUE(soon([&] { return (first = watch->request_catch_up()).has_value(); }, 10s));
    // Answered before the server stops: a catch-up still on its way would be given up, and the
    // watch with it, before the questions below are asked.
    ASSERT_TRUE(soon([&] { return watch->caught_up() >= *first; }, 10s));
    (void)watch->targets();  // the reader's connection is made
    struct Resume {
        brimvale::testing::PrivateDisplay& display;
        ~Resume() { display.continue_server(); }
    } resume{display};
    ASSERT_TRUE(display.stop_server());

    // A read asks for the owner; a write has the watcher ask whether it owns the selection.
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(watch->targets().empty());
    EXPECT_FALSE(make_clipboard_writer(system)->write_text("while stopped"));
    const auto ticket = watch->request_catch_up();
    ASSERT_TRUE(ticket);
    EXPECT_TRUE(soon([&] { return watch->caught_up() >= *ticket; }, 10s))
        << "a catch-up the server never answers was never given up";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);

    // Closing ends within the bound, on another thread so that a hang fails rather than holds.
    started = std::chrono::steady_clock::now();
    std::promise<void> closed;
    auto done = closed.get_future();
    std::thread([system = std::move(system), closed = std::move(closed)]() mutable {
        system.reset();
        closed.set_value();
    }).detach();
    ASSERT_EQ(done.wait_for(15s), std::future_status::ready) << "closing waited on the stopped server";

    display.continue_server();
    EXPECT_TRUE(soon([&] { return watch->request_catch_up().has_value(); }, 20s))
        << "the display was not taken up again once it answered";
}

// A server that stops answering for a while (as a busy XWayland can) is given up and taken up
// again, but it is the same server, and the copy it holds was read before: that copy is recorded
// and announced once, and the next copy once.
TEST(X11ClipboardStalled, TheCopyAServerHeldWhileItDidNotAnswerIsAnnouncedOnce) {
    brimvale::testing::PrivateDisplay display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    if (::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "no xclip";
    auto system = platform::make_x11_clipboard_system({.read_timeout = 500ms});
    ASSERT_TRUE(system);
    auto watch = std::dynamic_pointer_cast<platform::X11SelectionWatch>(system);
    ASSERT_TRUE(watch);
    test::HistoryRig rig;
    test::EventLog log;
    auto recorder = start_clipboard_capture(system, log.sink(), rig.history);
    ASSERT_TRUE(recorder);
    std::vector<std::unique_ptr<ChildProcess>> owners;
    auto copy = [&](const std::string& text) {
        const auto path = rig.dir / "copy.txt";
        std::ofstream(path) << text;
        owners.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/xclip", "-selection", "clipboard", "-quiet", "-t", "UTF8_STRING", "-i", path.string()}));
        return test::wait_newest_record(*rig.history, log, text, 30s);
    };
    ASSERT_TRUE(copy("marker"));
    ASSERT_EQ(log.size(), 1u);
    {
        struct Resume {
            brimvale::testing::PrivateDisplay& display;
            ~Resume() { display.continue_server(); }
        } resume{display};
        ASSERT_TRUE(display.stop_server());
        // A question the server does not answer in time: the watch gives it up.
        const auto ticket = watch->request_catch_up();
        ASSERT_TRUE(ticket);
        ASSERT_TRUE(soon([&] { return watch->caught_up() >= *ticket; }, 10s));
    }
    // Taken up again: whatever the watch tells of the copy there is told before the next copy.
    ASSERT_TRUE(soon([&] { return watch->request_catch_up().has_value(); }, 20s));
    ASSERT_TRUE(copy("next"));
    recorder->stop();
    EXPECT_EQ(log.size(), 2u) << "the copy held through the stall was announced again";
    const auto records = clipboard_list(*rig.history, "", std::nullopt);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[0].text, "next");
    EXPECT_EQ((*records)[1].text, "marker");
}

// Sixteen readers that each take a piece every 2 s fill every serving place, but hold it no longer
// than the transfer limit: a later paste gets the whole copy within that.
TEST_F(X11Clipboard, SlowReadersHoldTheirPlacesNoLongerThanTheTransferLimit) {
    constexpr auto kLimit = 3s;
    auto serving = platform::make_x11_clipboard_system({.incr_chunk_bytes = 1000, .serve_timeout = 10s, .serve_limit = kLimit});
    ASSERT_TRUE(serving);
    const std::string text(20000, 'q');  // twenty pieces: forty seconds at the readers' pace
    ASSERT_TRUE(make_clipboard_writer(serving)->write_text(text));
    for (int i = 0; i < 16; ++i) start_peer("trickle", "-", "holding");
    // Every place is held from here at the latest.
    const auto held = std::chrono::steady_clock::now();
    std::string pasted;
    while (pasted != text && std::chrono::steady_clock::now() < held + kLimit + 5s)
        pasted = xclip_try_paste("UTF8_STRING").first;
    EXPECT_EQ(pasted.size(), text.size());
    EXPECT_TRUE(pasted == text);
}

TEST_F(X11Clipboard, LargePicturesTravelInPiecesBothWays) {
    const auto png = noisy_png(2600, 2000);
    ASSERT_GT(png.size(), 20'000'000u);
    xclip_copy("image/png", file_with("big.png", png));
    ASSERT_TRUE(log.wait_for(1));
    const auto listed = records();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].kind, ClipKind::image);
    EXPECT_EQ(listed[0].image_width, 2600u);

    ASSERT_TRUE(make_clipboard_writer(system)->write_image(png));
    const std::string pasted = xclip_paste("image/png");
    EXPECT_EQ(pasted.size(), png.size());
    EXPECT_TRUE(pasted == std::string(png.begin(), png.end()));
}

}  // namespace
