#include "store/store_handle.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <vector>

#include "base/thread.h"

namespace brimvale::store {

namespace detail {

// A pooled connection and its ages. It belongs to whichever thread has it lent.
struct Worker {
    std::unique_ptr<Connection> conn;
    MonoTime created{};
    MonoTime last_used{};
    bool dead = false;  // a job faulted on it: its state is unknown
};

struct PoolShared : std::enable_shared_from_this<PoolShared> {
    Connection::Options connection;
    PoolOptions options;
    std::shared_ptr<const MonotonicClock> clock;

    mutable std::mutex mutex;
    std::condition_variable changed;  // wakes waiting requests only
    std::vector<std::unique_ptr<Worker>> idle;  // most recently returned last
    std::deque<std::uint64_t> waiters;
    std::uint64_t next_ticket = 0;
    std::size_t total = 0;  // lent + idle + being opened
    bool closed = false;

    // The reaper sleeps on a wake of its own, so lending never disturbs it.
    std::mutex reaper_mutex;
    std::condition_variable_any reaper_wake;
    NamedThread reaper;

    ~PoolShared() {
        reaper.request_stop();
        reaper.join();
    }

    bool expired(const Worker& worker, MonoTime now) const {
        const auto age = now > worker.created ? now - worker.created : MonoTime{};
        const auto unused = now > worker.last_used ? now - worker.last_used : MonoTime{};
        return age > options.max_lifetime || unused > options.idle_timeout;
    }

    // Lock held: whoever waits may now be served.
    void wake_waiters() {
        if (!waiters.empty()) changed.notify_all();
    }

    // The liveness test: the connection holds no open transaction (one left open is rolled back).
    static bool clean(Worker& worker) {
        if (!worker.conn->in_transaction()) return true;
        (void)worker.conn->execute_script("ROLLBACK");
        return !worker.conn->in_transaction();
    }

    // Lock held: the most recently returned idle connection that may be lent, or null; the ones
    // found unusable on the way leave the pool (into `dropping`).
    std::unique_ptr<Worker> take_idle_locked(std::vector<std::unique_ptr<Worker>>& dropping) {
        if (idle.empty()) return nullptr;
        const MonoTime now = clock->now();
        while (!idle.empty()) {
            auto worker = std::move(idle.back());
            idle.pop_back();
            bool usable = !worker->dead && !expired(*worker, now);
            if (usable && options.test_before_acquire) usable = clean(*worker);
            if (usable) return worker;
            dropping.push_back(std::move(worker));
            --total;
        }
        return nullptr;
    }

    Result<PooledConnection, DatabaseError> acquire() {
        // Declared before the lock: connections that leave the pool close after it is released.
        std::vector<std::unique_ptr<Worker>> dropping;
        std::unique_lock lock(mutex);
        if (closed) return fail(DatabaseError::pool_closed());
        // Nobody in line and a connection idle: lent at once, for the lock and the clock read.
        if (waiters.empty()) {
            if (auto worker = take_idle_locked(dropping)) return PooledConnection(shared_from_this(), std::move(worker));
        }
        const auto deadline = std::chrono::steady_clock::now() + options.acquire_timeout;
        const std::uint64_t ticket = next_ticket++;
        waiters.push_back(ticket);
        while (true) {
            const bool ready = changed.wait_until(lock, deadline, [&] {
                return closed || (waiters.front() == ticket && (!idle.empty() || total < options.max_connections));
            });
            if (closed || !ready) {
                std::erase(waiters, ticket);
                wake_waiters();
                return fail(closed ? DatabaseError::pool_closed() : DatabaseError::pool_timed_out());
            }
            if (auto worker = take_idle_locked(dropping)) {
                waiters.pop_front();
                wake_waiters();
                return PooledConnection(shared_from_this(), std::move(worker));
            }
            if (total >= options.max_connections) continue;  // still first in line
            // Room for a new connection: reserve the slot and open it outside the lock.
            ++total;
            waiters.pop_front();
            wake_waiters();
            lock.unlock();
            auto conn = Connection::open(connection);
            if (!conn) {
                lock.lock();
                --total;
                wake_waiters();
                return fail(std::move(conn).error());
            }
            auto worker = std::make_unique<Worker>();
            worker->conn = std::move(*conn);
            worker->created = worker->last_used = clock->now();
            return PooledConnection(shared_from_this(), std::move(worker));
        }
    }

    void give_back(std::unique_ptr<Worker> worker, bool discard) {
        if (!discard && !worker->dead) worker->last_used = clock->now();
        std::lock_guard lock(mutex);
        if (!discard && !worker->dead && !closed) {
            idle.push_back(std::move(worker));
        } else {
            --total;
        }
        wake_waiters();
        // A worker still held here closes once the lock is released (declared before it).
    }

    void reap() {
        std::vector<std::unique_ptr<Worker>> dropping;
        const MonoTime now = clock->now();
        std::lock_guard lock(mutex);
        for (auto it = idle.begin(); it != idle.end();) {
            if (expired(**it, now)) {
                dropping.push_back(std::move(*it));
                it = idle.erase(it);
                --total;
            } else {
                ++it;
            }
        }
        if (!dropping.empty()) wake_waiters();
    }

    void start_reaper() {
        const auto period = std::min(options.idle_timeout, options.max_lifetime);
        reaper = NamedThread("db-pool-reaper", [this, period](std::stop_token stop) {
            std::unique_lock lock(reaper_mutex);
            while (!stop.stop_requested()) {
                reaper_wake.wait_for(lock, stop, period, [] { return false; });
                if (stop.stop_requested()) break;
                lock.unlock();
                reap();
                lock.lock();
            }
        });
    }
};

}  // namespace detail

// ---- PooledConnection ----

PooledConnection::PooledConnection(std::shared_ptr<detail::PoolShared> pool, std::unique_ptr<detail::Worker> worker)
    : m_pool(std::move(pool)), m_worker(std::move(worker)) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : m_pool(std::move(other.m_pool)), m_worker(std::move(other.m_worker)), m_discard(other.m_discard) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
        give_back();
        m_pool = std::move(other.m_pool);
        m_worker = std::move(other.m_worker);
        m_discard = other.m_discard;
    }
    return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

void PooledConnection::give_back() {
    if (m_pool && m_worker) m_pool->give_back(std::move(m_worker), m_discard);
    m_pool.reset();
}

Connection* PooledConnection::connection() const {
    return m_worker && !m_worker->dead ? m_worker->conn.get() : nullptr;
}

void PooledConnection::retire() {
    if (m_worker) m_worker->dead = true;
}

Result<void, DatabaseError> PooledConnection::run_job(const std::function<void(Connection&)>& job) {
    return run([&](Connection& conn) -> Result<void, DatabaseError> {
        job(conn);
        return {};
    });
}

// ---- StoreHandle ----

Result<PooledConnection, DatabaseError> StoreHandle::acquire() const {
    if (!m_pool) return fail(DatabaseError::pool_closed());
    return m_pool->acquire();
}

std::size_t StoreHandle::size() const {
    std::lock_guard lock(m_pool->mutex);
    return m_pool->total;
}

std::size_t StoreHandle::idle_count() const {
    std::lock_guard lock(m_pool->mutex);
    return m_pool->idle.size();
}

void StoreHandle::reap() const { m_pool->reap(); }

void StoreHandle::close() const {
    std::vector<std::unique_ptr<detail::Worker>> dropping;
    std::lock_guard lock(m_pool->mutex);
    m_pool->closed = true;
    m_pool->total -= m_pool->idle.size();
    dropping.swap(m_pool->idle);
    m_pool->changed.notify_all();
    // Nothing is left for the periodic check to close.
    m_pool->reaper.request_stop();
    m_pool->reaper.join();
}

Result<StoreHandle, DatabaseError> open_pool(Connection::Options connection, PoolOptions options) {
    if (options.max_connections == 0) return fail(DatabaseError::configuration("max_connections must be at least 1"));
    auto pool = std::make_shared<detail::PoolShared>();
    pool->connection = std::move(connection);
    pool->clock = options.clock ? options.clock : std::make_shared<SystemMonotonicClock>();
    pool->options = std::move(options);
    {
        // The first connection proves the file opens and takes the pragmas.
        BRIMVALE_TRY(auto first, pool->acquire());
        BRIMVALE_TRY_VOID(first.run_job([](Connection&) {}));
    }
    if (pool->options.background_reaper) pool->start_reaper();
    return StoreHandle(std::move(pool));
}

}  // namespace brimvale::store
