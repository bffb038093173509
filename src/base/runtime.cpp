#include "base/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <vector>

#include "base/runtime_asio.h"
#include "base/text.h"
#include "base/thread.h"

namespace brimvale {

namespace {

// Runs the job once; if it is dropped unrun (the pool stopped first), reports the cancel instead.
struct GuardedJob {
    std::function<void()> job;
    std::function<void()> on_cancel;
    bool ran = false;

    GuardedJob(std::function<void()> j, std::function<void()> c) : job(std::move(j)), on_cancel(std::move(c)) {}
    GuardedJob(const GuardedJob&) = delete;
    ~GuardedJob() {
        if (!ran && on_cancel) on_cancel();
    }
    void operator()() {
        ran = true;
        job();
    }
};

struct Pool {
    std::unique_ptr<boost::asio::io_context> owned = std::make_unique<boost::asio::io_context>();
    boost::asio::io_context& io = *owned;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::vector<std::thread> threads;

    void start(unsigned count, const std::string& prefix) {
        for (unsigned i = 0; i < count; ++i) {
            threads.emplace_back([this, name = prefix + std::to_string(i)] {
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

}  // namespace

std::string aborted_task_text(std::uint64_t task_id, const std::optional<std::string>& fault) {
    std::string text = "task " + std::to_string(task_id) + " aborted";
    if (fault) {
        text += " with message " + quoted_escaped(*fault);
    }
    return text;
}

std::string cancelled_task_text(std::uint64_t task_id) {
    return "task " + std::to_string(task_id) + " was cancelled";
}

struct Runtime::Impl {
    Pool workers;
    Pool blocking;
    std::mutex stop_mutex;  // orders a post against the stop flag
    std::mutex join_mutex;  // held for the whole of shutdown
};

boost::asio::io_context& runtime_io_context(Runtime& runtime) { return runtime.impl().workers.io; }

Runtime::Runtime(Options options) : m_impl(std::make_unique<Impl>()) {
    m_impl->workers.start(options.workers == 0 ? 1 : options.workers, "rt-worker-");
    m_impl->blocking.start(options.blocking_threads == 0 ? 1 : options.blocking_threads, "rt-blocking-");
}

std::shared_ptr<Runtime> Runtime::create(Options options) {
    return std::shared_ptr<Runtime>(new Runtime(options));
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) {
    if (m_stopped.load()) return;
    boost::asio::post(m_impl->workers.io, [task = std::move(task)] {
        try {
            task();
        } catch (...) {
            // A failed task ends alone; nobody holds its handle.
        }
    });
}

bool Runtime::call_after(std::chrono::nanoseconds delay, std::function<void()> fn) {
    if (m_stopped.load()) return false;
    auto timer = std::make_shared<boost::asio::steady_timer>(m_impl->workers.io, delay);
    timer->async_wait([timer, fn = std::move(fn)](const boost::system::error_code& ec) {
        if (ec) return;
        try {
            fn();
        } catch (...) {
        }
    });
    return true;
}

void Runtime::post_blocking(std::function<void()> job, std::function<void()> on_cancel) {
    if (m_stopped.load()) {
        on_cancel();
        return;
    }
    auto guarded = std::make_shared<GuardedJob>(std::move(job), std::move(on_cancel));
    std::lock_guard lock(m_impl->stop_mutex);
    if (m_stopped.load()) return;  // the guard's destructor reports the cancel
    boost::asio::post(m_impl->blocking.io, [guarded] { (*guarded)(); });
}

void Runtime::shutdown() {
    // One caller joins; any other waits here until the threads are gone.
    std::lock_guard joining(m_impl->join_mutex);
    {
        std::lock_guard lock(m_impl->stop_mutex);
        if (m_stopped.exchange(true)) return;
    }
    // The joins run outside the stop lock: a worker still looping on run_blocking must be able to
    // take it, hear that the runtime stopped and return.
    m_impl->workers.stop();
    m_impl->blocking.stop();
    // Dropping the blocking context destroys the steps that never ran, which reports them cancelled.
    m_impl->blocking.owned.reset();
}

}  // namespace brimvale
