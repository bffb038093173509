// The clipboard history through the running program: copies made by other applications, content
// marked private, copies written back by the program itself, the query limit, and snippets at rest.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"

namespace {

using namespace brimvale::testing;
using namespace std::chrono_literals;

std::filesystem::path make_temp_dir() {
    char pattern[] = "/tmp/brimvale-clip-XXXXXX";
    return mkdtemp(pattern);
}

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

json text_format(const std::string& text) { return {{"kind", "text"}, {"text", text}}; }

class HarnessClipboard : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_harness.ready()); }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    void copy_as_app(json formats) { m_harness.control({{"op", "clipboard_copy_as_app"}, {"formats", std::move(formats)}}); }

    json list(const std::string& query = "") {
        auto reply = m_harness.call(++m_id, "clipboard_list", {{"query", query}});
        EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
        return reply["value"];
    }

    // Polls the list until it holds an item that `wanted` takes; the list then.
    json wait_for_item(const std::function<bool(const json&)>& wanted, const std::string& what) {
        for (int i = 0; i < 2000; ++i) {
            auto items = list();
            for (const auto& item : items)
                if (wanted(item)) return items;
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "never recorded: " << what;
        return json::array();
    }
    json wait_for_text(const std::string& text) {
        return wait_for_item([&](const json& item) { return item["text"] == text; }, text);
    }

    std::filesystem::path m_dir = make_temp_dir();
    Harness m_harness{m_dir / "data"};
    int m_id = 0;
};

TEST_F(HarnessClipboard, ACopyByAnotherAppIsListedAndAnnounced) {
    copy_as_app(json::array({text_format("Meet at 10 by the fountain")}));
    json event;
    for (int i = 0; i < 100'000 && event.is_null(); ++i) {
        auto m = m_harness.ipc().receive();
        if (m.value("event", "") == "clipboard-changed") event = m;
    }
    ASSERT_FALSE(event.is_null()) << "no clipboard-changed event";
    EXPECT_TRUE(event["payload"].is_null());
    // The event comes after the item is stored.
    auto items = list();
    ASSERT_EQ(items.size(), 1u) << items.dump();
    EXPECT_EQ(items[0]["kind"], "text");
    EXPECT_EQ(items[0]["text"], "Meet at 10 by the fountain");
    EXPECT_EQ(items[0]["pinned"], false);
    EXPECT_EQ(items[0]["words"], 6);
}

TEST_F(HarnessClipboard, PrivacyMarkedContentIsNeverRecorded) {
    const json markers[] = {
        {{"kind", "exclude"}},
        {{"kind", "viewer_ignore"}},
        {{"kind", "history"}, {"value", 0}},
    };
    for (const auto& marker : markers) copy_as_app(json::array({text_format("hunter2 " + marker.dump()), marker}));
    // Captures are recorded in order: once this one is listed, the private ones were passed over.
    copy_as_app(json::array({text_format("an ordinary note")}));
    auto items = wait_for_text("an ordinary note");
    EXPECT_EQ(items.size(), 1u) << items.dump();
    EXPECT_EQ(list("hunter2"), json::array());
}

TEST_F(HarnessClipboard, WhatTheProgramCopiesBackIsNotRecordedAgain) {
    // Copying back a file list leaves out a file that is gone, so a recorded copy back would be a new
    // item, not a re-dated one.
    const auto kept = m_dir / "kept.txt";
    const auto gone = m_dir / "gone.txt";
    std::ofstream(kept) << "kept";
    std::ofstream(gone) << "gone";
    copy_as_app(json::array({{{"kind", "files"}, {"paths", {kept.string(), gone.string()}}}}));
    // A copy made before the last one was read replaces it unseen, as on any clipboard.
    wait_for_item([](const json& item) { return item["kind"] == "files"; }, "the file list");
    copy_as_app(json::array({text_format("first barrier")}));
    auto items = wait_for_text("first barrier");
    ASSERT_EQ(items.size(), 2u) << items.dump();
    ASSERT_EQ(items[1]["kind"], "files");
    std::filesystem::remove(gone);

    auto copied = m_harness.call(++m_id, "clipboard_copy", {{"id", items[1]["id"]}});
    ASSERT_TRUE(copied["ok"].get<bool>()) << copied.dump();
    auto on_board = m_harness.control({{"op", "clipboard_contents"}});
    bool marked = false, files = false;
    for (const auto& format : on_board) {
        marked = marked || format["name"] == "BrimvaleClipboardOperation";
        if (format.contains("paths")) {
            files = true;
            EXPECT_EQ(format["paths"], json::array({kept.string()}));
        }
    }
    EXPECT_TRUE(marked) << on_board.dump();
    EXPECT_TRUE(files) << on_board.dump();

    auto snippet = m_harness.call(++m_id, "snippets_add", {{"name", "Sign-off"}, {"body", "Kind regards, Ada"}});
    ASSERT_TRUE(snippet["ok"].get<bool>()) << snippet.dump();
    auto written = m_harness.call(++m_id, "snippet_copy", {{"id", snippet["value"]}});
    ASSERT_TRUE(written["ok"].get<bool>()) << written.dump();

    copy_as_app(json::array({text_format("second barrier")}));
    items = wait_for_text("second barrier");
    EXPECT_EQ(items.size(), 3u) << items.dump();
    EXPECT_EQ(list("Kind regards"), json::array());
    int file_items = 0;
    for (const auto& item : items) file_items += item["kind"] == "files";
    EXPECT_EQ(file_items, 1) << items.dump();
}

TEST_F(HarnessClipboard, AQueryOfMoreThan200CharactersIsRefused) {
    copy_as_app(json::array({text_format("résumé draft")}));
    wait_for_text("résumé draft");
    struct Case {
        std::string query;
        bool refused;
    } cases[] = {
        {std::string(200, 'x'), false},
        {std::string(201, 'x'), true},
        {[] {  // two bytes each: characters count, not bytes
             std::string s;
             for (int i = 0; i < 200; ++i) s += "é";
             return s;
         }(),
         false},
        {" " + std::string(199, 'x') + " ", true},  // counted before trimming
    };
    for (const auto& c : cases) {
        auto reply = m_harness.call(++m_id, "clipboard_list", {{"query", c.query}});
        if (c.refused) {
            EXPECT_EQ(reply, (json{{"id", m_id}, {"ok", false}, {"error", "query too long"}}));
        } else {
            EXPECT_EQ(reply, (json{{"id", m_id}, {"ok", true}, {"value", json::array()}})) << c.query.size();
        }
    }
    EXPECT_EQ(list("  RÉSUMÉ ").size(), 1u);
}

TEST_F(HarnessClipboard, SnippetsAndHistoryAreNotReadableInTheDatabaseFile) {
    const std::string name = "Door code";
    const std::string body = "the door code is 4921-7730";
    auto added = m_harness.call(++m_id, "snippets_add", {{"name", name}, {"body", body}});
    ASSERT_TRUE(added["ok"].get<bool>()) << added.dump();
    copy_as_app(json::array({text_format("passport number X1234567")}));
    wait_for_text("passport number X1234567");
    auto listed = m_harness.call(++m_id, "snippets_list");
    ASSERT_EQ(listed["value"].size(), 1u) << listed.dump();
    EXPECT_EQ(listed["value"][0]["body"], body);

    std::string bytes;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir / "data"))
        if (entry.path().filename().string().starts_with("brimvale.db")) bytes += read_bytes(entry.path());
    ASSERT_FALSE(bytes.empty());
    for (const std::string& secret : {name, body, std::string("4921-7730"), std::string("X1234567")})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
}


// The reply's bytes as the page receives them: member order, escapes, numbers and nulls of every kind
// of item. Only the times are read back from the reply; the harness's clock follows the real time.
TEST_F(HarnessClipboard, TheListReplyIsWrittenExactly) {
    // A 1x1 PNG.
    const std::string png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
    const json copies[] = {
        json::array({text_format("Tab\there, \"quoted\", back\\slash, bell\x07, del\x7f: caf\u00e9 \u2603 \U0001F600\r\nnext")}),
        json::array({text_format("https://example.com/a?b=c&d=%20")}),
        json::array({text_format("const x = () => { return 1; };\nexport default x;")}),
        json::array({{{"kind", "files"}, {"paths", {"C:\\Users\\me\\a \"b\".txt", "/tmp/\u00e9t\u00e9.txt"}}}}),
        json::array({{{"kind", "png"}, {"base64", png}}}),
    };
    for (const auto& formats : copies) {
        m_harness.control({{"op", "clock_advance"}, {"seconds", 1}});
        copy_as_app(formats);
        while (m_harness.ipc().receive().value("event", "") != "clipboard-changed") {
        }
    }
    ASSERT_TRUE(m_harness.call(++m_id, "clipboard_pin", {{"id", 2}, {"pinned", true}})["ok"].get<bool>());

    const int id = ++m_id;
    const std::string text = m_harness.call_text(id, "clipboard_list", {{"query", ""}});
    const json reply = json::parse(text);
    ASSERT_EQ(reply["value"].size(), 5u) << text;
    std::vector<std::string> at;
    for (const auto& item : reply["value"]) at.push_back(std::to_string(item["created_utc"].get<std::int64_t>()));
    const std::string expected =
        R"({"id":)" + std::to_string(id) + R"(,"ok":true,"value":[)"
        R"({"id":2,"created_utc":)" + at[0] + R"(,"pinned":true,"kind":"link","preview":"https://example.com/a?b=c&d=%20",)"
        R"("text":"https://example.com/a?b=c&d=%20","truncated":false,"chars":31,"words":1,"lines":1,)"
        R"("image_width":null,"image_height":null,"image_bytes":null,"file_count":null},)"
        R"({"id":5,"created_utc":)" + at[1] + R"(,"pinned":false,"kind":"image","preview":"Image · 1×1","text":"",)"
        R"("truncated":false,"chars":0,"words":0,"lines":0,"image_width":1,"image_height":1,"image_bytes":70,)"
        R"("file_count":null},)"
        R"({"id":4,"created_utc":)" + at[2] + R"(,"pinned":false,"kind":"files","preview":"a \"b\".txt and 1 more",)"
        R"("text":"C:\\Users\\me\\a \"b\".txt\n/tmp/été.txt","truncated":false,"chars":34,"words":3,"lines":2,)"
        R"("image_width":null,"image_height":null,"image_bytes":null,"file_count":2},)"
        R"({"id":3,"created_utc":)" + at[3] + R"(,"pinned":false,"kind":"code",)"
        R"("preview":"const x = () => { return 1; }; export default x;",)"
        R"("text":"const x = () => { return 1; };\nexport default x;","truncated":false,"chars":48,"words":12,"lines":2,)"
        R"("image_width":null,"image_height":null,"image_bytes":null,"file_count":null},)"
        R"({"id":1,"created_utc":)" + at[4] + R"(,"pinned":false,"kind":"text",)"
        R"("preview":"Tab here, \"quoted\", back\\slash, bell\u0007, del)" "\x7f" R"(: café ☃ 😀 next",)"
        R"("text":"Tab\there, \"quoted\", back\\slash, bell\u0007, del)" "\x7f" R"(: café ☃ 😀\r\nnext","truncated":false,)"
        R"("chars":59,"words":10,"lines":2,"image_width":null,"image_height":null,"image_bytes":null,"file_count":null}]})";
    EXPECT_EQ(text, expected);
}

}  // namespace

namespace {

// Old unpinned items expire with the retention setting as the program's clock moves on; pinned ones stay.
TEST_F(HarnessClipboard, RetentionPrunesOldUnpinnedItemsOnTheTestClock) {
    ASSERT_TRUE(m_harness.call(++m_id, "clipboard_set_retention", {{"days", 1}})["ok"].get<bool>());
    copy_as_app(json::array({text_format("keep me")}));
    auto items = wait_for_text("keep me");
    ASSERT_TRUE(m_harness.call(++m_id, "clipboard_pin", {{"id", items[0]["id"]}, {"pinned", true}})["ok"].get<bool>());
    copy_as_app(json::array({text_format("forget me")}));
    wait_for_text("forget me");

    // The clock also follows the real time: leave it a minute's slack either side of the day.
    m_harness.control({{"op", "clock_advance"}, {"seconds", 86'400 - 60}});
    EXPECT_EQ(list().size(), 2u) << "a day has not passed yet";
    m_harness.control({{"op", "clock_advance"}, {"seconds", 120}});
    auto left = list();
    ASSERT_EQ(left.size(), 1u) << left.dump();
    EXPECT_EQ(left[0]["text"], "keep me");
}

// The list holds at most 600 items, pinned ones first.
TEST_F(HarnessClipboard, TheListIsCappedAt600WithPinnedItemsFirst) {
    // Like a real clipboard, a copy replaced before the program read it is never seen: each copy
    // waits for its "clipboard-changed" (nothing else has been asked yet, so none is stale).
    for (int i = 0; i < 605; ++i) {
        m_harness.control({{"op", "clock_advance"}, {"seconds", 1}});
        copy_as_app(json::array({text_format("copy " + std::to_string(i))}));
        while (m_harness.ipc().receive().value("event", "") != "clipboard-changed") {
        }
    }
    // The 600 newest are copies 5 to 604; a pinned one moves to the front.
    auto found = list("copy 300");
    ASSERT_EQ(found.size(), 1u) << found.dump();
    ASSERT_TRUE(m_harness.call(++m_id, "clipboard_pin", {{"id", found[0]["id"]}, {"pinned", true}})["ok"].get<bool>());
    auto items = list();
    ASSERT_EQ(items.size(), 600u);
    EXPECT_EQ(items[0]["text"], "copy 300");
    EXPECT_EQ(items[1]["text"], "copy 604");
    EXPECT_EQ(items[599]["text"], "copy 5");
}

}  // namespace
