#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include "store/migrations.h"
#include "store/private_files.h"
#include "store/settings.h"
#include "temp_dir.h"

using namespace brimvale;
using namespace brimvale::store;
using brimvale::test::sqlite3_cli;

namespace {

StoreHandle open_ok(const std::filesystem::path& path) {
    auto store = open_store(path);
    EXPECT_TRUE(store) << (store ? "" : store.error().message());
    return store ? *store : StoreHandle{};
}

unsigned mode_bits(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

TEST(Schema, NewFileHoldsExactlyTheTablesAndIndexes) {
    test::TempDir dir;
    const auto db = dir / "brimvale.db";
    { auto store = open_ok(db); }

    EXPECT_EQ(sqlite3_cli(db, "PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(sqlite3_cli(db, "PRAGMA foreign_key_check;"), "");
    EXPECT_EQ(sqlite3_cli(db, "PRAGMA journal_mode;"), "wal\n");
    EXPECT_EQ(sqlite3_cli(db,
                          "SELECT type || ' ' || name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' "
                          "AND name <> '_brimvale_migrations' ORDER BY type, name;"),
              "index clipboard_fingerprint\n"
              "index clipboard_recent\n"
              "index tasks_due\n"
              "table clipboard_items\n"
              "table launcher_usage\n"
              "table memories\n"
              "table secrets\n"
              "table settings\n"
              "table snippets\n"
              "table task_runs\n"
              "table tasks\n"
              "table todos\n");
    // Column order, types, nullability and defaults, as the engine reports them.
    EXPECT_EQ(sqlite3_cli(db,
                          "SELECT m.name || '.' || p.name || ' ' || p.type || ' ' || p.\\\"notnull\\\" || ' ' || "
                          "IFNULL(p.dflt_value, '-') || ' ' || p.pk FROM sqlite_schema m, pragma_table_info(m.name) p "
                          "WHERE m.type = 'table' AND m.name IN ('clipboard_items', 'snippets', 'tasks') "
                          "ORDER BY m.name, p.cid;"),
              "clipboard_items.id INTEGER 0 - 1\n"
              "clipboard_items.created_utc INTEGER 1 - 0\n"
              "clipboard_items.pinned INTEGER 1 0 0\n"
              "clipboard_items.payload BLOB 1 - 0\n"
              "clipboard_items.kind TEXT 1 'text' 0\n"
              "clipboard_items.blob BLOB 0 - 0\n"
              "clipboard_items.thumb BLOB 0 - 0\n"
              "clipboard_items.fingerprint TEXT 0 - 0\n"
              "snippets.id INTEGER 0 - 1\n"
              "snippets.name TEXT 1 - 0\n"
              "snippets.body TEXT 1 - 0\n"
              "snippets.created_utc INTEGER 1 - 0\n"
              "snippets.payload BLOB 0 - 0\n"
              "tasks.id INTEGER 0 - 1\n"
              "tasks.title TEXT 1 - 0\n"
              "tasks.action_kind TEXT 1 - 0\n"
              "tasks.action_payload TEXT 1 '' 0\n"
              "tasks.recurrence TEXT 1 - 0\n"
              "tasks.local_minutes INTEGER 1 - 0\n"
              "tasks.anchor_date TEXT 1 - 0\n"
              "tasks.timezone TEXT 1 - 0\n"
              "tasks.missed_policy TEXT 1 - 0\n"
              "tasks.enabled INTEGER 1 1 0\n"
              "tasks.next_run_utc INTEGER 0 - 0\n"
              "tasks.created_utc INTEGER 1 - 0\n");
    EXPECT_EQ(sqlite3_cli(db, "SELECT group_concat(version || ':' || description || ':' || success || ':' || "
                              "length(checksum), ',') FROM _brimvale_migrations;"),
              "1:core:1:48,2:tasks:1:48,3:launcher:1:48,4:clipboard:1:48,5:clipboard media snippets:1:48,"
              "6:secrets:1:48,7:memories:1:48\n");
}

TEST(Schema, ReopeningAppliesNothing) {
    test::TempDir dir;
    const auto db = dir / "brimvale.db";
    { auto store = open_ok(db); }
    const auto before = sqlite3_cli(db, "SELECT version, installed_utc, execution_time_ns FROM _brimvale_migrations;");
    { auto store = open_ok(db); }
    EXPECT_EQ(sqlite3_cli(db, "SELECT version, installed_utc, execution_time_ns FROM _brimvale_migrations;"), before);
}

TEST(Schema, RunnerRefusesChangedUnknownAndUnfinishedVersions) {
    struct Case {
        const char* tamper;
        const char* message;
    };
    const Case cases[] = {
        {"UPDATE _brimvale_migrations SET checksum = zeroblob(48) WHERE version = 3;",
         "migration 3 was applied but its script has changed since"},
        {"INSERT INTO _brimvale_migrations VALUES (8, 'later', 0, 1, zeroblob(48), 0);",
         "migration 8 was applied by a newer build and is unknown to this one"},
        {"UPDATE _brimvale_migrations SET success = 0 WHERE version = 7;",
         "migration 7 was left unfinished; the database needs repair"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const auto db = dir / "brimvale.db";
        { auto store = open_ok(db); }
        sqlite3_cli(db, c.tamper);
        auto reopened = open_store(db);
        ASSERT_FALSE(reopened) << c.tamper;
        EXPECT_EQ(reopened.error().kind, DatabaseErrorKind::migrate);
        EXPECT_EQ(database_error_to_string(reopened.error()), c.message);
    }
}

TEST(Schema, FailingScriptRollsBackToTheLastCompleteVersion) {
    test::TempDir dir;
    const auto db = dir / "brimvale.db";
    std::vector<Migration> migrations(embedded_migrations().begin(), embedded_migrations().begin() + 2);
    migrations.push_back({3, "broken", "CREATE TABLE half (x INTEGER); CREATE TABLE settings (x INTEGER);"});
    auto store = open_store(db, migrations, PoolOptions{});
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message(), "error returned from database: (code: 1) table settings already exists");
    EXPECT_EQ(sqlite3_cli(db, "SELECT group_concat(version) FROM _brimvale_migrations;"), "1,2\n");
    EXPECT_EQ(sqlite3_cli(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'half';"), "0\n");
}

TEST(Schema, FileThatIsNotADatabaseFailsAndIsLeftAlone) {
    test::TempDir dir;
    const auto db = dir / "brimvale.db";
    const std::string junk(8192, 'x');
    { std::ofstream(db, std::ios::binary) << junk; }
    auto store = open_store(db);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message(), "error returned from database: (code: 26) file is not a database");
    EXPECT_EQ(test::read_file_bytes(db), junk);
}

TEST(Schema, TheDatabaseAndItsLogFilesAreTheUsersAlone) {
    test::TempDir dir;
    const auto folder = dir / "data";
    const auto db = folder / "brimvale.db";
    ASSERT_TRUE(make_private_folder(folder));
    EXPECT_EQ(mode_bits(folder), 0700u);
    auto store = open_ok(db);
    ASSERT_TRUE(settings_set_value(store, "k", "v"));
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode_bits(db.string() + suffix), 0600u) << suffix;

    // Left open to others (by an older run, while the log files exist): tightened at the next set-up and open.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::permissions(db.string() + suffix, std::filesystem::perms(0644));
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    ASSERT_TRUE(make_private_folder(folder));
    auto again = open_ok(db);
    EXPECT_EQ(mode_bits(folder), 0700u);
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode_bits(db.string() + suffix), 0600u) << suffix;
}

TEST(Schema, ConstraintsHold) {
    test::TempDir dir;
    auto store = open_ok(dir / "brimvale.db");
    auto exec = [&](const std::string& sql) {
        return store.run([&](Connection& conn) { return conn.execute(sql); });
    };
    const std::string task =
        "INSERT INTO tasks (title, action_kind, recurrence, local_minutes, anchor_date, timezone, missed_policy, "
        "created_utc) VALUES ('t', '%k', '%r', %m, '2026-01-01', 'UTC', '%p', 0)";
    auto make = [&](std::string kind, std::string rec, std::string minutes, std::string policy) {
        std::string sql = task;
        sql.replace(sql.find("%k"), 2, kind);
        sql.replace(sql.find("%r"), 2, rec);
        sql.replace(sql.find("%m"), 2, minutes);
        sql.replace(sql.find("%p"), 2, policy);
        return sql;
    };
    EXPECT_TRUE(exec(make("reminder", "none", "0", "skip")));
    EXPECT_TRUE(exec(make("open_url", "weekly", "1439", "run_once")));
    for (const auto& bad : {make("reminder", "none", "1440", "skip"), make("reminder", "none", "-1", "skip"),
                            make("alarm", "none", "0", "skip"), make("reminder", "hourly", "0", "skip"),
                            make("reminder", "none", "0", "later")}) {
        auto r = exec(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().code, SQLITE_CONSTRAINT_CHECK) << bad;
    }
    EXPECT_TRUE(exec("INSERT INTO task_runs (task_id, scheduled_utc, started_utc, status) VALUES (1, 10, 10, 'claimed')"));
    EXPECT_TRUE(exec("INSERT INTO task_runs (task_id, scheduled_utc, started_utc, status) VALUES (1, 20, 20, 'ok')"));
    auto dup = exec("INSERT INTO task_runs (task_id, scheduled_utc, started_utc, status) VALUES (1, 10, 11, 'ok')");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().code, SQLITE_CONSTRAINT_UNIQUE);
    auto bad_status = exec("INSERT INTO task_runs (task_id, scheduled_utc, started_utc, status) VALUES (1, 30, 30, 'x')");
    ASSERT_FALSE(bad_status);
    EXPECT_EQ(bad_status.error().code, SQLITE_CONSTRAINT_CHECK);
    auto orphan = exec("INSERT INTO task_runs (task_id, scheduled_utc, started_utc, status) VALUES (99, 1, 1, 'ok')");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().code, SQLITE_CONSTRAINT_FOREIGNKEY);

    // Cascade, and ids that are never reused.
    EXPECT_EQ(*exec("DELETE FROM tasks WHERE id = 2"), 1u);
    EXPECT_EQ(*exec("DELETE FROM tasks WHERE id = 1"), 1u);
    auto runs = store.run([](Connection& c) {
        return c.query_optional("SELECT count(*) FROM task_runs", [](Statement& s) { return s.read_int64(0); });
    });
    EXPECT_EQ(**runs, 0);
    EXPECT_TRUE(exec(make("reminder", "daily", "5", "skip")));
    auto id = store.run([](Connection& c) {
        return c.query_optional("SELECT max(id) FROM tasks", [](Statement& s) { return s.read_int64(0); });
    });
    EXPECT_EQ(**id, 3);
}

TEST(Schema, RowsWrittenBeforeMigrationFiveReadBackWithDefaults) {
    test::TempDir dir;
    const auto db = dir / "brimvale.db";
    std::vector<Migration> first_four(embedded_migrations().begin(), embedded_migrations().begin() + 4);
    {
        auto store = open_store(db, first_four, PoolOptions{});
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->run([](Connection& c) -> Result<void, DatabaseError> {
            BRIMVALE_TRY_VOID(c.execute("INSERT INTO clipboard_items (created_utc, payload) VALUES (1, x'00')"));
            BRIMVALE_TRY_VOID(c.execute("INSERT INTO snippets (name, body, created_utc) VALUES ('n', 'b', 1)"));
            return {};
        }));
    }
    { auto store = open_ok(db); }
    EXPECT_EQ(sqlite3_cli(db, "SELECT kind, blob IS NULL, thumb IS NULL, fingerprint IS NULL FROM clipboard_items;"),
              "text|1|1|1\n");
    EXPECT_EQ(sqlite3_cli(db, "SELECT payload IS NULL FROM snippets;"), "1\n");
}
