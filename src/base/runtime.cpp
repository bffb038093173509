#include "base/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/runtime_asio.h"
#include "base/text.h"
#include "base/thread.h"

namespace brimvale {

namespace {

// The Asio loop's threads: a fixed number, for timers and handlers that never wait.
struct Workers {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::vector<std::thread> threads;

    void start(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            threads.emplace_back([this, name = "rt-worker-" + std::to_string(i)] {
                set_current_thread_name(name);
                io.run();
            });
        }
    }
    void stop() {
        guard.reset();
        io.stop();
        for (auto& t : threads)
            if (t.joinable()) t.join();
        threads.clear();
    }
};

// One piece of pool work, and what to do instead when it is dropped unrun.
struct PoolJob {
    std::function<void()> run;
    std::function<void()> cancel;
};

// Threads that follow demand: an idle thread takes new work, else a new thread starts, up to the
// cap; past the cap work queues (or, when the caller allows, runs on the caller's thread). A thread
// idle for `idle_timeout` ends.
class ElasticPool {
public:
    enum class Overflow { queue, caller, always_caller };

    ElasticPool(std::string prefix, unsigned cap, std::chrono::milliseconds idle_timeout)
        : m_prefix(std::move(prefix)), m_cap(cap == 0 ? 1 : cap), m_idle_timeout(idle_timeout) {}

    // Whoever owns the pool stops it before it goes.
    ~ElasticPool() { join(); }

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
        if (m_idle > m_queue.size()) {
            m_queue.push_back(std::move(job));
            lock.unlock();
            m_ready.notify_one();
            return;
        }
        if (m_threads.size() < m_cap) {
            m_queue.push_back(std::move(job));
            start_thread_locked();
            // Threads that ended on their own are joined by the next one to start.
            std::vector<std::thread> retired;
            retired.swap(m_retired);
            lock.unlock();
            for (auto& t : retired) t.join();
            return;
        }
        if (on_pool) {
            lock.unlock();
            job.run();
            return;
        }
        m_queue.push_back(std::move(job));
    }

    // Refuses new work and cancels what is queued; running work goes on.
    void close() {
        std::deque<PoolJob> dropped;
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            dropped.swap(m_queue);
        }
        m_ready.notify_all();
        for (auto& job : dropped)
            if (job.cancel) job.cancel();
    }

    // Waits for every thread to end; after close().
    void join() {
        while (true) {
            std::vector<std::thread> ending;
            {
                std::lock_guard lock(m_mutex);
                ending.swap(m_retired);
                for (auto& [id, thread] : m_threads) ending.push_back(std::move(thread));
                m_threads.clear();
            }
            if (ending.empty()) return;
            for (auto& t : ending)
                if (t.joinable()) t.join();
        }
    }

    std::size_t threads() const {
        std::lock_guard lock(m_mutex);
        return m_threads.size();
    }

private:
    void start_thread_locked() {
        std::thread thread([this, name = m_prefix + std::to_string(m_started++)] {
            set_current_thread_name(name);
            run_thread();
        });
        m_threads.emplace(thread.get_id(), std::move(thread));
    }

    void run_thread() {
        std::unique_lock lock(m_mutex);
        while (true) {
            while (m_queue.empty() && !m_closed) {
                ++m_idle;
                const bool woken =
                    m_ready.wait_for(lock, m_idle_timeout, [&] { return !m_queue.empty() || m_closed; });
                --m_idle;
                if (!woken) {
                    retire_locked();
                    return;
                }
            }
            // A closed pool has no queue left; its threads end once their work is done.
            if (m_queue.empty()) return;
            PoolJob job = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            job.run();
            job = {};  // what the job holds goes before the thread waits again
            lock.lock();
        }
    }

    // An idle thread leaves the table for the retired list; the next thread to start or join()
    // joins it. Nothing of the pool is touched after this.
    void retire_locked() {
        auto it = m_threads.find(std::this_thread::get_id());
        if (it == m_threads.end()) return;  // join() has taken it already
        m_retired.push_back(std::move(it->second));
        m_threads.erase(it);
    }

    std::string m_prefix;
    unsigned m_cap;
    std::chrono::milliseconds m_idle_timeout;

    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<PoolJob> m_queue;
    std::unordered_map<std::thread::id, std::thread> m_threads;
    std::vector<std::thread> m_retired;
    std::size_t m_idle = 0;
    std::uint64_t m_started = 0;
    bool m_closed = false;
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
    Impl(const Options& options)
        : tasks("rt-task-", options.task_threads, options.idle_timeout),
          blocking("rt-blocking-", options.blocking_threads, options.idle_timeout) {}
    Workers workers;
    ElasticPool tasks;
    ElasticPool blocking;
    std::mutex join_mutex;  // held for the whole of shutdown
};

boost::asio::io_context& runtime_io_context(Runtime& runtime) { return runtime.impl().workers.io; }

Runtime::Runtime(Options options) : m_impl(std::make_unique<Impl>(options)) {
    m_impl->workers.start(options.workers == 0 ? 1 : options.workers);
}

std::shared_ptr<Runtime> Runtime::create(Options options) {
    return std::shared_ptr<Runtime>(new Runtime(options));
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) {
    if (m_stopped.load()) return;
    m_impl->tasks.post({[task = std::move(task)] {
                            try {
                                task();
                            } catch (...) {
                                // A failed task ends alone; nobody holds its handle.
                            }
                        },
                        {}},
                       ElasticPool::Overflow::queue);
}

void Runtime::post_to_worker(std::function<void()> task) {
    // After shutdown the task is dropped, which its waiter hears as a broken promise.
    if (m_stopped.load()) return;
    boost::asio::post(m_impl->workers.io, std::move(task));
}

bool Runtime::call_after(std::chrono::nanoseconds delay, std::function<void()> fn) {
    if (m_stopped.load()) return false;
    auto timer = std::make_shared<boost::asio::steady_timer>(m_impl->workers.io, delay);
    timer->async_wait([this, timer, fn = std::move(fn)](const boost::system::error_code& ec) mutable {
        if (ec) return;
        spawn(std::move(fn));
    });
    return true;
}

void Runtime::post_blocking(std::function<void()> job, std::function<void()> on_cancel, Placement placement) {
    if (m_stopped.load()) {
        on_cancel();
        return;
    }
    const auto overflow = placement == Placement::queue    ? ElasticPool::Overflow::queue
                          : placement == Placement::caller ? ElasticPool::Overflow::caller
                                                           : ElasticPool::Overflow::always_caller;
    m_impl->blocking.post({std::move(job), std::move(on_cancel)}, overflow);
}

std::size_t Runtime::pool_threads() const { return m_impl->tasks.threads() + m_impl->blocking.threads(); }

void Runtime::shutdown() {
    // One caller joins; any other waits here until the threads are gone.
    std::lock_guard joining(m_impl->join_mutex);
    if (m_stopped.exchange(true)) return;
    // Both pools refuse and cancel first, so a task waiting on a queued step hears "cancelled"
    // and ends before the joins.
    m_impl->tasks.close();
    m_impl->blocking.close();
    m_impl->workers.stop();
    m_impl->tasks.join();
    m_impl->blocking.join();
}

}  // namespace brimvale
