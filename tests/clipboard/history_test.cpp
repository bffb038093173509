#include <gtest/gtest.h>

#include "base/base64.h"
#include "clipboard/commands.h"
#include "clipboard/image.h"
#include "clipboard/recording.h"
#include "history_rig.h"
#include "picture_rig.h"
#include "store/settings.h"

using namespace brimvale;
using namespace brimvale::clipboard;

namespace {

class History : public ::testing::Test {
protected:
    test::HistoryRig rig;
    const ClipboardHistory& history() { return *rig.history; }
    std::int64_t now() { return rig.clock->now_utc(); }

    RecordOutcome record(ClipCapture capture) { return *record_clip(history(), capture, now()); }
    std::vector<std::int64_t> list_ids(const std::string& query = "", std::optional<ClipKind> kind = std::nullopt) {
        std::vector<std::int64_t> ids;
        auto listed = clipboard_list(history(), query, kind);
        for (const auto& r : *listed) ids.push_back(r.id);
        return ids;
    }
};

TEST_F(History, TextRepeatsAreRedatedAndLimitsSkip) {
    EXPECT_EQ(record(TextCapture{"abc"}), RecordOutcome::inserted);
    rig.clock->advance(std::chrono::seconds(10));
    EXPECT_EQ(record(TextCapture{"abc"}), RecordOutcome::redated);
    EXPECT_EQ(rig.sql("SELECT COUNT(*), MAX(created_utc) FROM clipboard_items;"), "1|" + std::to_string(now()) + "\n");
    EXPECT_EQ(record(TextCapture{"abc "}), RecordOutcome::inserted);
    EXPECT_EQ(record(TextCapture{" \t\r\n"}), RecordOutcome::ignored);
    EXPECT_EQ(record(TextCapture{std::string(200'000, 'x')}), RecordOutcome::inserted);
    EXPECT_EQ(record(TextCapture{std::string(200'001, 'y')}), RecordOutcome::ignored);

    ASSERT_TRUE(store::settings_set_value(rig.pool, "clipboard_enabled", "0"));
    EXPECT_EQ(record(TextCapture{"while off"}), RecordOutcome::ignored);
    ASSERT_TRUE(store::settings_set_value(rig.pool, "clipboard_enabled", "false"));
    EXPECT_EQ(record(TextCapture{"false is on"}), RecordOutcome::inserted);
    EXPECT_EQ(rig.sql("SELECT COUNT(*), COUNT(blob) FROM clipboard_items;"), "4|0\n");
}

TEST_F(History, OnlyTheHundredNewestTextsCountAsRepeats) {
    rig.insert_text("old", 1'700'000'000);
    for (int i = 0; i < 100; ++i) rig.insert_text("t" + std::to_string(i), 1'700'000'001 + i);
    EXPECT_EQ(record(TextCapture{"old"}), RecordOutcome::inserted);
    EXPECT_EQ(rig.sql("SELECT COUNT(*) FROM clipboard_items WHERE created_utc = 1700000000;"), "1\n");
}

TEST_F(History, FileListsCompareInOrder) {
    const std::vector<std::string> ab = {"C:\\a.txt", "C:\\b.txt"};
    EXPECT_EQ(record(FilesCapture{ab}), RecordOutcome::inserted);
    EXPECT_EQ(record(FilesCapture{{"C:\\b.txt", "C:\\a.txt"}}), RecordOutcome::inserted);
    EXPECT_EQ(record(FilesCapture{ab}), RecordOutcome::redated);
    EXPECT_EQ(record(FilesCapture{{}}), RecordOutcome::ignored);
    EXPECT_EQ(record(FilesCapture{std::vector<std::string>(201, "C:\\x")}), RecordOutcome::ignored);
    EXPECT_EQ(record(FilesCapture{std::vector<std::string>(200, "C:\\x")}), RecordOutcome::inserted);
    EXPECT_EQ(record(FilesCapture{{std::string("C:\\bad\xff.txt")}}), RecordOutcome::inserted);
    auto listed = *clipboard_list(history(), "bad", std::nullopt);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].text, "C:\\bad\uFFFD.txt");
}

TEST_F(History, PicturesByFingerprintWithThumbnail) {
    const auto png = test::png_of(test::gradient(1000, 100));
    EXPECT_EQ(record(ImageCapture{png}), RecordOutcome::inserted);
    const auto id = list_ids().at(0);
    ASSERT_TRUE(*clipboard_pin(history(), id, true));
    rig.clock->advance(std::chrono::hours(24 * 90));
    EXPECT_EQ(record(ImageCapture{png}), RecordOutcome::redated);
    EXPECT_EQ(rig.sql("SELECT pinned, created_utc = " + std::to_string(now()) + ", length(fingerprint) FROM clipboard_items;"),
              "1|1|64\n");
    // The same pixels in other bytes (here a byte after the end) are another picture.
    auto other = png;
    other.push_back(0);
    EXPECT_EQ(record(ImageCapture{other}), RecordOutcome::inserted);
    EXPECT_EQ(record(ImageCapture{{1, 2, 3}}), RecordOutcome::ignored);

    auto thumb = fetch_picture_column(history(), PictureColumn::thumb, id);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(probe_picture(*thumb), (PictureSize{240, 24}));
    EXPECT_EQ(*fetch_picture_column(history(), PictureColumn::blob, id), png);
    auto listed = *clipboard_list(history(), "", ClipKind::image);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].image_bytes, png.size());
    EXPECT_EQ(listed[0].preview, "Image \u00B7 1000\u00D7100");
}

TEST_F(History, PictureBudgetIsExact) {
    // Stored sizes only matter: two unpinned rows that fill the budget exactly.
    rig.exec("INSERT INTO clipboard_items (created_utc, pinned, payload, kind, blob, thumb) VALUES "
             "(10, 0, x'00', 'image', zeroblob(209715200), NULL), (20, 0, x'00', 'image', zeroblob(209715100), zeroblob(100)),"
             "(5, 1, x'00', 'image', NULL, NULL)");
    ASSERT_EQ(*image_bytes_total(history()), 419'430'400);
    ASSERT_TRUE(enforce_image_budget(history()));
    EXPECT_EQ(rig.sql("SELECT COUNT(*) FROM clipboard_items;"), "3\n");

    rig.exec("UPDATE clipboard_items SET thumb = zeroblob(101) WHERE created_utc = 20");
    ASSERT_TRUE(enforce_image_budget(history()));
    EXPECT_EQ(rig.sql("SELECT created_utc FROM clipboard_items ORDER BY created_utc;"), "5\n20\n");
}

TEST_F(History, PictureBudgetCountsOnlyWhatWasDeleted) {
    rig.history->image_budget = 500;
    rig.exec("INSERT INTO clipboard_items (created_utc, pinned, payload, kind, blob) VALUES "
             "(10, 0, x'00', 'image', zeroblob(300)), (20, 0, x'00', 'image', zeroblob(300)),"
             "(30, 0, x'00', 'image', zeroblob(300))");
    // The second-oldest picture is pinned while the clean-up runs, after the candidates were read.
    rig.exec("CREATE TRIGGER pin_meanwhile AFTER DELETE ON clipboard_items WHEN OLD.created_utc = 10 "
             "BEGIN UPDATE clipboard_items SET pinned = 1 WHERE created_utc = 20; END");
    ASSERT_TRUE(enforce_image_budget(history()));
    EXPECT_EQ(rig.sql("SELECT created_utc, pinned FROM clipboard_items;"), "20|1\n");
}

TEST_F(History, PinnedPicturesOverTheBudgetEvictEveryUnpinnedOne) {
    rig.history->image_budget = 1000;
    rig.exec("INSERT INTO clipboard_items (created_utc, pinned, payload, kind, blob) VALUES (1, 1, x'00', 'image', zeroblob(2000))");
    EXPECT_EQ(record(ImageCapture{test::png_of(test::gradient(20, 20))}), RecordOutcome::inserted);
    EXPECT_EQ(rig.sql("SELECT COUNT(*), SUM(pinned) FROM clipboard_items;"), "1|1\n");
}

TEST_F(History, ListCapsAtSixHundredWithPinnedFirst) {
    for (int i = 0; i < 50; ++i) rig.insert_text("loose " + std::to_string(i), 1'700'086'000 + i);
    for (int i = 0; i < 650; ++i) rig.insert_text("kept " + std::to_string(i), 1'700'000'000 + i, true);
    auto all = *clipboard_list(history(), "", std::nullopt);
    ASSERT_EQ(all.size(), 600u);
    EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](const ClipRecord& r) { return r.pinned; }));
    EXPECT_EQ(all.front().text, "kept 649");
    EXPECT_TRUE((*clipboard_list(history(), "loose", std::nullopt)).empty());
}

TEST_F(History, OrderPinnedThenNewestThenHigherId) {
    const auto a = rig.insert_text("a", 1'700'080'000);
    const auto b = rig.insert_text("b", 1'700'080'000);
    const auto c = rig.insert_text("c", 1'700'070'000, true);
    const auto d = rig.insert_text("d", 1'700'085'000);
    EXPECT_EQ(list_ids(), (std::vector<std::int64_t>{c, d, b, a}));
}

TEST_F(History, QueryLengthSearchAndKinds) {
    const auto text = rig.insert_text(std::string("Hello World, ").append(300, '.').append(" deep needle"), 1'700'080'001);
    const auto link = rig.insert_text("https://example.com/Path", 1'700'080'002);
    const auto code = rig.insert_text("const f = () => {}", 1'700'080'003);
    const auto files = rig.insert_files({"C:\\Projects\\Report.pdf", "D:\\other.txt"}, 1'700'080'004);
    rig.exec("INSERT INTO clipboard_items (created_utc, payload, kind) VALUES (1700080005, x'0102', 'text')");
    ImageMeta image{4, 4, 99};
    Meta meta;
    meta.image = image;
    const auto picture = rig.insert(meta, "image", 1'700'080'006);

    EXPECT_TRUE(clipboard_list(history(), std::string(200, 'q'), std::nullopt));
    EXPECT_EQ(clipboard_list(history(), std::string(200, 'q') + " ", std::nullopt).error(), "query too long");
    EXPECT_TRUE(clipboard_list(history(), std::string(199, 'q') + "\U0001F600", std::nullopt));

    struct Case {
        std::string query;
        std::optional<ClipKind> kind;
        std::vector<std::int64_t> ids;
    };
    const Case cases[] = {
        {" \t ", std::nullopt, {picture, files, code, link, text}},
        {"", ClipKind::image, {picture}},
        {"x", ClipKind::image, {}},
        {"HELLO", std::nullopt, {text}},
        {"needle", std::nullopt, {text}},
        {"example.COM/path", std::nullopt, {link}},
        {"projects", std::nullopt, {files}},
        {"", ClipKind::text, {text}},
        {"", ClipKind::link, {link}},
        {"", ClipKind::code, {code}},
        {"", ClipKind::files, {files}},
    };
    for (const auto& c : cases) EXPECT_EQ(list_ids(c.query, c.kind), c.ids) << "query '" << c.query << "'";
    EXPECT_EQ(clipboard_status(history())->count, 6) << "the unreadable row still counts";
}

TEST_F(History, RetentionFollowsTheClock) {
    ASSERT_TRUE(clipboard_set_retention(history(), 1));
    const auto stays = rig.insert_text("at the cut-off", 1'700'000'000);
    rig.insert_text("one second older", 1'699'999'999);
    const auto pinned = rig.insert_text("pinned forever", 0, true);
    ASSERT_TRUE(clipboard_set_enabled(history(), false));
    EXPECT_EQ(clipboard_status(history())->count, 3) << "status runs no prune";
    EXPECT_EQ(list_ids(), (std::vector<std::int64_t>{pinned, stays})) << "the list prunes even while off";

    rig.clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(*clipboard_pin(history(), pinned, false));
    EXPECT_TRUE(list_ids().empty());
}

TEST_F(History, StatusAndSettings) {
    struct Case {
        const char* stored;
        std::int64_t effective;
    };
    for (const auto& c : {Case{"0", 1}, Case{"-5", 1}, Case{"abc", 30}, Case{" 7", 30}, Case{"400", 365}, Case{"1000", 365}}) {
        ASSERT_TRUE(store::settings_set_value(rig.pool, "clipboard_retention_days", c.stored));
        EXPECT_EQ(clipboard_status(history())->retention_days, c.effective) << c.stored;
    }
    for (std::int64_t bad : {0, -5, 366}) {
        EXPECT_EQ(clipboard_set_retention(history(), bad).error(), ClipboardHistoryError::retention_out_of_range);
    }
    EXPECT_EQ(to_string(ClipboardHistoryError::retention_out_of_range), "retention must be between 1 and 365 days");
    ASSERT_TRUE(clipboard_set_retention(history(), 365));
    EXPECT_EQ(rig.sql("SELECT value FROM settings WHERE key = 'clipboard_retention_days';"), "365\n");

    EXPECT_TRUE(clipboard_status(history())->enabled);
    rig.insert_text("stays", now());
    ASSERT_TRUE(clipboard_set_enabled(history(), false));
    auto status = *clipboard_status(history());
    EXPECT_FALSE(status.enabled);
    EXPECT_EQ(status.count, 1);
    EXPECT_EQ(rig.sql("SELECT value FROM settings WHERE key = 'clipboard_enabled';"), "0\n");
}

TEST_F(History, ItemCommands) {
    const auto text = rig.insert_text("words", now());
    EXPECT_EQ(clipboard_thumb(history(), text).error(), ClipboardHistoryError::no_picture);
    EXPECT_EQ(clipboard_preview(history(), 999).error(), ClipboardHistoryError::no_picture);

    ASSERT_EQ(record(ImageCapture{test::png_of(test::gradient(400, 1600, 0))}), RecordOutcome::inserted);
    const auto picture = list_ids("", ClipKind::image).at(0);
    auto preview = *clipboard_preview(history(), picture);
    ASSERT_TRUE(preview.starts_with("data:image/jpeg;base64,"));
    auto jpeg = *base64_decode_strict(preview.substr(23));
    EXPECT_EQ(probe_picture(jpeg), (PictureSize{100, 400}));
    auto flat = *decode_picture(jpeg);
    EXPECT_NEAR(flat.pixels[200], 28, 1);
    EXPECT_NEAR(flat.pixels[202], 30, 1);
    EXPECT_TRUE(clipboard_thumb(history(), picture)->starts_with("data:image/jpeg;base64,/9j/"));

    rig.exec("UPDATE clipboard_items SET blob = x'00112233' WHERE id = " + std::to_string(picture));
    EXPECT_EQ(clipboard_preview(history(), picture).error(), ClipboardHistoryError::protect_failed);

    EXPECT_TRUE(*clipboard_pin(history(), text, true));
    EXPECT_TRUE(*clipboard_pin(history(), text, true));
    EXPECT_FALSE(*clipboard_pin(history(), 999, true));
    EXPECT_TRUE(*clipboard_delete(history(), picture));
    EXPECT_FALSE(*clipboard_delete(history(), picture));

    for (int i = 0; i < 4; ++i) rig.insert_text("p" + std::to_string(i), now(), true);
    for (int i = 0; i < 7; ++i) rig.insert_text("u" + std::to_string(i), now());
    EXPECT_EQ(*clipboard_clear(history(), false), 7u);
    EXPECT_EQ(*clipboard_clear(history(), true), 5u);
    EXPECT_EQ(*clipboard_clear(history(), true), 0u);
}

}  // namespace
