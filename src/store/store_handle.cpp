#include "store/store_handle.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <stop_token>
#include <vector>

#include "base/thread.h"

namespace brimvale::store {

namespace detail {

// A connection and the thread that serves it. The connection is opened, used and closed on it.
struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void(Connection&)>> jobs;
    bool stopping = false;
    bool dead = false;
    MonoTime created{};
    MonoTime last_used{};
    NamedThread thread;

    ~Worker() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    static Result<std::unique_ptr<Worker>, DatabaseError> start(const Connection::Options& options, MonoTime now) {
        auto worker = std::make_unique<Worker>();
        worker->created = now;
        worker->last_used = now;
        // Shared with the thread, which may still be inside set_value when the caller wakes.
        auto opened = std::make_shared<std::promise<Result<void, DatabaseError>>>();
        auto opened_future = opened->get_future();
        Worker* self = worker.get();
        worker->thread = NamedThread("db-worker", [self, options, opened](std::stop_token) mutable {
            auto conn = Connection::open(options);
            if (!conn) {
                {
                    std::lock_guard lock(self->mutex);
                    self->dead = true;
                }
                opened->set_value(std::unexpected(std::move(conn).error()));
                return;
            }
            opened->set_value({});
            self->serve(**conn);
        });
        auto status = opened_future.get();
        if (!status) return fail(std::move(status).error());
        return worker;
    }

    void serve(Connection& conn) {
        while (true) {
            std::function<void(Connection&)> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || !jobs.empty(); });
                if (jobs.empty()) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job(conn);
        }
    }

    Result<void, DatabaseError> run(const std::function<void(Connection&)>& fn) {
        std::promise<bool> done;
        auto future = done.get_future();
        {
            std::lock_guard lock(mutex);
            if (dead || stopping) return fail(DatabaseError::worker_crashed());
            jobs.emplace_back([&fn, &done, this](Connection& conn) {
                try {
                    fn(conn);
                    done.set_value(true);
                } catch (...) {
                    // A fault inside a job leaves the connection in an unknown state: retire it.
                    {
                        std::lock_guard lock(mutex);
                        dead = true;
                    }
                    done.set_value(false);
                }
            });
        }
        wake.notify_one();
        if (!future.get()) return fail(DatabaseError::worker_crashed());
        return {};
    }

    bool is_dead() {
        std::lock_guard lock(mutex);
        return dead;
    }
};

struct PoolShared : std::enable_shared_from_this<PoolShared> {
    Connection::Options connection;
    PoolOptions options;
    std::shared_ptr<const MonotonicClock> clock;

    mutable std::mutex mutex;
    std::condition_variable_any changed;
    std::vector<std::unique_ptr<Worker>> idle;  // most recently returned last
    std::deque<std::uint64_t> waiters;
    std::uint64_t next_ticket = 0;
    std::size_t total = 0;  // lent + idle + being opened
    bool closed = false;
    NamedThread reaper;

    ~PoolShared() {
        reaper.request_stop();
        reaper.join();
        std::vector<std::unique_ptr<Worker>> dropping;
        {
            std::lock_guard lock(mutex);
            dropping.swap(idle);
        }
    }

    bool expired(const Worker& worker, MonoTime now) const {
        const auto age = now > worker.created ? now - worker.created : MonoTime{};
        const auto unused = now > worker.last_used ? now - worker.last_used : MonoTime{};
        return age > options.max_lifetime || unused > options.idle_timeout;
    }

    // Called with the lock released: closes connections that left the pool.
    void forget(std::unique_ptr<Worker> worker) {
        worker.reset();
        {
            std::lock_guard lock(mutex);
            --total;
        }
        changed.notify_all();
    }

    Result<PooledConnection, DatabaseError> acquire() {
        const auto deadline = std::chrono::steady_clock::now() + options.acquire_timeout;
        std::unique_lock lock(mutex);
        if (closed) return fail(DatabaseError::pool_closed());
        const std::uint64_t ticket = next_ticket++;
        waiters.push_back(ticket);
        while (true) {
            const bool ready = changed.wait_until(lock, deadline, [&] {
                return closed || (waiters.front() == ticket && (!idle.empty() || total < options.max_connections));
            });
            if (closed) {
                std::erase(waiters, ticket);
                changed.notify_all();
                return fail(DatabaseError::pool_closed());
            }
            if (!ready) {
                std::erase(waiters, ticket);
                changed.notify_all();
                return fail(DatabaseError::pool_timed_out());
            }
            if (!idle.empty()) {
                auto worker = std::move(idle.back());
                idle.pop_back();
                lock.unlock();
                const MonoTime now = clock->now();
                bool usable = !expired(*worker, now) && !worker->is_dead();
                if (usable && options.test_before_acquire) usable = ping(*worker);
                if (!usable) {
                    forget(std::move(worker));
                    lock.lock();
                    continue;  // still first in line
                }
                lock.lock();
                waiters.pop_front();
                lock.unlock();
                changed.notify_all();
                return PooledConnection(shared_from_this(), std::move(worker));
            }
            // Room for a new connection: reserve the slot and open it outside the lock.
            ++total;
            waiters.pop_front();
            lock.unlock();
            changed.notify_all();
            auto worker = Worker::start(connection, clock->now());
            if (!worker) {
                {
                    std::lock_guard relock(mutex);
                    --total;
                }
                changed.notify_all();
                return fail(std::move(worker).error());
            }
            return PooledConnection(shared_from_this(), std::move(*worker));
        }
    }

    // The liveness test: the worker answers and the connection holds no open transaction.
    static bool ping(Worker& worker) {
        bool clean = false;
        auto status = worker.run([&](Connection& conn) {
            if (conn.in_transaction()) (void)conn.execute_script("ROLLBACK");
            clean = !conn.in_transaction();
        });
        return status && clean;
    }

    void give_back(std::unique_ptr<Worker> worker, bool discard) {
        if (discard || worker->is_dead()) {
            forget(std::move(worker));
            return;
        }
        worker->last_used = clock->now();
        {
            std::lock_guard lock(mutex);
            if (!closed) {
                idle.push_back(std::move(worker));
                worker = nullptr;
            }
        }
        if (worker) {
            forget(std::move(worker));
            return;
        }
        changed.notify_all();
    }

    void reap() {
        std::vector<std::unique_ptr<Worker>> dropping;
        const MonoTime now = clock->now();
        {
            std::lock_guard lock(mutex);
            for (auto it = idle.begin(); it != idle.end();) {
                if (expired(**it, now)) {
                    dropping.push_back(std::move(*it));
                    it = idle.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& worker : dropping) forget(std::move(worker));
    }

    void start_reaper() {
        const auto period = std::min(options.idle_timeout, options.max_lifetime);
        reaper = NamedThread("db-pool-reaper", [this, period](std::stop_token stop) {
            std::unique_lock lock(mutex);
            while (!stop.stop_requested()) {
                changed.wait_for(lock, stop, period, [] { return false; });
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

Result<void, DatabaseError> PooledConnection::run_job(const std::function<void(Connection&)>& job) {
    if (!m_worker) return fail(DatabaseError::worker_crashed());
    return m_worker->run(job);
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
    {
        std::lock_guard lock(m_pool->mutex);
        m_pool->closed = true;
        dropping.swap(m_pool->idle);
    }
    for (auto& worker : dropping) m_pool->forget(std::move(worker));
    m_pool->changed.notify_all();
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
