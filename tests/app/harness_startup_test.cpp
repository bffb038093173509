// The whole program through the harness: set-up's placement of the island, the island commands,
// click-through following the simulated cursor, the order of replies, and a failing set-up.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "store/migrations.h"
#include "store/settings.h"
#include "support/harness.h"

namespace {

using namespace brimvale::testing;
using namespace std::chrono_literals;

std::filesystem::path make_temp_dir() {
    char pattern[] = "/tmp/brimvale-app-XXXXXX";
    return mkdtemp(pattern);
}

class HarnessApp : public ::testing::Test {
protected:
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::filesystem::path m_dir = make_temp_dir();
    std::filesystem::path m_data = m_dir / "data";
};

TEST_F(HarnessApp, PlacesTheIslandAtItsDefaultAndAtASavedSpot) {
    {
        Harness harness(m_data);
        ASSERT_TRUE(harness.ready());
        EXPECT_EQ(harness.call_text(1, "island_placement"),
                  R"({"id":1,"ok":true,"value":{"dock":"top","dragging":false,"pill":{"x":480.0,"y":0.0},)"
                  R"("area":{"left":-480.0,"top":0.0,"right":1440.0,"bottom":1040.0}}})");
        auto window = harness.control({{"op", "window_state"}});
        EXPECT_EQ(window["position"], (json{{"x", 480}, {"y", 0}}));
        EXPECT_EQ(window["size"], (json{{"width", 960}, {"height", 760}}));
        EXPECT_TRUE(window["visible"].get<bool>());
        EXPECT_EQ(harness.call(2, "get_assistant_state")["value"], "idle");
    }
    {
        auto store = brimvale::store::open_store(m_data / "brimvale.db");
        ASSERT_TRUE(store);
        ASSERT_TRUE(brimvale::store::settings_set_value(*store, "island_spot", "1920,0,top_right"));
    }
    Harness harness(m_data);
    ASSERT_TRUE(harness.ready());
    EXPECT_EQ(harness.call_text(1, "island_placement"),
              R"({"id":1,"ok":true,"value":{"dock":"top_right","dragging":false,"pill":{"x":960.0,"y":0.0},)"
              R"("area":{"left":-960.0,"top":0.0,"right":960.0,"bottom":1040.0}}})");
    EXPECT_EQ(harness.control({{"op", "window_state"}})["position"], (json{{"x", 960}, {"y", 0}}));
}

TEST_F(HarnessApp, HitAreaRefusalsComeInTheirOrder) {
    Harness harness(m_data);
    ASSERT_TRUE(harness.ready());
    json seventeen = json::array();
    for (int i = 0; i < 17; ++i) seventeen.push_back({{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}});
    json bad = json::array({{{"x", 0}, {"y", 0}, {"width", -1}, {"height", 10}}});
    json good = json::array({{{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}});
    struct Case {
        json version;
        json rects;
        json expected;
    } cases[] = {
        {0, seventeen, {{"ok", false}, {"error", "too many hit rectangles"}}},  // count before version
        {0, bad, {{"ok", false}, {"error", "invalid hit rectangle"}}},          // rectangle before version
        {0, good, {{"ok", false}, {"error", "stale hit area version"}}},
        {1, good, {{"ok", true}, {"value", nullptr}}},
        {1, good, {{"ok", false}, {"error", "stale hit area version"}}},
    };
    int id = 0;
    for (const auto& c : cases) {
        auto reply = harness.call(++id, "publish_hit_area", {{"version", c.version}, {"rects", c.rects}});
        reply.erase("id");
        EXPECT_EQ(reply, c.expected) << "case " << id;
    }
}

// The window takes a published hit area before the publish is answered, so a click the page makes
// possible with it lands at once; the compositor coming or going keeps it.
TEST_F(HarnessApp, APublishedHitAreaTakesClicksAtOnce) {
    Harness harness(m_data);
    ASSERT_TRUE(harness.ready());
    auto hit = [&](json x, json y) { return harness.control_reply({{"op", "window_hit"}, {"x", x}, {"y", y}}); };
    for (int version = 1; version <= 3; ++version) {
        const int height = 40 * version;
        ASSERT_TRUE(harness.call(version, "publish_hit_area",
                                 {{"version", version},
                                  {"rects", json::array({{{"x", 400}, {"y", 0}, {"width", 160}, {"height", height}}})}})["ok"]);
        EXPECT_EQ(hit(450, height - 1)["value"], true) << "version " << version;
        EXPECT_EQ(hit(450, height)["value"], false) << "version " << version;
    }
    for (bool running : {false, true}) {
        ASSERT_TRUE(harness.control_reply({{"op", "compositor_set"}, {"running", running}})["ok"]);
        EXPECT_EQ(hit(450, 100)["value"], true) << "compositor running " << running;
    }
    for (auto [x, y] : {std::pair<json, json>{"1", 2}, {1.5, 2}, {1, nullptr}, {1, 1e12}})
        EXPECT_EQ(hit(x, y)["error"], "x and y must be whole numbers of pixels") << x << "," << y;
    EXPECT_EQ(harness.control_reply({{"op", "compositor_set"}, {"running", "yes"}})["error"], "running must be true or false");
}

TEST_F(HarnessApp, ClickThroughFollowsTheCursorOverTheHitArea) {
    Harness harness(m_data);
    ASSERT_TRUE(harness.ready());
    ASSERT_TRUE(harness.call(1, "publish_hit_area",
                             {{"version", 1}, {"rects", json::array({{{"x", 400}, {"y", 0}, {"width", 160}, {"height", 40}}})}})["ok"]);
    // The window sits at (480, 0): the rectangle covers (880..1040, 0..40) of the desktop.
    harness.control({{"op", "set_cursor"}, {"x", 900}, {"y", 10}});
    EXPECT_TRUE(harness.wait_for_click_through(false));
    harness.control({{"op", "set_cursor"}, {"x", 100}, {"y", 500}});
    EXPECT_TRUE(harness.wait_for_click_through(true));
    harness.control({{"op", "set_cursor"}, {"x", 1039}, {"y", 39}});
    EXPECT_TRUE(harness.wait_for_click_through(false));
}

TEST_F(HarnessApp, CursorFramesAreExactOverTheWindowAndCoarseOutside) {
    Harness harness(m_data);
    ASSERT_TRUE(harness.ready());
    harness.control({{"op", "set_cursor"}, {"x", 500}, {"y", 13}});
    auto next_frame = [&] {
        while (true) {
            auto m = harness.ipc().receive();
            if (m.value("event", "") == "cursor-frame") return m["payload"];
        }
    };
    auto frame = next_frame();
    while (frame["x"] != 20.0) frame = next_frame();  // a frame from before the move may come first
    EXPECT_EQ(frame, (json{{"present", true}, {"inside", false}, {"x", 20.0}, {"y", 13.0}}));
    // Below the window: only the 32-pixel cell is told.
    harness.control({{"op", "set_cursor"}, {"x", 500}, {"y", 1000}});
    frame = next_frame();
    EXPECT_EQ(frame, (json{{"present", false}, {"inside", false}, {"x", 32.0}, {"y", 992.0}}));
}

TEST_F(HarnessApp, SyncRepliesKeepTheirOrderAroundAnAsyncCall) {
    Harness harness(m_data);
    ASSERT_TRUE(harness.ready());
    auto& ipc = harness.ipc();
    ipc.send({{"id", 1}, {"cmd", "settings_get"}, {"args", {{"key", "mascot_name"}}}});
    for (int id = 2; id <= 6; ++id) ipc.send({{"id", id}, {"cmd", "island_placement"}, {"args", json::object()}});
    std::vector<int> sync_order;
    bool async_seen = false;
    while (sync_order.size() < 5 || !async_seen) {
        auto reply = ipc.reply();
        int id = reply["id"].get<int>();
        EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
        if (id == 1) async_seen = true;
        else sync_order.push_back(id);
    }
    EXPECT_EQ(sync_order, (std::vector<int>{2, 3, 4, 5, 6}));
}

TEST_F(HarnessApp, AShortcutChangeIsKeptAnnouncedAndReadBackAfterARestart) {
    {
        Harness harness(m_data);
        ASSERT_TRUE(harness.ready());
        EXPECT_EQ(harness.call(1, "shortcuts_get")["value"]["region"]["id"], "ctrl+shift");
        auto refused = harness.call(2, "shortcuts_set", {{"action", "region"}, {"choice", "ctrl+win"}});
        EXPECT_EQ(refused["error"], "Dictation and screen questions can't use the same keys.");
        harness.ipc().send({{"id", 3}, {"cmd", "shortcuts_set"}, {"args", {{"action", "region"}, {"choice", "alt+shift"}}}});
        bool announced = false, replied = false;
        while (!announced || !replied) {
            auto m = harness.ipc().receive();
            if (m.value("event", "") == "shortcuts-changed") {
                announced = true;
                EXPECT_EQ(m["payload"]["region"]["id"], "alt+shift");
            } else if (m.value("id", 0) == 3) {
                replied = true;
                EXPECT_EQ(m["value"]["region"]["id"], "alt+shift") << m.dump();
            }
        }
    }
    Harness harness(m_data);
    ASSERT_TRUE(harness.ready());
    EXPECT_EQ(harness.call(1, "shortcuts_get")["value"]["region"]["id"], "alt+shift");
}

// The members of a reply as sent, nested objects in braces and a list by its first element.
std::string shape(const nlohmann::ordered_json& value) {
    std::string out;
    if (value.is_object()) {
        out = "{";
        for (const auto& [key, member] : value.items()) out += (out.size() > 1 ? "," : "") + key + shape(member);
        out += "}";
    } else if (value.is_array()) {
        out = value.empty() ? "[]" : "[" + shape(value.front()) + "]";
    }
    return out;
}

TEST_F(HarnessApp, EveryRecordReplyKeepsItsMemberOrder) {
    Harness harness(m_data);
    ASSERT_TRUE(harness.ready());
    harness.control({{"op", "clipboard_copy_as_app"}, {"formats", {{{"kind", "text"}, {"text", "order"}}}}});
    const std::string choice = "{id,label}";
    const struct {
        const char* cmd;
        json args;
        std::string members;
    } cases[] = {
        {"clipboard_status", json::object(), "{enabled,retention_days,count,image_bytes}"},
        {"clipboard_list", {{"query", ""}},
         "[{id,created_utc,pinned,kind,preview,text,truncated,chars,words,lines,image_width,image_height,image_bytes,"
         "file_count}]"},
        {"snippets_list", json::object(), "[{id,name,body,created_utc}]"},
        {"secret_status", {{"name", "gemini_api_key"}}, "{saved,updated_utc}"},
        {"island_placement", json::object(), "{dock,dragging,pill{x,y},area{left,top,right,bottom}}"},
        {"shortcuts_get", json::object(),
         "{talk" + choice + ",dictation" + choice + ",region" + choice + ",talk_options[" + choice + "],chord_options[" +
             choice + "]}"},
        {"local_data_erase", {{"includeSecrets", false}},
         "{todos,snippets,tasks,launcher_usage,clipboard_items,memories,settings,secrets}"},
    };
    // The copy above reaches the list through the recorder thread.
    for (int i = 0; i < 2000 && harness.call(1, "clipboard_list", {{"query", ""}})["value"].empty(); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(harness.call(2, "snippets_add", {{"name", "n"}, {"body", "b"}})["ok"].get<bool>());
    int id = 10;
    for (const auto& c : cases) {
        const auto text = harness.call_text(++id, c.cmd, c.args);
        EXPECT_EQ(shape(nlohmann::ordered_json::parse(text)), "{id,ok,value" + c.members + "}") << c.cmd << ": " << text;
    }
}

TEST_F(HarnessApp, TheDataFolderAndDatabaseFilesAreOwnerOnly) {
    std::filesystem::create_directories(m_data);
    std::filesystem::permissions(m_data, std::filesystem::perms(0755));
    Harness harness(m_data);
    ASSERT_TRUE(harness.ready());
    ASSERT_TRUE(harness.call(1, "settings_set", {{"key", "mascot_name"}, {"value", "Pip"}})["ok"].get<bool>());
    auto mode = [](const std::filesystem::path& p) { return static_cast<unsigned>(std::filesystem::status(p).permissions()); };
    EXPECT_EQ(mode(m_data), 0700u);
    for (const char* name : {"brimvale.db", "brimvale.db-wal", "brimvale.db-shm"}) EXPECT_EQ(mode(m_data / name), 0600u) << name;
}

TEST_F(HarnessApp, AFileThatIsNotADatabaseFailsSetUp) {
    std::filesystem::create_directories(m_data);
    std::ofstream(m_data / "brimvale.db") << std::string(4096, 'x');
    auto err = m_dir / "stderr.txt";
    ChildProcess child({"/bin/sh", "-c", "exec \"$0\" --data-dir \"$1\" 2>\"$2\"", BRIMVALE_HARNESS_PATH, m_data.string(),
                        err.string()});
    EXPECT_FALSE(child.read_line(60s)) << "no ready line: the program never ran";
    auto status = child.wait(60s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 101);
    std::ifstream in(err);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(text.starts_with("Failed to setup app: error returned from database: (code: 26) file is not a database"))
        << text;
}

// A clean stop closes every connection, so SQLite folds the write-ahead log back into the file.
TEST_F(HarnessApp, ACleanStopLeavesNoWriteAheadLog) {
    Harness harness(m_data);
    ASSERT_TRUE(harness.ready());
    EXPECT_EQ(harness.call(1, "settings_set", {{"key", "mascot_name"}, {"value", "Pip"}})["ok"], true);
    EXPECT_TRUE(std::filesystem::exists(m_data / "brimvale.db-wal"));
    harness.control({{"op", "quit"}});
    EXPECT_EQ(harness.process().wait(60s), 0);
    EXPECT_FALSE(std::filesystem::exists(m_data / "brimvale.db-wal"));
    EXPECT_FALSE(std::filesystem::exists(m_data / "brimvale.db-shm"));
    auto store = brimvale::store::open_store(m_data / "brimvale.db");
    ASSERT_TRUE(store);
    EXPECT_EQ(brimvale::store::settings_get_value(*store, "mascot_name").value(), "Pip");
}

}  // namespace

namespace {

// SIGTERM while steps never return (reads held by the simulated machine, as a hung mount or a stuck
// peer holds them): the program still ends, with 0, within a few seconds, the store folded back.
TEST_F(HarnessApp, SigtermWhileStepsNeverReturnStillEndsCleanly) {
    Harness harness(m_data);
    ASSERT_TRUE(harness.ready());
    EXPECT_EQ(harness.call(1, "settings_set", {{"key", "mascot_name"}, {"value", "Pip"}})["ok"], true);
    harness.control({{"op", "controls_sim_fault"}, {"operation", "sound.default_output"}, {"fault", "stall"}});
    WsClient busy(harness.ipc_url());
    for (int id = 100; id < 108; ++id) busy.send({{"id", id}, {"cmd", "controls_state"}, {"args", json::object()}});
    // The held reads have begun once a later command has its answer.
    EXPECT_EQ(harness.call(2, "settings_get", {{"key", "mascot_name"}})["value"], "Pip");
    std::this_thread::sleep_for(200ms);
    const auto start = std::chrono::steady_clock::now();
    harness.process().signal(SIGTERM);
    EXPECT_EQ(harness.process().wait(30s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(std::filesystem::exists(m_data / "brimvale.db-wal"));
    auto store = brimvale::store::open_store(m_data / "brimvale.db");
    ASSERT_TRUE(store);
    EXPECT_EQ(brimvale::store::settings_get_value(*store, "mascot_name").value(), "Pip");
}

}  // namespace

namespace {

// Writes the program has taken in when SIGTERM comes, held back by a lock another process keeps on
// the database until just after the signal or for most of the busy timeout after it, more of them
// than the store has connections: each is in the database afterwards, or its caller was told it
// failed. The program ends with 0 and folds its log back.
class HarnessQuitWhileLocked : public HarnessApp, public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(HarnessQuitWhileLocked, WritesInFlightAtSigtermAreDoneOrToldFailed) {
    using brimvale::store::Connection;
    const auto held_after_signal = GetParam();
    Harness harness(m_data);
    ASSERT_TRUE(harness.ready());
    auto other = brimvale::store::open_store(m_data / "brimvale.db");
    ASSERT_TRUE(other);
    std::optional<brimvale::store::PooledConnection> lock;
    {
        auto lent = other->acquire();
        ASSERT_TRUE(lent);
        lock.emplace(std::move(*lent));
    }
    ASSERT_TRUE(lock->run([](Connection& c) { return c.execute_script("BEGIN IMMEDIATE"); }));

    const int writes = held_after_signal > 0ms ? 6 : 12;
    WsClient client(harness.ipc_url());
    for (int i = 0; i < writes; ++i)
        client.send({{"id", i}, {"cmd", "todos_add"}, {"args", {{"title", "write " + std::to_string(i)}}}});
    // Read in order: once a later call is answered, every write has been taken in.
    client.send({{"id", 100}, {"cmd", "get_assistant_state"}, {"args", json::object()}});
    std::map<int, json> replies;
    while (true) {
        auto m = client.reply();
        if (m["id"] == 100) break;
        replies[m["id"].get<int>()] = m;
    }

    harness.process().signal(SIGTERM);
    // The other process's own pace, not a wait for the program.
    std::this_thread::sleep_for(held_after_signal);
    // It lets go by closing its connection, which rolls back: one step, so its close never meets
    // the program's (two closing together each leave the log to the other).
    lock->discard();
    lock.reset();
    other->close();
    try {
        while (true) {
            auto m = client.reply();
            replies[m["id"].get<int>()] = m;
        }
    } catch (const std::exception&) {
        // The program closed the channel.
    }
    EXPECT_EQ(harness.process().wait(30s), 0);
    EXPECT_FALSE(std::filesystem::exists(m_data / "brimvale.db-wal"));

    auto store = brimvale::store::open_store(m_data / "brimvale.db");
    ASSERT_TRUE(store);
    for (int i = 0; i < writes; ++i) {
        auto count = store->run([&](Connection& c) {
            return c.query_optional("SELECT count(*) FROM todos WHERE title = ?",
                                    [](brimvale::store::Statement& s) { return s.read_int64(0); }, "write " + std::to_string(i));
        });
        ASSERT_TRUE(count && *count);
        const bool stored = **count == 1;
        const auto reply = replies.find(i);
        const bool told_failed = reply != replies.end() && !reply->second["ok"].get<bool>();
        EXPECT_TRUE(stored || told_failed) << "write " << i << " was lost without a word";
        if (reply != replies.end() && reply->second["ok"].get<bool>()) {
            EXPECT_TRUE(stored) << "write " << i << " was answered done";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(HeldFor, HarnessQuitWhileLocked, ::testing::Values(0ms, 4500ms),
                         [](const ::testing::TestParamInfo<std::chrono::milliseconds>& info) {
                             return std::to_string(info.param.count()) + "ms";
                         });

}  // namespace

namespace {

// The payload of the next "session-locked" event, as sent.
std::string next_lock_event(Harness& harness) {
    while (true) {
        const std::string raw = harness.ipc().receive_text();
        if (json::parse(raw).value("event", "") != "session-locked") continue;
        const auto at = raw.find("\"payload\":") + 10;
        return raw.substr(at, raw.size() - 1 - at);
    }
}

}  // namespace

// The lock screen takes the island off the screen, focus and all; unlocked, it is back where it
// was and leaves the focus where it is. The page hears each turn once the window has made it.
TEST_F(HarnessApp, TheIslandHidesWhileTheSessionIsLocked) {
    Harness harness(m_data);
    ASSERT_TRUE(harness.ready());
    EXPECT_EQ(harness.call_text(1, "set_island_expanded", {{"expanded", true}}), R"({"id":1,"ok":true,"value":null})");
    const auto before = harness.control({{"op", "window_state"}});
    ASSERT_TRUE(before["visible"].get<bool>() && before["focused"].get<bool>());

    harness.control({{"op", "session_lock"}});
    EXPECT_EQ(next_lock_event(harness), R"({"locked":true})");
    auto locked = harness.control({{"op", "window_state"}});
    EXPECT_FALSE(locked["visible"].get<bool>());
    EXPECT_FALSE(locked["focused"].get<bool>());
    // A turn to what already holds tells nobody.
    harness.control({{"op", "session_lock"}, {"locked", true}});

    harness.control({{"op", "session_lock"}, {"locked", false}});
    EXPECT_EQ(next_lock_event(harness), R"({"locked":false})");
    auto unlocked = harness.control({{"op", "window_state"}});
    EXPECT_TRUE(unlocked["visible"].get<bool>());
    EXPECT_FALSE(unlocked["focused"].get<bool>());
    EXPECT_EQ(unlocked["position"], before["position"]);
    EXPECT_EQ(unlocked["show_count"], before["show_count"].get<int>() + 1);

    EXPECT_EQ(harness.control_reply({{"op", "session_lock"}, {"locked", "yes"}}),
              (json{{"ok", false}, {"error", "locked must be true or false"}}));
}
