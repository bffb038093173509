#pragma once
// The connection pool and its copyable handle. A caller lends one connection per statement or
// transaction and runs its work on the connection on its own thread: the pool's lending is what
// keeps a connection to one thread at a time, so no statement crosses threads.
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "base/clock.h"
#include "base/result.h"
#include "store/database_error.h"
#include "store/sqlite.h"

namespace brimvale::store {

struct PoolOptions {
    std::size_t max_connections = 4;
    std::chrono::milliseconds acquire_timeout{30'000};
    std::chrono::milliseconds idle_timeout{10 * 60'000};
    std::chrono::milliseconds max_lifetime{30 * 60'000};
    // Before a pooled connection is lent: it must hold no open transaction (one left open is
    // rolled back). A check of the connection's own state, without a statement.
    bool test_before_acquire = true;
    // Ages idle connections and lifetimes; the system clock when empty.
    std::shared_ptr<const MonotonicClock> clock;
    // Runs the periodic idle/lifetime check on a thread of its own.
    bool background_reaper = true;
    // Seams for tests that land one step exactly on another: run on the reaper thread before each
    // periodic check, and on the closing thread once close() has refused new loans.
    std::function<void()> before_reap;
    std::function<void()> while_closing;
};

namespace detail {
struct PoolShared;
struct Worker;
struct TurnToken;
}  // namespace detail

// A turn at the store: work that waits for the store waits for one of these in the store's own
// queue, holding no thread. At most as many turns are out as the pool has connections; the turn
// ends when the last copy is dropped, and the next one in the queue gets it.
class StoreTurn {
public:
    explicit StoreTurn(std::shared_ptr<detail::TurnToken> token) : m_token(std::move(token)) {}

private:
    std::shared_ptr<detail::TurnToken> m_token;
};

// One connection lent from the pool; goes back when this guard is dropped.
class PooledConnection {
public:
    PooledConnection(PooledConnection&&) noexcept;
    PooledConnection& operator=(PooledConnection&&) noexcept;
    ~PooledConnection();

    // Runs `job` on the connection. A job that throws retires the connection.
    Result<void, DatabaseError> run_job(const std::function<void(Connection&)>& job);

    // Runs `fn(Connection&)` on the connection; `fn` returns Result<T, DatabaseError>. A fault
    // (a throw) inside it retires the connection and answers the crashed-worker error.
    template <class F>
    auto run(F&& fn) -> std::invoke_result_t<F, Connection&> {
        using R = std::invoke_result_t<F, Connection&>;
        Connection* conn = connection();
        if (!conn) return R(std::unexpected(DatabaseError::worker_crashed()));
        try {
            return std::forward<F>(fn)(*conn);
        } catch (...) {
            retire();
            return R(std::unexpected(DatabaseError::worker_crashed()));
        }
    }

    // Closes the connection instead of returning it to the pool.
    void discard() { m_discard = true; }

private:
    friend struct detail::PoolShared;
    PooledConnection(std::shared_ptr<detail::PoolShared> pool, std::unique_ptr<detail::Worker> worker);
    void give_back();
    Connection* connection() const;
    void retire();

    std::shared_ptr<detail::PoolShared> m_pool;
    std::unique_ptr<detail::Worker> m_worker;
    bool m_discard = false;
};

// The copyable handle of the one pool; every copy shares it, and it lives while any copy does.
class StoreHandle {
public:
    StoreHandle() = default;

    // Lends a connection: first come, first served, waiting up to the acquire timeout.
    Result<PooledConnection, DatabaseError> acquire() const;

    // Hands a turn to `start` once one is free, first come, first served: at once on this thread
    // when nobody waits, else later on the thread that ends the turn before it. A closed pool
    // answers the closed-pool error instead. `start` must not wait for anything.
    void take_turn(std::function<void(Result<StoreTurn, DatabaseError>)> start) const;

    // Lends a connection for one unit of work: `fn(Connection&)` returns Result<T, DatabaseError>.
    template <class F>
    auto run(F&& fn) const -> std::invoke_result_t<F, Connection&> {
        using R = std::invoke_result_t<F, Connection&>;
        auto conn = acquire();
        if (!conn) return R(std::unexpected(std::move(conn).error()));
        return conn->run(std::forward<F>(fn));
    }

    // Connections open now (lent and idle) and those idle in the pool.
    std::size_t size() const;
    std::size_t idle_count() const;
    // Callers waiting for a connection now.
    std::size_t waiting() const;
    // Closes idle connections past the idle timeout or the lifetime (the periodic check).
    void reap() const;
    // Refuses new loans and turns (those waiting hear the closed-pool error); lent connections
    // close when they come back.
    void close() const;
    // For the quit, before close(): refuses new turns (they hear the closed-pool error) and waits
    // for the work out now (connections lent or being opened, callers waiting for one, turns held
    // or queued) to end, up to the busy timeout and `grace` more; then interrupts the statements
    // still running, again and again, for up to `grace`. Loans go on meanwhile, for work already
    // under way. False when something was still out at the end. Both bounds are measured on the
    // pool's clock.
    bool drain(std::chrono::milliseconds grace) const;

    explicit operator bool() const { return m_pool != nullptr; }

private:
    friend Result<StoreHandle, DatabaseError> open_pool(Connection::Options, PoolOptions);
    explicit StoreHandle(std::shared_ptr<detail::PoolShared> pool) : m_pool(std::move(pool)) {}
    std::shared_ptr<detail::PoolShared> m_pool;
};

// Creates the pool, opens one connection, tests it and gives it back.
Result<StoreHandle, DatabaseError> open_pool(Connection::Options connection, PoolOptions pool);

}  // namespace brimvale::store
