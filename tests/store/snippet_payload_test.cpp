#include <gtest/gtest.h>

#include "store/migrations.h"
#include "store/snippet_payload.h"
#include "temp_dir.h"

using namespace brimvale;
using namespace brimvale::store;
using brimvale::test::sqlite3_cli;

TEST(SnippetPayload, WrittenCompactAndReadStrictly) {
    EXPECT_EQ(serialize_snippet_payload("N\"a\\me", "line\n\x01 é"), R"({"name":"N\"a\\me","body":"line\n\u0001 é"})");
    auto read = parse_snippet_payload(" \n{\"extra\":[1,{\"name\":2}],\"body\":\"b\",\"name\":\"n\"}\t");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, "n");
    EXPECT_EQ(read->body, "b");
    for (const char* bad : {R"({"name":"n"})", R"({"name":"n","body":"b","name":"m"})", R"({"name":1,"body":"b"})",
                            R"({"name":"n","body":"b"} x)", R"({"name":"n","body":["b"]})", R"(["n","b"])", "",
                            R"({"name":"n","body":"b","x":1,"x":2})"}) {
        EXPECT_FALSE(parse_snippet_payload(bad)) << bad;
    }
}

TEST(SnippetPayload, LegacyRowsAreSealedThenTheLogIsTruncated) {
    test::TempDir dir;
    const auto db = dir / "brimvale.db";
    auto store = open_store(db);
    ASSERT_TRUE(store);
    auto protector = make_key_file_protector(dir / "k.key");
    EXPECT_EQ(move_legacy_snippets(*store, *protector), 0u);

    const std::string long_name(90, 'n');
    ASSERT_TRUE(store->run([&](Connection& c) -> Result<void, DatabaseError> {
        BRIMVALE_TRY_VOID(c.execute("INSERT INTO snippets (name, body, created_utc) VALUES (?, 'plain body text', 11)",
                                    long_name));
        BRIMVALE_TRY_VOID(c.execute("INSERT INTO snippets (name, body, created_utc) VALUES ('greeting', '', 12)"));
        return {};
    }));
    EXPECT_GT(std::filesystem::file_size(dir / "brimvale.db-wal"), 0u);
    EXPECT_EQ(move_legacy_snippets(*store, *protector), 2u);
    EXPECT_EQ(std::filesystem::file_size(dir / "brimvale.db-wal"), 0u) << "checkpointed in TRUNCATE mode";
    EXPECT_EQ(sqlite3_cli(db, "SELECT id, name, body, created_utc, payload IS NOT NULL FROM snippets;"),
              "1|||11|1\n2|||12|1\n");
    EXPECT_EQ(test::read_file_bytes(db).find("plain body text"), std::string::npos) << "old text is overwritten";

    auto sealed = store->run([](Connection& c) {
        return c.query_optional("SELECT payload FROM snippets WHERE id = 1", [](Statement& s) { return s.read_bytes(0); });
    });
    auto opened = open_snippet_payload(*protector, **sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->name, long_name);
    EXPECT_EQ(opened->body, "plain body text");
    EXPECT_FALSE(open_snippet_payload(*make_key_file_protector(dir / "other.key"), **sealed));
}
