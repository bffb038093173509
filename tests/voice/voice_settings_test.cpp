#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <nlohmann/json.hpp>

#include "platform/sim/sim_audio.h"
#include "store/migrations.h"
#include "store/secrets.h"
#include "store/settings.h"
#include "store/temp_dir.h"
#include "voice/local_data_erase.h"
#include "voice/voice_runtime.h"

using namespace brimvale;
using namespace brimvale::voice;
using store::settings_set_value;
using input::ShortcutChord;
using input::ShortcutSelection;
using namespace std::chrono_literals;

namespace {

// Counts starts and keeps the settings each watcher was started with.
struct WatcherLog {
    int started = 0;
    int stopped = 0;
    VoiceInputSettings last;
    bool hook_failed = false;  // what every watcher says of its hook
};

class FakeWorker final : public VoiceInputWorker {
public:
    explicit FakeWorker(WatcherLog& log) : m_log(log) {}
    ~FakeWorker() override { ++m_log.stopped; }
    bool failed() const override { return m_log.hook_failed; }

private:
    WatcherLog& m_log;
};

}  // namespace

class Voice : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = store::open_store(dir / "brimvale.db");
        ASSERT_TRUE(opened);
        db = *opened;
        // Not the defaults, so that a load that stores nothing shows.
        live->store(ShortcutSelection{3, {1, 3}, {1, 3}});
        auto engine = audio::spawn_audio_engine(platform::sim::SimAudio::create(), nullptr);
        auto events = new_voice_events({});
        auto recorder = std::make_shared<VoiceRecorder>(engine, events);
        runtime = build_voice_runtime({engine, recorder, events, live, [this](const VoiceInputSettings& s) {
                                           ++log.started;
                                           log.last = s;
                                           return std::make_unique<FakeWorker>(log);
                                       }});
    }
    void set(const char* key, const char* value) { ASSERT_TRUE(settings_set_value(db, key, value)); }
    void exec(const std::string& sql) {
        ASSERT_TRUE(db.run([&](store::Connection& c) { return c.execute_script(sql); })) << sql;
    }
    brimvale::test::TempDir dir;
    store::StoreHandle db;
    WatcherLog log;
    std::shared_ptr<input::HookShortcuts> live = std::make_shared<input::HookShortcuts>();
    std::shared_ptr<VoiceRuntime> runtime;
};

TEST_F(Voice, LoadAppliesStoredValuesByTheirRules) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> stored;
        bool watching, echo, assistant, dictation;
        std::uint64_t hold_ms;
        std::uint8_t talk;
        const char* dictation_chord;
        const char* region_chord;
    };
    const Case cases[] = {
        {{}, true, false, true, true, 300, 0, "ctrl+win", "ctrl+shift"},
        {{{"voice_enabled", "false"}, {"voice_echo", "true"}, {"voice_hold_ms", "50"}, {"shortcut_talk", "Right Alt"}},
         true, false, true, true, 150, 0, "ctrl+win", "ctrl+shift"},
        {{{"voice_enabled", "0"}, {"voice_echo", "1"}, {"assistant_enabled", "0"}, {"dictation_enabled", "0"},
          {"voice_hold_ms", "99999"}, {"shortcut_talk", "left_alt"}, {"shortcut_dictation", "alt+win"},
          {"shortcut_region", "shift+win"}},
         false, true, false, false, 1500, 3, "alt+win", "shift+win"},
        {{{"voice_hold_ms", "abc"}, {"shortcut_dictation", "alt+shift"}, {"shortcut_region", "alt+shift"}},
         true, false, true, true, 300, 0, "ctrl+win", "ctrl+shift"},
        {{{"shortcut_dictation", "win+ctrl"}, {"shortcut_region", "Ctrl+Alt"}},
         true, false, true, true, 300, 0, "ctrl+win", "ctrl+shift"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        exec("DELETE FROM settings");
        for (const auto& [k, v] : c.stored) set(k, v);
        ASSERT_TRUE(load_voice_settings(*runtime, db));
        EXPECT_EQ(runtime->watcher_running(), c.watching) << i;
        EXPECT_EQ(runtime->echo.load(), c.echo) << i;
        EXPECT_EQ(runtime->assistant_enabled.load(), c.assistant) << i;
        EXPECT_EQ(runtime->dictation_enabled.load(), c.dictation) << i;
        EXPECT_EQ(runtime->settings().hold_ms, c.hold_ms) << i;
        EXPECT_EQ(runtime->settings().talk_vk, input::talk_keys[c.talk].vk) << i;
        const ShortcutSelection now = live->read();
        EXPECT_EQ(now.talk, c.talk) << i;
        EXPECT_EQ(input::format_shortcut_chord(now.dictation.first, now.dictation.second), c.dictation_chord) << i;
        EXPECT_EQ(input::format_shortcut_chord(now.region.first, now.region.second), c.region_chord) << i;
    }
}

TEST_F(Voice, AnUnreadableShortcutTakesItsDefaultAndTheLoadGoesOn) {
    // A value the database cannot hand back as text is a database failure for that shortcut alone.
    const struct {
        const char* key;
        std::uint8_t talk;
        const char* dictation_chord;
        const char* region_chord;
    } cases[] = {
        {"shortcut_talk", 0, "alt+win", "shift+win"},
        {"shortcut_dictation", 3, "ctrl+win", "shift+win"},
        {"shortcut_region", 3, "alt+win", "ctrl+shift"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        exec("DELETE FROM settings");
        set("shortcut_talk", "left_alt");
        set("shortcut_dictation", "alt+win");
        set("shortcut_region", "shift+win");
        set("voice_hold_ms", "500");
        exec("UPDATE settings SET value = x'00' WHERE key = '" + std::string(c.key) + "'");
        ASSERT_TRUE(load_voice_settings(*runtime, db));
        EXPECT_EQ(runtime->settings().hold_ms, 500u);
        const ShortcutSelection now = live->read();
        EXPECT_EQ(now.talk, c.talk);
        EXPECT_EQ(input::format_shortcut_chord(now.dictation.first, now.dictation.second), c.dictation_chord);
        EXPECT_EQ(input::format_shortcut_chord(now.region.first, now.region.second), c.region_chord);
    }
}

TEST_F(Voice, WatcherStartsStopsAndKeepsItsState) {
    EXPECT_TRUE(set_voice_input_running(*runtime, true));
    EXPECT_TRUE(set_voice_input_running(*runtime, true));
    EXPECT_EQ(log.started, 1) << "a running watcher is not restarted";
    voice_runtime_set_talk_key(*runtime, 2);  // right_shift
    EXPECT_EQ(log.started, 2);
    EXPECT_EQ(log.last.talk_vk, 0xA1u);
    EXPECT_FALSE(set_voice_input_running(*runtime, false));
    voice_runtime_set_talk_key(*runtime, 3);  // left_alt
    EXPECT_FALSE(runtime->watcher_running()) << "a stopped watcher stays stopped";
    EXPECT_EQ(runtime->settings().talk_vk, 0xA4u);
    voice_runtime_set_talk_key(*runtime, 4);
    EXPECT_EQ(runtime->settings().talk_vk, 0xA4u) << "no key at that index";
    EXPECT_EQ(log.started, log.stopped);

    // A watcher that found after its start that no hook could be installed counts as off, and the
    // next start replaces it.
    ASSERT_TRUE(set_voice_input_running(*runtime, true));
    log.hook_failed = true;
    EXPECT_FALSE(runtime->watcher_running());
    const int started = log.started;
    EXPECT_TRUE(set_voice_input_running(*runtime, true));
    EXPECT_EQ(log.started, started + 1);
    EXPECT_EQ(log.stopped, started) << "the failed watcher was not stopped first";
}

TEST_F(Voice, LoadWaitsForAShortcutChangeInProgress) {
    set("shortcut_region", "alt+shift");
    const ShortcutSelection before = live->read();
    std::future<Result<void, store::DatabaseError>> loading;
    {
        // A change from its read to its store, as the shortcut command makes it.
        auto serial = live->lock_changes();
        loading = std::async(std::launch::async, [&] { return load_voice_settings(*runtime, db); });
        // Room for the load to store over the change if it could.
        loading.wait_for(50ms);
        EXPECT_EQ(live->read(), before) << "the load stored while a change was in progress";
        set("shortcut_region", "shift+win");
        live->store(ShortcutSelection{0, input::default_dictation_chord, {2, 3}});
    }
    ASSERT_TRUE(loading.get());
    EXPECT_EQ(live->read().region, (ShortcutChord{2, 3})) << "the load reads what the change wrote";
}

TEST_F(Voice, EraseCountsTablesInOrderAndRestoresDefaults) {
    exec("INSERT INTO todos (title, created_utc) VALUES ('a', 1), ('b', 2);"
         "INSERT INTO snippets (name, body, created_utc) VALUES ('', '', 1);"
         "INSERT INTO tasks (title, action_kind, recurrence, local_minutes, anchor_date, timezone, missed_policy, "
         "created_utc) VALUES ('t', 'reminder', 'none', 1, '2026-01-01', 'UTC', 'skip', 1);"
         "INSERT INTO task_runs (task_id, scheduled_utc, started_utc, status) VALUES (1, 1, 1, 'ok'), (1, 2, 2, 'ok');"
         "INSERT INTO launcher_usage (app_id) VALUES ('x'), ('y'), ('z');"
         "INSERT INTO clipboard_items (created_utc, payload) VALUES (1, x'00'), (2, x'00'), (3, x'00'), (4, x'00');"
         "INSERT INTO memories (payload, created_utc, updated_utc) VALUES (x'00', 1, 1);");
    for (auto [k, v] : {std::pair{"voice_echo", "1"}, {"voice_enabled", "0"}, {"assistant_enabled", "0"},
                        {"dictation_enabled", "0"}, {"voice_hold_ms", "900"}, {"shortcut_talk", "left_alt"},
                        {"shortcut_dictation", "alt+win"}, {"shortcut_region", "shift+win"}})
        set(k, v);
    ASSERT_TRUE(load_voice_settings(*runtime, db));
    ASSERT_FALSE(runtime->watcher_running());

    store::SecretStore secrets(db, store::make_key_file_protector(dir / "k.key"));
    ASSERT_TRUE(store::secret_save(secrets, store::SecretName::gemini_api_key, std::string(24, 'k')));

    auto kept = local_data_erase(db, *runtime, false);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->dump(), R"({"todos":2,"snippets":1,"tasks":1,"launcher_usage":3,"clipboard_items":4,)"
                            R"("memories":1,"settings":8,"secrets":0})");
    EXPECT_TRUE(secrets.secrets_get_updated(store::SecretName::gemini_api_key)->saved);
    EXPECT_EQ(brimvale::test::sqlite3_cli(dir / "brimvale.db", "SELECT count(*) FROM task_runs;"), "0\n");

    EXPECT_TRUE(runtime->watcher_running());
    EXPECT_FALSE(runtime->echo.load());
    EXPECT_TRUE(runtime->assistant_enabled.load());
    EXPECT_TRUE(runtime->dictation_enabled.load());
    EXPECT_EQ(runtime->settings().hold_ms, 300u);
    EXPECT_EQ(runtime->settings().talk_vk, 0xA3u);
    EXPECT_EQ(live->read(), ShortcutSelection{});

    auto all = local_data_erase(db, *runtime, true);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->dump(), R"({"todos":0,"snippets":0,"tasks":0,"launcher_usage":0,"clipboard_items":0,)"
                           R"("memories":0,"settings":0,"secrets":1})");
    EXPECT_FALSE(secrets.secrets_get_updated(store::SecretName::gemini_api_key)->saved);
}

TEST_F(Voice, ErasedTextLeavesNoTraceInTheFiles) {
    const std::string marker = "erase-me-marker-7f3a9c";
    const std::string key = "AIzaSyD-live-key_0123456789abcdef";
    exec("INSERT INTO todos (title, created_utc) VALUES ('" + marker + "', 1);"
         "INSERT INTO settings VALUES ('weather_place', '" + marker + "');");
    store::SecretStore secrets(db, store::make_key_file_protector(dir / "k.key"));
    ASSERT_TRUE(store::secret_save(secrets, store::SecretName::gemini_api_key, key));
    exec("PRAGMA wal_checkpoint(TRUNCATE);");
    ASSERT_NE(brimvale::test::read_file_bytes(dir / "brimvale.db").find(marker), std::string::npos);

    ASSERT_TRUE(local_data_erase(db, *runtime, true));
    for (const char* name : {"brimvale.db", "brimvale.db-wal", "brimvale.db-shm"}) {
        const auto bytes = brimvale::test::read_file_bytes(dir / name);
        EXPECT_EQ(bytes.find(marker), std::string::npos) << name;
        EXPECT_EQ(bytes.find(key), std::string::npos) << name;
    }
}

TEST_F(Voice, EraseStopsAtTheFirstFailure) {
    db.close();
    auto r = local_data_erase(db, *runtime, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "attempted to acquire a connection on a closed pool");
}
