#include <gtest/gtest.h>

#include <sqlite3.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "store/migrations.h"
#include "store/settings.h"
#include "store/settings_commands.h"
#include "temp_dir.h"

using namespace brimvale;
using namespace brimvale::store;
using namespace std::chrono_literals;

namespace {

std::int64_t pragma(PooledConnection& conn, const char* name) {
    auto v = conn.run([&](Connection& c) {
        return c.query_optional(std::string("PRAGMA ") + name, [](Statement& s) { return s.read_int64(0); });
    });
    return v && *v ? **v : -1;
}

bool has_marker(PooledConnection& conn) {
    auto v = conn.run([](Connection& c) {
        return c.query_optional("SELECT count(*) FROM temp.sqlite_schema WHERE name = 'marker'",
                                [](Statement& s) { return s.read_int64(0); });
    });
    return v && *v && **v == 1;
}

}  // namespace

TEST(Pool, EveryConnectionGetsTheSettings) {
    test::TempDir dir;
    auto store = open_store(dir / "brimvale.db");
    ASSERT_TRUE(store);
    std::vector<PooledConnection> lent;
    for (int i = 0; i < 4; ++i) {
        auto conn = store->acquire();
        ASSERT_TRUE(conn);
        lent.push_back(std::move(*conn));
    }
    for (auto& conn : lent) {
        EXPECT_EQ(pragma(conn, "foreign_keys"), 1);
        EXPECT_EQ(pragma(conn, "secure_delete"), 1);
        EXPECT_EQ(pragma(conn, "busy_timeout"), 5000);
        EXPECT_EQ(pragma(conn, "synchronous"), 2);  // FULL, the engine default
        auto mode = conn.run([](Connection& c) {
            return c.query_optional("PRAGMA journal_mode", [](Statement& s) { return s.read_text(0); });
        });
        EXPECT_EQ(**mode, "wal");
    }
    EXPECT_EQ(store->size(), 4u);
}

TEST(Pool, FifthRequestWaitsForAConnectionAndTimesOut) {
    test::TempDir dir;
    PoolOptions options;
    options.acquire_timeout = 50ms;
    auto store = open_store(dir / "brimvale.db", embedded_migrations(), options);
    ASSERT_TRUE(store);
    std::vector<PooledConnection> lent;
    for (int i = 0; i < 4; ++i) lent.push_back(std::move(*store->acquire()));

    auto timed_out = store->acquire();
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(database_error_to_string(timed_out.error()), "pool timed out while waiting for an open connection");

    // A waiter gets the first connection that comes back; no fifth connection is opened.
    PoolOptions patient;
    auto store2 = open_store(dir / "other.db", embedded_migrations(), patient);
    ASSERT_TRUE(store2);
    std::vector<PooledConnection> lent2;
    for (int i = 0; i < 4; ++i) lent2.push_back(std::move(*store2->acquire()));
    std::promise<void> asked;
    auto fifth = std::async(std::launch::async, [&] {
        asked.set_value();
        auto conn = store2->acquire();
        return conn.has_value();
    });
    asked.get_future().wait();
    lent2.pop_back();
    EXPECT_TRUE(fifth.get());
    EXPECT_EQ(store2->size(), 4u);
}

TEST(Pool, IdleAndOldConnectionsAreReplaced) {
    test::TempDir dir;
    auto clock = std::make_shared<ManualClock>();
    PoolOptions options;
    options.clock = clock;
    options.background_reaper = false;
    auto store = open_store(dir / "brimvale.db", embedded_migrations(), options);
    ASSERT_TRUE(store);

    EXPECT_EQ(store->size(), 1u);
    clock->advance(11min);
    store->reap();
    EXPECT_EQ(store->size(), 0u);

    {
        auto conn = store->acquire();
        ASSERT_TRUE(conn->run([](Connection& c) { return c.execute("CREATE TEMP TABLE marker (x)"); }));
    }
    // Used every 9 minutes it stays, until it is older than 30 minutes.
    for (int i = 0; i < 3; ++i) {
        clock->advance(9min);
        auto conn = store->acquire();
        EXPECT_TRUE(has_marker(*conn)) << i;
    }
    clock->advance(4min);
    auto conn = store->acquire();
    EXPECT_FALSE(has_marker(*conn));
}

TEST(Pool, FailuresHaveTheirTexts) {
    test::TempDir dir;
    auto store = open_store(dir / "brimvale.db");
    ASSERT_TRUE(store);
    auto crashed = store->run([](Connection&) -> Result<int, DatabaseError> { throw std::runtime_error("fault"); });
    ASSERT_FALSE(crashed);
    EXPECT_EQ(crashed.error().message(), "attempted to communicate with a crashed background worker");
    EXPECT_TRUE(settings_get_value(*store, "k"));  // the faulty connection was retired, not reused

    auto copy = *store;
    copy.close();
    auto closed = settings_get_value(*store, "k");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message(), "attempted to acquire a connection on a closed pool");
}

TEST(Pool, BusyWriteAnswersTheEngineText) {
    test::TempDir dir;
    const auto path = dir / "brimvale.db";
    auto store = open_store(path, embedded_migrations(), PoolOptions{}, /*busy_timeout_ms=*/0);
    ASSERT_TRUE(store);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO settings VALUES ('x', 'y');", nullptr, nullptr, nullptr),
              SQLITE_OK);
    auto busy = settings_set(*store, "panel_scale", "1");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "error returned from database: (code: 5) database is locked");
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(settings_set(*store, "panel_scale", "1"));
}
