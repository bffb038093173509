#include "store/store_handle.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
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

// One caller waiting for a connection. Whoever frees one serves the first waiter directly: it
// hands over the connection (or leave to open one) and wakes that waiter alone.
struct Waiter {
    std::condition_variable wake;
    std::unique_ptr<Worker> worker;  // a connection handed over
    bool may_open = false;           // a slot reserved for a new connection
    bool served() const { return worker || may_open; }
};

struct TurnToken;

struct PoolShared : std::enable_shared_from_this<PoolShared> {
    using TurnStart = std::function<void(Result<StoreTurn, DatabaseError>)>;

    Connection::Options connection;
    PoolOptions options;
    std::shared_ptr<const MonotonicClock> clock;

    mutable std::mutex mutex;
    std::vector<std::unique_ptr<Worker>> idle;  // most recently returned last; empty while any waits
    std::deque<Waiter*> waiters;
    std::size_t total = 0;  // lent + idle + being opened
    bool closed = false;
    bool draining = false;             // the quit: no new turns, the work out is waited for
    std::condition_variable quiet;     // while draining: something out came back

    // The connections inside a PooledConnection now, for drain()'s interrupts. A leaf lock: taken
    // under `mutex` or alone, never the other way round.
    std::mutex lent_mutex;
    std::vector<const Connection*> lent;

    // Turns: the store's own queue of work that waits without a thread.
    std::deque<TurnStart> turn_queue;
    std::size_t turns_out = 0;
    bool handing_turns = false;  // one thread hands out turns at a time, in a loop, never nested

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

    // The liveness test: the connection holds no open transaction (one left open is rolled back).
    static bool clean(Worker& worker) {
        if (!worker.conn->in_transaction()) return true;
        (void)worker.conn->execute_script("ROLLBACK");
        return !worker.conn->in_transaction();
    }

    bool usable(Worker& worker, MonoTime now) const {
        if (worker.dead || expired(worker, now)) return false;
        return !options.test_before_acquire || clean(worker);
    }

    // Lock held: the most recently returned idle connection that may be lent, or null; the ones
    // found unusable on the way leave the pool (into `dropping`).
    std::unique_ptr<Worker> take_idle_locked(std::vector<std::unique_ptr<Worker>>& dropping) {
        if (idle.empty()) return nullptr;
        const MonoTime now = clock->now();
        while (!idle.empty()) {
            auto worker = std::move(idle.back());
            idle.pop_back();
            if (usable(*worker, now)) return worker;
            dropping.push_back(std::move(worker));
            --total;
        }
        return nullptr;
    }

    // Lock held. Nothing lent, being opened, waited for or holding a turn.
    bool quiet_locked() const {
        return total == idle.size() && waiters.empty() && turns_out == 0 && turn_queue.empty();
    }
    // Lock held: something drain() waits for may have ended.
    void tell_drain_locked() {
        if (draining) quiet.notify_all();
    }

    void note_lent(const Connection* conn) {
        std::lock_guard lock(lent_mutex);
        lent.push_back(conn);
    }
    void note_returned(const Connection* conn) {
        std::lock_guard lock(lent_mutex);
        std::erase(lent, conn);
    }
    void interrupt_lent() {
        std::lock_guard lock(lent_mutex);
        for (const Connection* conn : lent) conn->interrupt();
    }

    // Lock held: a slot has opened (a connection closed, or its opening failed); the first waiter
    // may open a new one.
    void serve_slot_locked() {
        if (closed || waiters.empty() || total >= options.max_connections) return;
        Waiter* first = waiters.front();
        waiters.pop_front();
        ++total;
        first->may_open = true;
        first->wake.notify_one();
    }

    // Opens a connection for a slot already counted in `total`.
    Result<PooledConnection, DatabaseError> open_reserved() {
        auto conn = Connection::open(connection);
        if (!conn) {
            std::lock_guard lock(mutex);
            --total;
            serve_slot_locked();
            tell_drain_locked();
            return fail(std::move(conn).error());
        }
        auto worker = std::make_unique<Worker>();
        worker->conn = std::move(*conn);
        worker->created = worker->last_used = clock->now();
        return PooledConnection(shared_from_this(), std::move(worker));
    }

    Result<PooledConnection, DatabaseError> acquire() {
        // Declared before the lock: connections that leave the pool close after it is released.
        std::vector<std::unique_ptr<Worker>> dropping;
        std::unique_lock lock(mutex);
        if (closed) return fail(DatabaseError::pool_closed());
        if (waiters.empty()) {
            // Nobody in line and a connection idle: lent at once, for the lock and the clock read.
            if (auto worker = take_idle_locked(dropping)) return PooledConnection(shared_from_this(), std::move(worker));
            if (total < options.max_connections) {
                ++total;
                lock.unlock();
                return open_reserved();
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + options.acquire_timeout;
        Waiter self;
        waiters.push_back(&self);
        while (!self.served() && !closed) {
            if (self.wake.wait_until(lock, deadline) == std::cv_status::timeout) break;
        }
        if (!self.served()) {
            std::erase(waiters, &self);
            tell_drain_locked();
            return fail(closed ? DatabaseError::pool_closed() : DatabaseError::pool_timed_out());
        }
        if (closed) {
            // Served just as the pool closed: the connection or slot leaves with it.
            if (self.worker) dropping.push_back(std::move(self.worker));
            --total;
            tell_drain_locked();
            return fail(DatabaseError::pool_closed());
        }
        if (self.worker) {
            // Handed over just now by the one who gave it back; it may still have aged out.
            if (usable(*self.worker, clock->now())) return PooledConnection(shared_from_this(), std::move(self.worker));
            dropping.push_back(std::move(self.worker));  // its slot becomes the new connection's
        }
        lock.unlock();
        return open_reserved();
    }

    void give_back(std::unique_ptr<Worker> worker, bool discard) {
        note_returned(worker->conn.get());
        if (!discard && !worker->dead) worker->last_used = clock->now();
        std::lock_guard lock(mutex);
        if (discard || worker->dead || closed) {
            --total;
            serve_slot_locked();
            tell_drain_locked();
            return;  // the worker closes once the lock is released (declared before it)
        }
        if (waiters.empty()) {
            idle.push_back(std::move(worker));
            tell_drain_locked();
            return;
        }
        Waiter* first = waiters.front();
        waiters.pop_front();
        first->worker = std::move(worker);
        first->wake.notify_one();
    }

    void reap() {
        if (options.before_reap) options.before_reap();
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
    }

    // Refuses loans and turns; answers whoever waits; stops the reaper outside the pool's lock,
    // since its check takes that lock.
    void close() {
        std::vector<std::unique_ptr<Worker>> dropping;
        std::deque<TurnStart> refused;
        bool first_close = false;
        {
            std::lock_guard lock(mutex);
            first_close = !std::exchange(closed, true);
            total -= idle.size();
            dropping.swap(idle);
            for (Waiter* waiter : waiters) waiter->wake.notify_one();
            refused.swap(turn_queue);
            if (first_close && options.while_closing) options.while_closing();
        }
        for (auto& start : refused) call_start(start, fail(DatabaseError::pool_closed()));
        // Nothing is left for the periodic check to close. One closer joins it.
        if (first_close) {
            reaper.request_stop();
            reaper.join();
        }
    }

    void take_turn(TurnStart start) {
        {
            std::unique_lock lock(mutex);
            if (closed || draining) {
                lock.unlock();
                call_start(start, fail(DatabaseError::pool_closed()));
                return;
            }
            if (turn_queue.empty() && !handing_turns && turns_out < options.max_connections) {
                ++turns_out;
                lock.unlock();
                call_start(start, new_turn());
                return;
            }
            turn_queue.push_back(std::move(start));
        }
        hand_out_turns();
    }

    void end_turn() {
        {
            std::lock_guard lock(mutex);
            --turns_out;
            tell_drain_locked();
        }
        hand_out_turns();
    }

    // Gives free turns to the first in the queue, one each. A start that ends its turn at once (or
    // queues another) only counts it: this loop, not a nested call, hands it on.
    void hand_out_turns() {
        std::unique_lock lock(mutex);
        if (handing_turns) return;
        handing_turns = true;
        while (!closed && !turn_queue.empty() && turns_out < options.max_connections) {
            TurnStart start = std::move(turn_queue.front());
            turn_queue.pop_front();
            ++turns_out;
            lock.unlock();
            call_start(start, new_turn());
            start = nullptr;
            lock.lock();
        }
        handing_turns = false;
    }

    StoreTurn new_turn();

    // Both bounds are measured on the pool's clock, so a busy machine that starves the work under
    // way for a while only delays the quit; a clock moved by hand wakes the waits as it moves.
    bool drain(std::chrono::milliseconds grace) {
        std::shared_ptr<void> listening;
        if (const ClockMoves* moves = clock->moves())
            listening = moves->listen([weak = weak_from_this()] {
                if (auto pool = weak.lock()) {
                    std::lock_guard lock(pool->mutex);
                    pool->quiet.notify_all();
                }
            });
        std::unique_lock lock(mutex);
        draining = true;
        // A statement that began just before waits out its busy timeout for another's lock: it
        // either gets the lock and ends, or fails on its own, and its caller hears which.
        const MonoTime patient = clock->now() + std::chrono::milliseconds(connection.busy_timeout_ms) + grace;
        for (MonoTime now = clock->now(); !quiet_locked(); now = clock->now()) {
            if (now >= patient) break;
            quiet.wait_for(lock, patient - now);
        }
        if (quiet_locked()) return true;
        // Still out: work that began a statement late, or keeps starting new ones. Each statement
        // running now is cut short; one started after an interrupt (which then missed it) is cut
        // at the next.
        const MonoTime cut = clock->now() + grace;
        while (!quiet_locked()) {
            const MonoTime now = clock->now();
            if (now >= cut) return false;
            lock.unlock();
            interrupt_lent();
            lock.lock();
            quiet.wait_for(lock, std::min<MonoTime>(cut - now, std::chrono::milliseconds(10)),
                           [this] { return quiet_locked(); });
        }
        return true;
    }

    // A start that throws loses only its own turn, never the queue behind it.
    static void call_start(const TurnStart& start, Result<StoreTurn, DatabaseError> turn) {
        try {
            start(std::move(turn));
        } catch (...) {
        }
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

struct TurnToken {
    explicit TurnToken(std::shared_ptr<PoolShared> p) : pool(std::move(p)) {}
    TurnToken(const TurnToken&) = delete;
    TurnToken& operator=(const TurnToken&) = delete;
    ~TurnToken() { pool->end_turn(); }
    std::shared_ptr<PoolShared> pool;
};

StoreTurn PoolShared::new_turn() { return StoreTurn(std::make_shared<TurnToken>(shared_from_this())); }

}  // namespace detail

// ---- PooledConnection ----

PooledConnection::PooledConnection(std::shared_ptr<detail::PoolShared> pool, std::unique_ptr<detail::Worker> worker)
    : m_pool(std::move(pool)), m_worker(std::move(worker)) {
    m_pool->note_lent(m_worker->conn.get());
}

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

std::size_t StoreHandle::waiting() const {
    std::lock_guard lock(m_pool->mutex);
    return m_pool->waiters.size();
}

void StoreHandle::reap() const { m_pool->reap(); }

void StoreHandle::close() const { m_pool->close(); }

bool StoreHandle::drain(std::chrono::milliseconds grace) const { return m_pool && m_pool->drain(grace); }

void StoreHandle::take_turn(std::function<void(Result<StoreTurn, DatabaseError>)> start) const {
    if (!m_pool) return start(fail(DatabaseError::pool_closed()));
    m_pool->take_turn(std::move(start));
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
