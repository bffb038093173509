#include <gtest/gtest.h>

#include "base/runtime.h"
#include "clipboard/snippets.h"
#include "history_rig.h"
#include "platform/sim/sim_clipboard.h"

using namespace brimvale;
using namespace brimvale::clipboard;

namespace {

class Snippets : public ::testing::Test {
protected:
    test::HistoryRig rig;
    SnippetStore store{rig.pool, rig.protector, rig.clock};
};

TEST_F(Snippets, Validation) {
    struct Case {
        std::string name, body;
        std::optional<std::string> error;
    };
    const std::string accented(80, 'a');
    std::string e80;
    for (int i = 0; i < 80; ++i) e80 += "\u00e9";
    const Case cases[] = {
        {std::string(80, 'n'), "b", std::nullopt},
        {"  " + std::string(80, 'n') + "  ", "b", std::nullopt},
        {std::string(81, 'n'), "b", "name is empty or too long"},
        {e80, "b", std::nullopt},
        {" \t\u3000\u00a0", "b", "name is empty or too long"},
        {"n", "", "body is empty or too long"},
        {"n", "   ", std::nullopt},
        {"n", std::string(20'000, 'b'), std::nullopt},
        {"n", std::string(20'001, 'b'), "body is empty or too long"},
        {"", "", "name is empty or too long"},
    };
    for (const auto& c : cases) {
        auto added = add_snippet(store, c.name, c.body);
        if (c.error) EXPECT_EQ(added.error().message(), *c.error) << c.name.size();
        else EXPECT_TRUE(added) << c.name.size();
    }
}

TEST_F(Snippets, StoredProtectedListedInNameOrder) {
    const auto body = std::string("  leading spaces and a line\n");
    const auto notes = *add_snippet(store, "  Notes  ", body);
    EXPECT_EQ(rig.sql("SELECT name, body, created_utc, payload IS NOT NULL FROM snippets WHERE id = " +
                      std::to_string(notes) + ";"),
              "||" + std::to_string(rig.clock->now_utc()) + "|1\n");
    rig.exec("INSERT INTO snippets (id, name, body, created_utc, payload) VALUES (4, '', '', 1, NULL)");
    const auto beta = *add_snippet(store, "beta", "b");
    const auto upper = *add_snippet(store, "Alpha", "A");
    rig.exec("UPDATE snippets SET id = 2 WHERE id = " + std::to_string(upper));
    const auto lower = *add_snippet(store, "alpha", "a");
    rig.exec("UPDATE snippets SET id = 1000 WHERE id = " + std::to_string(lower));

    std::vector<std::pair<std::int64_t, std::string>> listed;
    auto snippets = list_snippets(store);
    for (const auto& s : *snippets) listed.push_back({s.id, s.name});
    EXPECT_EQ(listed, (std::vector<std::pair<std::int64_t, std::string>>{
                          {2, "Alpha"}, {1000, "alpha"}, {beta, "beta"}, {notes, "Notes"}}));
    EXPECT_EQ(get_snippet(store, notes)->value().body, body);

    rig.exec("UPDATE snippets SET payload = x'00' WHERE id = " + std::to_string(beta));
    EXPECT_EQ(list_snippets(store)->size(), 3u);
    EXPECT_FALSE(*get_snippet(store, beta));
    EXPECT_TRUE(*remove_snippet(store, beta));
    EXPECT_FALSE(*remove_snippet(store, beta));

    (void)rig.pool.run([](store::Connection& c) { return c.execute_script("PRAGMA wal_checkpoint(TRUNCATE)"); });
    EXPECT_EQ(test::read_file_bytes(rig.db()).find("leading spaces"), std::string::npos);
    EXPECT_EQ(test::read_file_bytes(rig.dir / "brimvale.db-wal").find("leading spaces"), std::string::npos);
}

TEST_F(Snippets, CopyPlacesTheBodyUntrimmed) {
    auto runtime = Runtime::create({1, 1});
    auto board = std::make_shared<platform::sim::SimClipboard>();
    auto writer = make_clipboard_writer(board);
    const auto id = *add_snippet(store, "greeting", "  hi there \n");
    ASSERT_TRUE(snippet_copy(*runtime, store, writer, id));
    EXPECT_EQ(board->peek(platform::kFormatUnicodeText), platform::sim::unicode_text_block("  hi there \n"));
    EXPECT_EQ(snippet_copy(*runtime, store, writer, id + 1).error(), "snippet not found");
    board->hold_open(true);
    EXPECT_EQ(snippet_copy(*runtime, store, writer, id).error(), "the clipboard is busy");
    runtime->shutdown();
}

TEST_F(Snippets, LegacyRowsMovedAtStart) {
    rig.exec("INSERT INTO snippets (name, body, created_utc) VALUES ('" + std::string(90, 'n') + "', 'old body', 3)");
    EXPECT_EQ(*migrate_legacy_snippets(store), 1u);
    auto listed = *list_snippets(store);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].body, "old body");
    EXPECT_EQ(listed[0].created_utc, 3);
}

}  // namespace
