#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/runtime.h"
#include "clipboard/capture.h"
#include "clipboard/clipboard_access.h"
#include "clipboard/commands.h"
#include "clipboard/writer.h"
#include "history_rig.h"
#include "picture_rig.h"
#include "platform/sim/sim_clipboard.h"

using namespace brimvale;
using namespace brimvale::clipboard;
using platform::sim::SimClipboard;
using platform::sim::SimFormat;
namespace sim = platform::sim;

namespace {

SimFormat text(const std::string& t) { return {platform::kFormatUnicodeText, {}, sim::unicode_text_block(t)}; }
SimFormat files(const std::vector<std::string>& p) { return {platform::kFormatHdrop, {}, sim::drop_files_block(p)}; }
SimFormat named(const std::string& name, std::vector<std::uint8_t> bytes) { return {0, name, std::move(bytes)}; }

std::optional<ClipCapture> read_after(SimClipboard& board, const std::vector<SimFormat>& formats) {
    EXPECT_TRUE(board.copy_as_app(formats));
    return read_clipboard_change(board, 0);
}

std::string text_of(const std::optional<ClipCapture>& capture) {
    if (!capture || !std::holds_alternative<TextCapture>(*capture)) return "<none>";
    return std::get<TextCapture>(*capture).text;
}

TEST(ClipboardRead, OrderOfPreferenceAndLimits) {
    SimClipboard board;
    const auto png = test::png_of(test::gradient(3, 2));
    const auto dib = test::dib_of(test::gradient(5, 4));

    auto both = read_after(board, {text("hello"), files({"C:\\a.txt"})});
    ASSERT_TRUE(both && std::holds_alternative<FilesCapture>(*both));
    EXPECT_EQ(std::get<FilesCapture>(*both).paths, std::vector<std::string>{"C:\\a.txt"});

    EXPECT_EQ(text_of(read_after(board, {text("  spaced \n")})), "  spaced \n");
    auto blank_then_picture = read_after(board, {text(" \t\r\n"), named("PNG", png)});
    ASSERT_TRUE(blank_then_picture && std::holds_alternative<ImageCapture>(*blank_then_picture));
    EXPECT_EQ(std::get<ImageCapture>(*blank_then_picture).png, png);

    // No zero unit: the whole block, size / 2 units.
    std::vector<std::uint8_t> unterminated = {'a', 0, 'b', 0, 'c'};
    EXPECT_EQ(text_of(read_after(board, {{platform::kFormatUnicodeText, {}, unterminated}})), "ab");
    std::vector<std::uint8_t> lone = {0x3D, 0xD8, 'x', 0, 0, 0};
    EXPECT_EQ(text_of(read_after(board, {{platform::kFormatUnicodeText, {}, lone}})), "\uFFFDx");

    std::vector<std::uint8_t> too_long(1'600'002, 'a');
    auto over = read_after(board, {{platform::kFormatUnicodeText, {}, too_long}, {platform::kFormatDib, {}, dib}});
    ASSERT_TRUE(over && std::holds_alternative<ImageCapture>(*over));
    EXPECT_EQ(probe_picture(std::get<ImageCapture>(*over).png), (PictureSize{5, 4}));

    // A bitmap's capture brings the thumbnail its PNG would give; a PNG's capture leaves it to the recorder.
    const auto& from_bitmap = std::get<ImageCapture>(*over);
    ASSERT_TRUE(from_bitmap.thumbnail);
    EXPECT_EQ(*from_bitmap.thumbnail, *make_picture_jpeg(from_bitmap.png, 240, 150, 72));
    EXPECT_FALSE(std::get<ImageCapture>(*blank_then_picture).thumbnail);

    auto png_wins = read_after(board, {{platform::kFormatDib, {}, dib}, named("png", png)});
    EXPECT_EQ(std::get<ImageCapture>(*png_wins).png, png) << "the PNG bytes unchanged";
    auto bad_png = read_after(board, {named("PNG", {1, 2, 3}), {platform::kFormatDib, {}, dib}});
    EXPECT_EQ(probe_picture(std::get<ImageCapture>(*bad_png).png), (PictureSize{5, 4}));
    auto v5_only = read_after(board, {{platform::kFormatDibV5, {}, dib}});
    EXPECT_TRUE(v5_only && std::holds_alternative<ImageCapture>(*v5_only));

    auto palette = dib;
    palette[14] = 8;
    EXPECT_FALSE(read_after(board, {{platform::kFormatDib, {}, palette}}));
    EXPECT_FALSE(read_after(board, {{platform::kFormatUnicodeText, {}, sim::unicode_text_block("x"), true}}))
        << "a block that cannot be locked is passed over";

    auto odd_offset = sim::drop_files_block({"C:\\a"});
    odd_offset[0] = 19;
    EXPECT_EQ(text_of(read_after(board, {{platform::kFormatHdrop, {}, odd_offset}, text("fallback")})), "fallback");
    EXPECT_FALSE(board.is_open()) << "closed on every path";
}

TEST(ClipboardRead, PrivacyMarksSkipTheChange) {
    SimClipboard board;
    struct Case {
        SimFormat mark;
        bool recorded;
    };
    const Case cases[] = {
        {named(std::string(kOperationMarker), sim::u32_block(1)), false},
        {named(std::string(sim::kExcludeFromMonitor), {}), false},
        {named(std::string(sim::kViewerIgnore), {}), false},
        {named(std::string(sim::kCanIncludeInHistory), sim::u32_block(0)), false},
        {named(std::string(sim::kCanIncludeInHistory), sim::u32_block(1)), true},
        {named(std::string(sim::kCanIncludeInHistory), {0, 0}), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_after(board, {text("secret"), c.mark}).has_value(), c.recorded) << c.mark.name;
    }
}

// The board as the listener reads it, telling which formats' data it asked for.
class ReadCount final : public platform::ClipboardSystem {
public:
    explicit ReadCount(SimClipboard& board) : m_board(board) {}
    std::vector<platform::ClipFormat> asked;

    platform::ClipFormat register_format(std::string_view name) override { return m_board.register_format(name); }
    bool open(platform::WindowId owner) override { return m_board.open(owner); }
    bool close() override { return m_board.close(); }
    bool empty() override { return m_board.empty(); }
    bool is_format_available(platform::ClipFormat format) const override { return m_board.is_format_available(format); }
    std::optional<std::size_t> data_size(platform::ClipFormat format) override {
        asked.push_back(format);
        return m_board.data_size(format);
    }
    std::optional<std::vector<std::uint8_t>> lock_data(platform::ClipFormat format) override {
        asked.push_back(format);
        return m_board.lock_data(format);
    }
    bool set_data(platform::ClipFormat format, std::span<const std::uint8_t> bytes) override {
        return m_board.set_data(format, bytes);
    }
    std::uint32_t sequence_number() const override { return m_board.sequence_number(); }
    platform::WindowId create_message_window(std::string_view name) override { return m_board.create_message_window(name); }
    bool add_format_listener(platform::WindowId window) override { return m_board.add_format_listener(window); }
    bool remove_format_listener(platform::WindowId window) override { return m_board.remove_format_listener(window); }
    bool destroy_window(platform::WindowId window) override { return m_board.destroy_window(window); }
    platform::WindowMessage get_message(platform::WindowId window) override { return m_board.get_message(window); }
    bool post_close(platform::WindowId window) override { return m_board.post_close(window); }
    void sleep_ms(int ms) override { m_board.sleep_ms(ms); }

private:
    SimClipboard& m_board;
};

// Of a copy marked secret only the mark is read: its payload never passes through the program (a
// source that serves one paste keeps it for the user).
TEST(ClipboardRead, ASecretsPayloadIsNeverRead) {
    SimClipboard board;
    ReadCount reads(board);
    const auto png = test::png_of(test::gradient(3, 2));
    const SimFormat marks[] = {named(std::string(sim::kExcludeFromMonitor), {}), named(std::string(sim::kViewerIgnore), {}),
                               named(std::string(sim::kCanIncludeInHistory), sim::u32_block(0))};
    const platform::ClipFormat history = board.register_format(sim::kCanIncludeInHistory);
    for (const auto& mark : marks) {
        for (const auto& payload : {text("hunter2"), files({"C:\\vault.kdbx"}), named("PNG", png)}) {
            ASSERT_TRUE(board.copy_as_app({payload, mark}));
            reads.asked.clear();
            EXPECT_FALSE(read_clipboard_change(reads, 0)) << mark.name;
            EXPECT_TRUE(std::ranges::all_of(reads.asked, [&](platform::ClipFormat f) { return f == history; }))
                << mark.name << ": only the history mark's own value is read";
        }
    }
    ASSERT_TRUE(board.copy_as_app({text("plain")}));
    EXPECT_EQ(text_of(read_clipboard_change(reads, 0)), "plain");
}

TEST(ClipboardRead, DropListParsing) {
    std::vector<std::string> many;
    for (int i = 0; i < 250; ++i) many.push_back("C:\\f" + std::to_string(i));
    auto first = parse_drop_list(sim::drop_files_block(many));
    ASSERT_EQ(first.size(), 200u);
    EXPECT_EQ(first.back(), "C:\\f199");

    auto with_long = parse_drop_list(sim::drop_files_block({"a", std::string(1025, 'x'), std::string(1024, 'y'), "b"}));
    EXPECT_EQ(with_long, (std::vector<std::string>{"a", std::string(1024, 'y'), "b"}));
    EXPECT_EQ(parse_drop_list(sim::drop_files_block({"C:\\caf\xc3\xa9", "x"}, false)),
              (std::vector<std::string>{"C:\\caf\u00e9", "x"}));
    EXPECT_EQ(parse_drop_list(build_drop_list({"C:\\\u00e9", "D:\\b"})), (std::vector<std::string>{"C:\\\u00e9", "D:\\b"}));
    auto beyond = sim::drop_files_block({"a"});
    beyond[0] = static_cast<std::uint8_t>(beyond.size() + 1);
    EXPECT_TRUE(parse_drop_list(beyond).empty());
}

TEST(ClipboardWrite, FormatsMarkerAndRefusals) {
    auto board = std::make_shared<SimClipboard>();
    auto writer = make_clipboard_writer(board);
    ASSERT_TRUE(writer->write_text(""));
    EXPECT_EQ(board->peek(platform::kFormatUnicodeText), (std::vector<std::uint8_t>{0, 0}));
    const auto marker = board->register_format(kOperationMarker);
    EXPECT_EQ(board->peek(marker), sim::u32_block(1));

    ASSERT_TRUE(writer->write_text(std::string(200'000, 'x')));
    const auto seq = board->sequence_number();
    EXPECT_EQ(writer->write_text(std::string(200'001, 'x')).error(), ClipboardError::too_large);
    EXPECT_EQ(writer->write_files({}).error(), ClipboardError::invalid);
    EXPECT_EQ(writer->write_files(std::vector<std::string>(201, "C:\\x")).error(), ClipboardError::invalid);
    EXPECT_EQ(writer->write_image(std::vector<std::uint8_t>{1, 2, 3}).error(), ClipboardError::invalid);
    EXPECT_EQ(writer->write_image(test::png_header_claiming(16385, 1)).error(), ClipboardError::invalid);
    EXPECT_EQ(board->sequence_number(), seq) << "refusals leave the clipboard alone";
    EXPECT_EQ(to_string(ClipboardError::invalid), "the content is not valid");

    ASSERT_TRUE(writer->write_files(std::vector<std::string>(200, "C:\\x")));
    const auto png = test::png_of(test::gradient(4, 3, 99));
    ASSERT_TRUE(writer->write_image(png));
    EXPECT_EQ(board->peek(board->register_format("PNG")), png);
    EXPECT_EQ(board->peek(platform::kFormatDib), *png_to_dib(png));
    EXPECT_FALSE(board->peek(platform::kFormatHdrop)) << "each write replaces everything";

    board->hold_open(true);
    const int attempts = board->open_attempts();
    EXPECT_EQ(writer->write_text("late").error(), ClipboardError::busy);
    EXPECT_EQ(board->open_attempts() - attempts, 8);
    EXPECT_EQ(board->slept_ms(), 8 * 15);
    board->hold_open(true, 3);
    EXPECT_TRUE(writer->write_text("after three refusals"));

    board->fail_close(true);
    EXPECT_EQ(writer->write_text("never handed over").error(), ClipboardError::failed);
}

// Records what the recorder tells the page.
struct EventLog {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> events;
    ClipEventSink sink() {
        return [this](std::string_view event, const nlohmann::json& payload) {
            std::lock_guard lock(mutex);
            events.push_back(std::string(event) + ":" + payload.dump());
            cv.notify_all();
        };
    }
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= n; });
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return events.size();
    }
};

class Capture : public ::testing::Test {
protected:
    test::HistoryRig rig;
    std::shared_ptr<SimClipboard> board = std::make_shared<SimClipboard>();
    EventLog log;

    // Closes the window and joins both threads; the recorder has drained what it was handed.
    static void stop(std::shared_ptr<ClipboardRecorder>& recorder) {
        recorder->stop();
        recorder.reset();
    }
    std::vector<std::string> stored_texts() {
        std::vector<std::string> out;
        auto listed = clipboard_list(*rig.history, "", std::nullopt);
        for (const auto& r : *listed) out.push_back(r.text);
        return out;
    }
};

TEST_F(Capture, CopiesAreRecordedAndAnnounced) {
    auto recorder = start_clipboard_capture(board, log.sink(), rig.history);
    ASSERT_TRUE(recorder);
    EXPECT_EQ(board->listeners(), std::vector<std::string>{"BrimvaleClipboardListener"});

    ASSERT_TRUE(board->copy_as_app({text("first")}));
    ASSERT_TRUE(log.wait_for(1));
    EXPECT_EQ(log.events[0], "clipboard-changed:null");
    ASSERT_TRUE(board->copy_as_app({text("first")}));
    ASSERT_TRUE(log.wait_for(2)) << "a repeat re-dates and is announced too";
    ASSERT_TRUE(board->copy_as_app({text("pw"), named(std::string(sim::kExcludeFromMonitor), {})}));
    ASSERT_TRUE(board->wait_idle(std::chrono::seconds(10)));
    ASSERT_TRUE(board->copy_as_app({files({"C:\\f.txt"})}));
    ASSERT_TRUE(log.wait_for(3));
    EXPECT_EQ(stored_texts(), (std::vector<std::string>{"C:\\f.txt", "first"}));

    stop(recorder);
    EXPECT_TRUE(board->listeners().empty());
}

TEST_F(Capture, ASecretIsNotRecordedAndTheNextCopyIs) {
    auto recorder = start_clipboard_capture(board, log.sink(), rig.history);
    ASSERT_TRUE(recorder);
    for (const auto& copy : {std::vector{text("pw"), named(std::string(sim::kExcludeFromMonitor), {})},
                             std::vector{text("after")}}) {
        ASSERT_TRUE(board->copy_as_app(copy));
        ASSERT_TRUE(board->wait_idle(std::chrono::seconds(10)));
    }
    ASSERT_TRUE(log.wait_for(1));
    stop(recorder);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(stored_texts(), std::vector<std::string>{"after"});
}

// Nothing of the recorder's thread still runs once stop returns: the program may exit straight
// after it. The recorder's last act, dropping what it was handed, is made slow here.
TEST_F(Capture, StopReturnsOnceTheRecorderThreadHasEnded) {
    struct SlowToDrop {
        std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
        ~SlowToDrop() {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            dropped->store(true);
        }
    };
    auto slow = std::make_shared<SlowToDrop>();
    const auto dropped = slow->dropped;
    auto sink = log.sink();
    auto recorder = start_clipboard_capture(
        board, [slow = std::move(slow), sink](std::string_view event, const nlohmann::json& payload) { sink(event, payload); },
        rig.history);
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(board->copy_as_app({text("first")}));
    ASSERT_TRUE(log.wait_for(1));
    recorder->stop();
    EXPECT_TRUE(dropped->load());
    EXPECT_EQ(stored_texts(), std::vector<std::string>{"first"});
}

TEST_F(Capture, CopyBackIsNotRecordedAgain) {
    auto runtime = Runtime::create({1, 2});
    auto recorder = start_clipboard_capture(board, log.sink(), rig.history);
    ASSERT_TRUE(recorder);
    auto writer = make_clipboard_writer(board);
    const auto id = rig.insert_text("stored text", 1'700'000'000, true);
    rig.insert_text("newer pinned", 1'700'050'000, true);

    ASSERT_TRUE(clipboard_copy(*runtime, *rig.history, writer, id));
    ASSERT_TRUE(board->wait_idle(std::chrono::seconds(10)));
    EXPECT_GE(board->updates_posted(), 1);
    EXPECT_EQ(log.size(), 0u);
    EXPECT_EQ(stored_texts(), (std::vector<std::string>{"stored text", "newer pinned"})) << "re-dated to the top";
    auto placed = board->peek(platform::kFormatUnicodeText);
    EXPECT_EQ(placed, sim::unicode_text_block("stored text"));

    EXPECT_EQ(clipboard_copy(*runtime, *rig.history, writer, 999).error(), "item not found");
    board->hold_open(true);
    rig.clock->advance(std::chrono::seconds(100));
    EXPECT_EQ(clipboard_copy(*runtime, *rig.history, writer, id).error(), "the clipboard is busy");
    EXPECT_EQ(rig.sql("SELECT created_utc FROM clipboard_items WHERE id = " + std::to_string(id) + ";"),
              std::to_string(rig.clock->now_utc() - 100) + "\n");
    board->hold_open(false);
    stop(recorder);
    runtime->shutdown();
}

TEST_F(Capture, FilesCopiedBackWhileTheyExist) {
    auto runtime = Runtime::create({1, 2});
    auto writer = make_clipboard_writer(board);
    std::vector<std::string> paths;
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
        paths.push_back((rig.dir / name).string());
        std::ofstream(paths.back()) << "x";
    }
    const auto id = rig.insert_files(paths, 1'700'000'000);
    ASSERT_TRUE(clipboard_copy(*runtime, *rig.history, writer, id));
    EXPECT_EQ(parse_drop_list(*board->peek(platform::kFormatHdrop)), paths);

    std::filesystem::remove(paths[1]);
    ASSERT_TRUE(clipboard_copy(*runtime, *rig.history, writer, id));
    EXPECT_EQ(parse_drop_list(*board->peek(platform::kFormatHdrop)), (std::vector<std::string>{paths[0], paths[2]}));

    // A link whose target is gone still has attributes of its own, so it is placed.
    const auto link = (rig.dir / "dangling").string();
    std::filesystem::create_symlink(rig.dir / "gone.txt", link);
    const auto with_link = rig.insert_files({paths[1], link}, 1'700'000'000);
    ASSERT_TRUE(clipboard_copy(*runtime, *rig.history, writer, with_link));
    EXPECT_EQ(parse_drop_list(*board->peek(platform::kFormatHdrop)), (std::vector<std::string>{link}));

    std::filesystem::remove(paths[0]);
    std::filesystem::remove(paths[2]);
    rig.clock->advance(std::chrono::seconds(50));
    const auto seq = board->sequence_number();
    EXPECT_EQ(clipboard_copy(*runtime, *rig.history, writer, id).error(), "those files no longer exist");
    EXPECT_EQ(board->sequence_number(), seq);

    const auto picture_row = rig.insert(Meta{std::nullopt, std::nullopt, ImageMeta{1, 1, 1}}, "image", 1'700'000'000);
    EXPECT_EQ(clipboard_copy(*runtime, *rig.history, writer, picture_row).error(), "this item has no picture");
    runtime->shutdown();
}

TEST_F(Capture, TheSixtyFifthWaitingCaptureIsDropped) {
    auto [sender, receiver] = make_channel<ClipCapture>(kClipChannelSlots);
    auto listener = spawn_clipboard_listener(board, std::move(sender));
    ASSERT_TRUE(listener);
    for (int i = 0; i < 65; ++i) {
        ASSERT_TRUE(board->copy_as_app({text("burst " + std::to_string(i))}));
        ASSERT_TRUE(board->wait_idle(std::chrono::seconds(10)));
    }
    listener->reset();  // the listener ends and lets go of its sending end

    run_clipboard_recorder(std::move(receiver), log.sink(), *rig.history);
    EXPECT_EQ(log.size(), 64u);
    auto stored = *clipboard_list(*rig.history, "", std::nullopt);
    ASSERT_EQ(stored.size(), 64u);
    std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    for (int i = 0; i < 64; ++i) EXPECT_EQ(stored[i].text, "burst " + std::to_string(i));
}

// At the quit the recorder stops recording once its drain has run out: what is left is dropped,
// never waited for (a store another process holds would hold the quit for each of them).
TEST_F(Capture, CapturesLeftPastTheQuitsDrainAreDropped) {
    for (const bool past : {false, true}) {
        SCOPED_TRACE(past ? "drain run out" : "no drain");
        test::HistoryRig fresh;
        EventLog events;
        auto [sender, receiver] = make_channel<ClipCapture>(kClipChannelSlots);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(sender.try_send(TextCapture{"left " + std::to_string(i)}), SendStatus::sent);
        sender.reset();
        auto drain = std::make_shared<RecorderDrain>();
        if (past) drain->until.store(std::chrono::steady_clock::now().time_since_epoch().count());
        run_clipboard_recorder(std::move(receiver), events.sink(), *fresh.history, drain);
        EXPECT_EQ(events.size(), past ? 0u : 3u);
        EXPECT_EQ(clipboard_list(*fresh.history, "", std::nullopt)->size(), past ? 0u : 3u);
    }
}

TEST_F(Capture, NoListenerWindowMeansNoRecorder) {
    board->fail_windows(true);
    EXPECT_FALSE(start_clipboard_capture(board, log.sink(), rig.history));
}

}  // namespace
