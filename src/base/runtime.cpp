#include "base/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <new>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/runtime_asio.h"
#include "base/semaphore.h"
#include "base/text.h"
#include "base/thread.h"

namespace brimvale {

namespace {

using LogSink = std::function<void(std::string_view)>;

std::expected<std::thread, std::error_code> start_std_thread(std::string_view, std::function<void()> body) {
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& e) {
        return std::unexpected(e.code());
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
}

void log_to_stderr(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
}

// Starts a thread named `name` through the runtime's starter; a starter that throws refuses too.
std::expected<std::thread, std::error_code> start_named(const ThreadStarter& start, std::string name,
                                                        std::function<void()> body) {
    std::function<void()> named = [name, body = std::move(body)] {
        set_current_thread_name(name);
        body();
    };
    try {
        return start(name, std::move(named));
    } catch (const std::system_error& e) {
        return std::unexpected(e.code());
    } catch (...) {
        return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
}

// The Asio loop's threads: a fixed number, for timers and handlers that never wait. When none could
// start, every call into the runtime tries again, and so does a retry loop of its own on a pool
// thread, so a timer armed meanwhile fires once the system lets threads start again.
struct Workers {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};

    void start(unsigned count, const ThreadStarter& starter, const LogSink& log) {
        std::error_code refused;
        std::unique_lock lock(m_mutex);
        for (unsigned i = 0; i < count; ++i)
            if (auto error = start_one_locked(starter)) refused = *error;
        const bool none = m_threads.empty();
        lock.unlock();
        if (none) log("runtime: no worker thread could be started (" + refused.message() + "); timers wait");
    }

    // Starts a worker if none runs; false when none runs after it (stopped, or refused again).
    bool ensure_running(const ThreadStarter& starter, const LogSink& log) {
        if (m_running.load()) return true;
        std::unique_lock lock(m_mutex);
        if (m_stopped) return false;
        if (!m_threads.empty()) return true;
        const auto refused = start_one_locked(starter);
        const bool said = refused && std::exchange(m_said_retry, true);
        lock.unlock();
        if (refused && !said)
            log("runtime: still no worker thread (" + refused->message() + "); timers wait for the next try");
        return !refused;
    }

    // A timer is armed with no worker to run it.
    bool wanted() const { return !m_running.load() && m_wanted.load(); }
    void want() { m_wanted.store(true); }

    // True for the one caller that should start the retry loop; false while one runs or after stop.
    bool claim_retry() {
        std::lock_guard lock(m_retry_mutex);
        if (m_retrying || m_retry_stopped) return false;
        m_retrying = true;
        return true;
    }

    // The retry loop, on a pool thread: tries again after growing pauses until a worker runs or
    // the runtime stops.
    void retry_until_running(const ThreadStarter& starter, const LogSink& log) {
        std::chrono::milliseconds pause{10};
        std::unique_lock lock(m_retry_mutex);
        while (!m_retry_stopped) {
            lock.unlock();
            const bool running = ensure_running(starter, log);
            lock.lock();
            if (running) break;
            m_retry_wake.wait_for(lock, pause, [this] { return m_retry_stopped; });
            pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::seconds(1));
        }
        m_retrying = false;
    }

    // Ends the retry loop at once: before the pools wait for their running work.
    void stop_retrying() {
        {
            std::lock_guard lock(m_retry_mutex);
            m_retry_stopped = true;
        }
        m_retry_wake.notify_all();
    }

    void stop() {
        stop_retrying();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
            threads.swap(m_threads);
        }
        guard.reset();
        io.stop();
        for (auto& t : threads)
            if (t.joinable()) t.join();
    }

private:
    // Lock held. The refusal, if the system refused the thread.
    std::optional<std::error_code> start_one_locked(const ThreadStarter& starter) {
        auto thread = start_named(starter, "rt-worker-" + std::to_string(m_started), [this] { run(); });
        if (!thread) return thread.error();
        ++m_started;
        m_threads.push_back(std::move(*thread));
        m_running.store(true);
        return std::nullopt;
    }

    // A handler that throws loses only itself.
    void run() {
        while (true) {
            try {
                io.run();
                return;
            } catch (...) {
            }
        }
    }

    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_wanted{false};
    unsigned m_started = 0;
    bool m_stopped = false;
    bool m_said_retry = false;

    std::mutex m_retry_mutex;
    std::condition_variable m_retry_wake;
    bool m_retrying = false;
    bool m_retry_stopped = false;
};

// One piece of pool work, and what to do instead when it is dropped unrun.
struct PoolJob {
    std::function<void()> run;
    std::function<void()> cancel;
};

// Threads that follow demand: an idle thread takes new work, else a new thread starts, up to the
// cap; past the cap, or when the system refuses a thread, work queues for a thread the pool has (or,
// when the caller allows, runs on the caller's thread). A thread idle for `idle_timeout` ends,
// except the last one, which then waits with no time limit. Each thread holds the pool, so one left
// behind at shutdown outlives the runtime safely.
//
// Work goes to an idle thread directly: the poster puts it in that thread's own slot and releases
// the thread's own semaphore, one futex wake at most, and the thread runs it without taking the
// pool's lock again. A thread still awake looking for work is picked first, else the most recently
// idle one: it is the one whose caches are warm, and the others are left to age out.
class ElasticPool : public std::enable_shared_from_this<ElasticPool> {
public:
    enum class Overflow { queue, caller, always_caller };

    ElasticPool(std::string prefix, std::string title, unsigned cap, std::chrono::milliseconds idle_timeout,
                std::chrono::microseconds spin, ThreadStarter starter, LogSink log)
        : m_prefix(std::move(prefix)),
          m_title(std::move(title)),
          m_cap(cap == 0 ? 1 : cap),
          m_idle_timeout(idle_timeout),
          m_spin(spin),
          m_starter(std::move(starter)),
          m_log(std::move(log)) {}

    // The pool's first thread, started with the runtime; one thread always stays.
    void start_first() {
        std::optional<std::string> told;
        std::unique_lock lock(m_mutex);
        (void)start_thread_locked(told);
        lock.unlock();
        if (told) m_log(*told);
    }

    void post(PoolJob job, Overflow overflow) {
        std::unique_lock lock(m_mutex);
        if (m_closed) {
            lock.unlock();
            if (job.cancel) job.cancel();
            return;
        }
        const bool on_pool = overflow != Overflow::queue && m_threads.contains(std::this_thread::get_id());
        if (on_pool && overflow == Overflow::always_caller) {
            lock.unlock();
            job.run();
            return;
        }
        if (!m_idle.empty()) {
            Idler* idler = take_idler_locked();
            idler->job = std::move(job);
            lock.unlock();
            idler->wake.release();
            return;
        }
        std::optional<std::string> told;
        if (m_threads.size() < m_cap && start_thread_locked(told)) {
            m_queue.push_back(std::move(job));
            return;
        }
        // Past the cap, or refused a thread: the work waits for one the pool has.
        if (on_pool) {
            lock.unlock();
            if (told) m_log(*told);
            job.run();
            return;
        }
        m_queue.push_back(std::move(job));
        lock.unlock();
        if (told) m_log(*told);
    }

    // Refuses new work and cancels what is queued; running work goes on.
    void close() {
        std::deque<PoolJob> dropped;
        std::vector<Idler*> idle;
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            dropped.swap(m_queue);
            idle.swap(m_idle);
        }
        // Woken with no work, each sees the pool closed and ends.
        for (Idler* idler : idle) idler->wake.release();
        for (auto& job : dropped)
            if (job.cancel) job.cancel();
    }

    // After close(): waits until `deadline` for the threads to end and joins them. A thread still
    // busy then is left behind, detached; answers how many were.
    std::size_t finish(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(m_mutex);
        const bool here = m_threads.contains(std::this_thread::get_id());
        m_gone.wait_until(lock, deadline, [&] { return m_threads.size() == (here ? 1u : 0u); });
        auto busy = std::move(m_threads);
        m_threads.clear();
        m_left_behind += busy.size();
        auto ended = std::move(m_retired);
        m_retired.clear();
        lock.unlock();
        for (auto& t : ended)
            if (t.joinable()) t.join();
        std::size_t left = 0;
        for (auto& [id, thread] : busy) {
            if (id != std::this_thread::get_id()) ++left;
            thread.detach();
        }
        return left;
    }

    // The threads held now, those left behind by finish() and still busy included.
    std::size_t threads() const {
        std::lock_guard lock(m_mutex);
        return m_threads.size() + m_left_behind;
    }

    // Threads that have ended and wait to be joined (their stacks not yet given back).
    std::size_t unjoined() const {
        std::lock_guard lock(m_mutex);
        return m_retired.size();
    }

private:
    // An idle thread's slot: a poster that takes the thread off the idle stack writes the job here
    // (under the pool's lock) and then releases `wake`, once.
    struct Idler {
        Semaphore wake;
        PoolJob job;
        std::atomic<bool> spinning{false};  // looking for work, awake
    };

    // Lock held, some thread idle. The one still awake looking for work, if any: it takes the job
    // without the kernel's wake-up, which is what its spin is for; else the most recently idle.
    // A spinner that has just given up is woken like any other, so a stale pick costs one wake.
    Idler* take_idler_locked() {
        auto it = m_idle.end() - 1;
        if (m_spinning.load(std::memory_order_relaxed) > 0) {
            auto awake = std::find_if(m_idle.rbegin(), m_idle.rend(),
                                      [](const Idler* idler) { return idler->spinning.load(std::memory_order_relaxed); });
            if (awake != m_idle.rend()) it = std::prev(awake.base());
        }
        Idler* idler = *it;
        m_idle.erase(it);
        return idler;
    }

    // Lock held. False when the system refused the thread; `told` then gets the line to log once
    // the lock is let go, the first time the pool is left with no thread at all.
    bool start_thread_locked(std::optional<std::string>& told) {
        auto thread = start_named(m_starter, m_prefix + std::to_string(m_started), [pool = shared_from_this()] {
            pool->run_thread();
        });
        if (thread) {
            ++m_started;
            m_threads.emplace(thread->get_id(), std::move(*thread));
            return true;
        }
        if (m_threads.empty() && !std::exchange(m_said_empty, true))
            told = "runtime: the " + m_title + " has no thread and cannot start one (" + thread.error().message() +
                   "); its work waits";
        return false;
    }

    // A job that throws loses only itself; what it holds goes before the thread waits again.
    static void run_job(PoolJob job) {
        try {
            job.run();
        } catch (...) {
        }
    }

    void run_thread() {
        Idler self;
        std::unique_lock lock(m_mutex);
        while (true) {
            if (!m_queue.empty()) {
                PoolJob job = std::move(m_queue.front());
                m_queue.pop_front();
                lock.unlock();
                run_job(std::move(job));
                lock.lock();
                continue;
            }
            // A closed pool has no queue left; its threads end once their work is done.
            if (m_closed) return leave(lock);
            m_idle.push_back(&self);
            if (!wait_for_work(self, lock)) return leave(lock);
            if (self.job.run) run_job(std::move(self.job));
            self.job = {};
            lock.lock();
        }
    }

    // Called with the lock held and `self` on the idle stack. True once a poster (or close())
    // released the thread, with the lock let go; false, with the lock held and `self` off the
    // stack, when the wait ran out on a thread that is not the pool's last.
    bool wait_for_work(Idler& self, std::unique_lock<std::mutex>& lock) {
        while (true) {
            // Nothing starts a thread while this one is idle, so the last thread stays the last
            // for as long as it waits.
            const bool last = m_threads.size() <= 1;
            if (last) {
                // The others have all left: the last of them is joined before the long sleep, so
                // no ended thread's stack stays held at rest.
                auto ended = std::exchange(m_retired, {});
                lock.unlock();
                join_all(ended);
                if (!spin_for_work(self)) self.wake.acquire();
                return true;
            }
            lock.unlock();
            if (spin_for_work(self) || self.wake.try_acquire_for(m_idle_timeout)) return true;
            lock.lock();
            auto it = std::find(m_idle.begin(), m_idle.end(), &self);
            if (it == m_idle.end()) {
                // Taken off the stack as the wait ran out: the release is on its way.
                lock.unlock();
                self.wake.acquire();
                return true;
            }
            if (m_threads.size() > 1) {
                m_idle.erase(it);
                return false;
            }
        }
    }

    // A thread that has just gone idle looks for new work a little while before it sleeps: a page
    // asks again within a few round trips of an answer, and a thread still awake takes the job
    // without the kernel's wake-up, which costs as much as the work of a short command. One
    // thread of the pool looks at a time, so a burst ending spends little, and new work goes to
    // that thread first.
    static constexpr unsigned kSpinners = 1;

    // Without the lock. True once a poster released the thread while it looked.
    bool spin_for_work(Idler& self) {
        if (m_spinning.fetch_add(1, std::memory_order_relaxed) >= kSpinners) {
            m_spinning.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }
        self.spinning.store(true, std::memory_order_relaxed);
        const bool woken = self.wake.try_acquire_spinning(m_spin);
        self.spinning.store(false, std::memory_order_relaxed);
        m_spinning.fetch_sub(1, std::memory_order_relaxed);
        return woken;
    }

    static void join_all(std::vector<std::thread>& ended) {
        for (auto& t : ended)
            if (t.joinable()) t.join();
    }

    // An ending thread leaves the table for the retired list, and joins those that ended before
    // it: at most the last one to end waits to be joined, by the next thread to end, the standing
    // thread's next idle pass or finish(). Nothing of the pool is touched after this but the
    // thread's own hold on it.
    void leave(std::unique_lock<std::mutex>& lock) {
        auto it = m_threads.find(std::this_thread::get_id());
        if (it == m_threads.end()) {
            // Left behind by finish(), and now done.
            if (m_left_behind > 0) --m_left_behind;
            return;
        }
        auto ended = std::exchange(m_retired, {});
        m_retired.push_back(std::move(it->second));
        m_threads.erase(it);
        m_gone.notify_all();
        lock.unlock();
        join_all(ended);
    }

    std::string m_prefix;
    std::string m_title;
    unsigned m_cap;
    std::chrono::milliseconds m_idle_timeout;
    std::chrono::microseconds m_spin;
    ThreadStarter m_starter;
    LogSink m_log;

    mutable std::mutex m_mutex;
    std::condition_variable m_gone;
    std::atomic<unsigned> m_spinning{0};  // threads looking for work before they sleep
    std::deque<PoolJob> m_queue;  // only while no thread is idle
    std::vector<Idler*> m_idle;   // most recently idle last
    std::unordered_map<std::thread::id, std::thread> m_threads;
    std::vector<std::thread> m_retired;
    std::uint64_t m_started = 0;
    std::size_t m_left_behind = 0;
    bool m_closed = false;
    bool m_said_empty = false;
};

}  // namespace

std::string panicked_task_text(std::uint64_t task_id, const std::optional<std::string>& fault) {
    std::string text = "task " + std::to_string(task_id) + " panicked";
    if (fault) text += " with message " + quoted_escaped(*fault);
    return text;
}

std::string cancelled_task_text(std::uint64_t task_id) {
    return "task " + std::to_string(task_id) + " was cancelled";
}

struct Runtime::Impl {
    explicit Impl(const Options& options)
        : starter(options.start_thread ? options.start_thread : ThreadStarter(start_std_thread)),
          log(options.log ? options.log : LogSink(log_to_stderr)),
          shutdown_wait(options.shutdown_wait),
          tasks(std::make_shared<ElasticPool>("rt-task-", "task pool", options.task_threads, options.idle_timeout,
                                              options.idle_spin, starter, log)),
          blocking(std::make_shared<ElasticPool>("rt-blocking-", "blocking pool", options.blocking_threads,
                                                 options.idle_timeout, options.idle_spin, starter, log)),
          timers(std::make_shared<ElasticPool>("rt-timer-", "timer lane", options.timer_threads,
                                               options.idle_timeout, options.idle_spin, starter, log)) {}
    ThreadStarter starter;
    LogSink log;
    std::chrono::milliseconds shutdown_wait;
    Workers workers;
    std::shared_ptr<ElasticPool> tasks;
    std::shared_ptr<ElasticPool> blocking;
    std::shared_ptr<ElasticPool> timers;
    std::mutex join_mutex;  // held for the whole of shutdown
};

boost::asio::io_context& runtime_io_context(Runtime& runtime) { return runtime.impl().workers.io; }

Runtime::Runtime(Options options) : m_impl(std::make_unique<Impl>(options)) {
    m_impl->workers.start(options.workers == 0 ? 1 : options.workers, m_impl->starter, m_impl->log);
    m_impl->tasks->start_first();
    m_impl->blocking->start_first();
    m_impl->timers->start_first();
}

std::shared_ptr<Runtime> Runtime::create(Options options) {
    return std::shared_ptr<Runtime>(new Runtime(std::move(options)));
}

Runtime::~Runtime() { shutdown(); }

// A task that fails ends alone (the pool's threads catch what a job throws); nobody holds its handle.
void Runtime::spawn(std::function<void()> task) {
    if (m_stopped.load()) return;
    retry_workers_if_wanted();
    m_impl->tasks->post({std::move(task), {}}, ElasticPool::Overflow::queue);
}

void Runtime::retry_workers_if_wanted() {
    if (m_impl->workers.wanted()) (void)m_impl->workers.ensure_running(m_impl->starter, m_impl->log);
}

// Armed timers wait for a worker: a loop on a pool thread tries again until one runs. It goes to a
// pool that has a thread, the timer lane first; when none has one, the first pool to get a thread
// (on the next call into the runtime, which itself tries the workers too) runs it.
void Runtime::arrange_worker_retry() {
    m_impl->workers.want();
    if (!m_impl->workers.claim_retry()) return;
    std::shared_ptr<ElasticPool> pool = m_impl->timers;
    for (const auto& candidate : {m_impl->timers, m_impl->tasks, m_impl->blocking})
        if (candidate->threads() > 0) {
            pool = candidate;
            break;
        }
    Impl* impl = m_impl.get();
    pool->post({[impl] { impl->workers.retry_until_running(impl->starter, impl->log); }, {}},
               ElasticPool::Overflow::queue);
}

void Runtime::post_to_worker(std::function<void()> task) {
    // After shutdown the task is dropped, which its waiter hears as a broken promise.
    if (m_stopped.load()) return;
    if (!m_impl->workers.ensure_running(m_impl->starter, m_impl->log)) arrange_worker_retry();
    boost::asio::post(m_impl->workers.io, std::move(task));
}

bool Runtime::call_after(std::chrono::nanoseconds delay, std::function<void()> fn) {
    if (m_stopped.load()) return false;
    // Armed even when no worker could start: it runs once a retry gets one started.
    if (!m_impl->workers.ensure_running(m_impl->starter, m_impl->log)) arrange_worker_retry();
    auto timer = std::make_shared<boost::asio::steady_timer>(m_impl->workers.io, delay);
    // The callback runs on the timer lane: never behind command tasks.
    timer->async_wait([lane = m_impl->timers, timer, fn = std::move(fn)](const boost::system::error_code& ec) mutable {
        if (ec) return;
        lane->post({std::move(fn), {}}, ElasticPool::Overflow::queue);
    });
    return true;
}

void Runtime::post_blocking(std::function<void()> job, std::function<void()> on_cancel, Placement placement) {
    if (m_stopped.load()) {
        on_cancel();
        return;
    }
    retry_workers_if_wanted();
    const auto overflow = placement == Placement::queue    ? ElasticPool::Overflow::queue
                          : placement == Placement::caller ? ElasticPool::Overflow::caller
                                                           : ElasticPool::Overflow::always_caller;
    m_impl->blocking->post({std::move(job), std::move(on_cancel)}, overflow);
}

std::size_t Runtime::pool_threads() const {
    return m_impl->tasks->threads() + m_impl->blocking->threads() + m_impl->timers->threads();
}

std::size_t Runtime::unjoined_threads() const {
    return m_impl->tasks->unjoined() + m_impl->blocking->unjoined() + m_impl->timers->unjoined();
}

void Runtime::shutdown() {
    // One caller stops; any other waits here until it is done.
    std::lock_guard joining(m_impl->join_mutex);
    if (m_stopped.exchange(true)) return;
    m_impl->workers.stop_retrying();
    // Every pool refuses and cancels first, so a task waiting on a queued step hears "cancelled"
    // and ends before the waits.
    m_impl->tasks->close();
    m_impl->timers->close();
    m_impl->blocking->close();
    // A step stalled in the system (a hung mount, a stuck peer) must not hold the quit: past the
    // bound its thread is left behind, and ends with the process. The loop turns meanwhile, so a
    // running task that waits on the network can still finish.
    const auto deadline = std::chrono::steady_clock::now() + m_impl->shutdown_wait;
    const std::size_t left =
        m_impl->tasks->finish(deadline) + m_impl->timers->finish(deadline) + m_impl->blocking->finish(deadline);
    m_impl->workers.stop();
    if (left > 0) m_impl->log("runtime: " + std::to_string(left) + " busy threads left behind at shutdown");
}

}  // namespace brimvale
