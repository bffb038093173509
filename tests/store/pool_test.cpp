#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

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

// The periodic check lands exactly as close begins (close has refused loans, the check waits for
// the pool's lock): close still returns, and the reaper with it.
TEST(Pool, CloseReturnsWhenThePeriodicCheckLandsOnIt) {
    test::TempDir dir;
    struct Landing {
        std::promise<void> reaping, closing;
        std::shared_future<void> closed_begun = closing.get_future().share();
        std::atomic<bool> first{true};
    };
    auto landing = std::make_shared<Landing>();
    PoolOptions options;
    options.idle_timeout = 1ms;  // the check comes round at once
    options.before_reap = [landing] {
        if (!landing->first.exchange(false)) return;
        landing->reaping.set_value();
        landing->closed_begun.wait();
    };
    options.while_closing = [landing] { landing->closing.set_value(); };
    auto store = open_store(dir / "brimvale.db", embedded_migrations(), options);
    ASSERT_TRUE(store);
    landing->reaping.get_future().wait();

    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    std::thread([copy = *store, closed] {
        copy.close();
        closed->set_value();
    }).detach();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "close hung on the periodic check";
    EXPECT_EQ(store->size(), 0u);
    EXPECT_FALSE(store->acquire());
}

// A connection given back goes to the first waiter alone; the next keeps waiting for the next one.
TEST(Pool, AConnectionGivenBackGoesToTheFirstWaiter) {
    test::TempDir dir;
    PoolOptions options;
    options.max_connections = 1;
    auto store = open_store(dir / "brimvale.db", embedded_migrations(), options);
    ASSERT_TRUE(store);
    auto lent = store->acquire();
    ASSERT_TRUE(lent);
    std::optional<PooledConnection> held(std::move(*lent));

    std::mutex mutex;
    std::vector<int> served;
    auto waiter = [&](int who, std::future<void> release) {
        auto conn = store->acquire();
        {
            std::lock_guard lock(mutex);
            served.push_back(conn ? who : -who);
        }
        release.wait();
    };
    std::promise<void> release_first, release_second;
    std::thread first(waiter, 1, release_first.get_future());
    while (store->waiting() < 1) std::this_thread::yield();
    std::thread second(waiter, 2, release_second.get_future());
    while (store->waiting() < 2) std::this_thread::yield();

    held.reset();
    EXPECT_EQ(store->waiting(), 1u);  // handed over to the first, under the pool's lock
    release_first.set_value();
    first.join();
    release_second.set_value();
    second.join();
    EXPECT_EQ(served, (std::vector<int>{1, 2}));
    EXPECT_EQ(store->size(), 1u);
}

// Turns beyond the connections wait in the store's queue, in order, without a thread; a turn that
// ends hands itself to the next; a close answers those still waiting.
TEST(Pool, TurnsBeyondTheConnectionsWaitInOrder) {
    test::TempDir dir;
    PoolOptions options;
    options.max_connections = 2;
    auto store = open_store(dir / "brimvale.db", embedded_migrations(), options);
    ASSERT_TRUE(store);

    std::vector<std::optional<StoreTurn>> turns(6);
    std::vector<std::string> refusals(6);
    const auto caller = std::this_thread::get_id();
    std::vector<bool> on_caller(6, false);
    for (int i = 0; i < 5; ++i) {
        store->take_turn([&, i](Result<StoreTurn, DatabaseError> turn) {
            on_caller[i] = std::this_thread::get_id() == caller;
            if (turn) turns[i] = std::move(*turn);
            else refusals[i] = turn.error().message();
        });
    }
    auto started = [&] {
        std::vector<int> out;
        for (int i = 0; i < 6; ++i)
            if (turns[i]) out.push_back(i);
        return out;
    };
    EXPECT_EQ(started(), (std::vector<int>{0, 1}));
    // Turns are not connections: the connections stay free for whoever asks.
    EXPECT_TRUE(store->acquire());

    turns[1].reset();
    EXPECT_EQ(started(), (std::vector<int>{0, 2}));
    turns[0].reset();
    EXPECT_EQ(started(), (std::vector<int>{2, 3}));
    EXPECT_TRUE(on_caller[3]);  // handed on by whoever ended the turn before it

    store->close();
    EXPECT_EQ(refusals[4], "attempted to acquire a connection on a closed pool");
    store->take_turn([&](Result<StoreTurn, DatabaseError> turn) {
        if (!turn) refusals[5] = turn.error().message();
    });
    EXPECT_EQ(refusals[5], "attempted to acquire a connection on a closed pool");
    turns[2].reset();
    turns[3].reset();
    EXPECT_FALSE(turns[4]);
}

// A queue of starts that each end their turn at once, or queue another, is handed out by one loop
// in order: no start runs inside another, however long the queue.
TEST(Pool, ADeepQueueOfTurnsIsHandedOutFlat) {
    test::TempDir dir;
    PoolOptions options;
    options.max_connections = 1;
    auto store = open_store(dir / "brimvale.db", embedded_migrations(), options);
    ASSERT_TRUE(store);

    std::optional<StoreTurn> first;
    store->take_turn([&](Result<StoreTurn, DatabaseError> turn) { first = std::move(*turn); });
    ASSERT_TRUE(first);

    constexpr int count = 20'000;
    std::vector<int> order;
    int depth = 0, deepest = 0;
    for (int i = 0; i < count; ++i) {
        store->take_turn([&, i](Result<StoreTurn, DatabaseError> turn) {
            ASSERT_TRUE(turn);
            deepest = std::max(deepest, ++depth);
            order.push_back(i);
            if (i == 0) {
                // Queued from inside a start: behind every one already waiting.
                store->take_turn([&](Result<StoreTurn, DatabaseError>) { order.push_back(count); });
            }
            --depth;
        });
    }
    first.reset();
    ASSERT_EQ(order.size(), static_cast<std::size_t>(count + 1));
    for (int i = 0; i <= count; ++i) ASSERT_EQ(order[i], i);
    EXPECT_EQ(deepest, 1);
}

// The quit while another process holds the write lock: the writes under way wait it out and are
// stored, a new turn is refused meanwhile, and the drain ends with them.
TEST(Pool, DrainAtQuitWaitsForWritesHeldBackByAnotherProcessesLock) {
    test::TempDir dir;
    const auto path = dir / "brimvale.db";
    auto store = open_store(path, embedded_migrations(), PoolOptions{}, /*busy_timeout_ms=*/5000);
    ASSERT_TRUE(store);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::vector<std::future<bool>> writes;
    for (const char* key : {"first", "second"})
        writes.push_back(std::async(std::launch::async, [&, key] {
            return settings_set_value(*store, key, "stored").has_value();
        }));
    // Both hold a connection, waiting for the lock.
    for (int i = 0; i < 5000 && store->size() - store->idle_count() < 2; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(store->size() - store->idle_count(), 2u);
    auto drained = std::async(std::launch::async, [&] { return store->drain(1000ms); });
    bool turn_refused = false;
    for (int i = 0; i < 5000 && !turn_refused; ++i) {
        store->take_turn([&](Result<StoreTurn, DatabaseError> turn) { turn_refused = !turn; });
        if (!turn_refused) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(turn_refused) << "a new turn while draining";
    EXPECT_EQ(drained.wait_for(0ms), std::future_status::timeout);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(drained.get());
    for (auto& w : writes) EXPECT_TRUE(w.get());
    for (const char* key : {"first", "second"}) EXPECT_EQ(settings_get_value(*store, key).value(), "stored");
    store->close();
}

// Work that outlasts the busy timeout and the grace: a statement still running is interrupted, and
// its caller hears it, however long the machine keeps it from running meanwhile; a connection kept
// out for good makes the drain give up, not before its bound has passed on the pool's clock.
TEST(Pool, DrainAtQuitInterruptsWhatStillRunsAndGivesUpOnWhatNeverReturns) {
    test::TempDir dir;
    auto clock = std::make_shared<ManualClock>();
    PoolOptions options;
    options.clock = clock;
    auto store = open_store(dir / "brimvale.db", embedded_migrations(), options, /*busy_timeout_ms=*/50);
    ASSERT_TRUE(store);
    // Under way once a turn is refused: the drain's bounds are set from the clock by then.
    const auto drain_started = [&] {
        bool refused = false;
        for (int i = 0; i < 5000 && !refused; ++i) {
            store->take_turn([&](Result<StoreTurn, DatabaseError> turn) { refused = !turn; });
            if (!refused) std::this_thread::sleep_for(1ms);
        }
        return refused;
    };
    auto endless = std::async(std::launch::async, [&] {
        return store->run([&](Connection& c) {
            return c.query_optional("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) FROM n",
                                    [](Statement& s) { return s.read_int64(0); });
        });
    });
    for (int i = 0; i < 30000 && store->idle_count() == store->size(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_LT(store->idle_count(), store->size());
    auto drained = std::async(std::launch::async, [&] { return store->drain(100ms); });
    ASSERT_TRUE(drain_started());
    clock->advance(150ms);  // the busy timeout and the grace: from here on, what runs is interrupted
    ASSERT_EQ(drained.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(drained.get());
    auto answer = endless.get();
    ASSERT_FALSE(answer);
    EXPECT_NE(database_error_to_string(answer.error()).find("interrupt"), std::string::npos)
        << database_error_to_string(answer.error());

    auto kept = store->acquire();
    ASSERT_TRUE(kept);
    auto given_up = std::async(std::launch::async, [&] { return store->drain(50ms); });
    ASSERT_TRUE(drain_started());
    auto moved = 0ms;
    for (int i = 0; i < 1000 && given_up.wait_for(10ms) == std::future_status::timeout; ++i) {
        clock->advance(50ms);
        moved += 50ms;
    }
    ASSERT_EQ(given_up.wait_for(0ms), std::future_status::ready);
    EXPECT_FALSE(given_up.get());
    EXPECT_GE(moved, 150ms) << "the busy timeout, the grace and the grace again";
    kept = fail(DatabaseError::pool_closed());
    store->close();
}
