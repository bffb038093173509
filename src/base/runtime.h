#pragma once
// The async runtime. Boost stays inside runtime.cpp (see runtime_asio.h).
//
// The rule: a task that waits — for blocking work, for a peer, for a deadline — holds no worker.
// Command bodies and the other tasks are plain synchronous code (they call `run_blocking` and wait
// on its result), so the runtime gives each running task a thread of its own from an elastic task
// pool instead of parking it on one of the few workers:
//   - workers: a small fixed set of threads running the Asio loop: timers and network handlers
//     only, which never wait. `call_after` arms its timer there and runs its callback as a task.
//   - task pool: `spawn` runs each task on an idle pool thread, or on a new one; a task that waits
//     costs its own thread and nobody else's.
//   - blocking pool: the steps of `run_blocking` / `submit_blocking` / `spawn_blocking`, which may
//     stall in a platform call. A step asked for from inside a blocking step runs on the caller's
//     thread when it would otherwise queue (so a step never waits for a thread the pool cannot
//     give), and `run_blocking` there runs the step in place.
//   - timer lane: the callbacks of `call_after`, on a pool of their own, so a timer never waits
//     behind command tasks however many of them queue.
// The pools grow with demand up to their cap (past it, new work queues), and a thread that has had
// nothing to do for 10 s ends, but one thread of each pool stays, asleep until work comes (it never
// wakes at rest); an ended thread is joined by the next one to end, or by the standing thread as it
// goes to that sleep. New work goes to the idle thread still awake looking for it, else to the one
// that went idle last, with one wake. A thread the system refuses to start is not an error: the
// work waits for a thread the pool has. Every thread is named ("rt-worker-N", "rt-task-N",
// "rt-blocking-N", "rt-timer-N"); when a timer is armed and no worker could start, every call into
// the runtime tries again, and so does a retry loop on a pool thread, with growing pauses, until
// one runs. `shutdown` stops them all and waits for running work up to a bound, past which stalled
// threads are left behind.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <variant>

#include "base/result.h"

namespace brimvale {

// A failure of the shell or of a blocking step's join; its message is the user-facing text.
struct RuntimeError {
    std::string message;
};

// Texts for the failed join of a blocking step: "task {id} panicked with message {message}" (the
// message quoted and escaped), "task {id} panicked", "task {id} was cancelled".
std::string panicked_task_text(std::uint64_t task_id, const std::optional<std::string>& fault);
std::string cancelled_task_text(std::uint64_t task_id);

inline std::string runtime_error_to_string(RuntimeError error) { return std::move(error.message); }

// A shell operation that failed: "runtime error: " and the shell's description.
inline RuntimeError shell_runtime_error(const std::string& description) {
    return RuntimeError{"runtime error: " + description};
}

namespace detail {
template <class F>
using StoredResult = std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, std::monostate, std::invoke_result_t<F>>;
}  // namespace detail

// Starts a thread that runs `body`; `name` is the name the thread gives itself. A refusal (the
// system's thread or memory limits) is an error code, never an exception.
using ThreadStarter =
    std::function<std::expected<std::thread, std::error_code>(std::string_view name, std::function<void()> body)>;

class Runtime {
public:
    struct Options {
        unsigned workers = 4;
        // The most threads the blocking pool grows to.
        unsigned blocking_threads = 512;
        // The most threads the task pool grows to.
        unsigned task_threads = 512;
        // How long a pool thread waits for work before it ends.
        std::chrono::milliseconds idle_timeout{10'000};
        // How long a pool thread that has just gone idle stays awake looking for work (one per pool).
        std::chrono::microseconds idle_spin{250};
        // The most threads the timer lane grows to.
        unsigned timer_threads = 64;
        // How long `shutdown` waits for running work before it leaves stalled threads behind.
        std::chrono::milliseconds shutdown_wait{2'000};
        // How threads are started; empty: std::thread.
        ThreadStarter start_thread;
        // Where the runtime says what went wrong (a pool with no thread at all); empty: stderr.
        std::function<void(std::string_view line)> log;
    };

    static std::shared_ptr<Runtime> create(Options options);
    static std::shared_ptr<Runtime> create() { return create(Options{}); }
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `task` on the task pool; the handle is dropped. The task may wait.
    void spawn(std::function<void()> task);

    // Runs `fn` as a task once `delay` has passed; the wait is a timer, not a thread. Returns false
    // after shutdown.
    bool call_after(std::chrono::nanoseconds delay, std::function<void()> fn);

    // Runs `fn` on the blocking pool and waits for it. A fault (an exception) inside the step
    // becomes the panicked-task text; a step that never ran because the runtime is stopping
    // becomes the cancelled-task text.
    template <class F>
    auto run_blocking(F&& fn) -> Result<std::invoke_result_t<F>, RuntimeError>;

    // Runs `job` on the blocking pool without waiting for it; a job not started by shutdown is dropped.
    void spawn_blocking(std::function<void()> job) {
        post_blocking(std::move(job), [] {}, Placement::queue);
    }
    // Starts `fn` on the blocking pool without waiting, for callers that run several steps at once;
    // a step with no value gives `std::monostate`.
    template <class F>
    auto submit_blocking(F&& fn) -> std::future<Result<detail::StoredResult<F>, RuntimeError>>;

    // Starts `fn` on the blocking pool and hands its result (or the task text) to `done`, once, on
    // the thread that ends the step: for a caller that waits on more than the step (a deadline).
    template <class F, class Done>
    void submit_blocking_then(F&& fn, Done done);

    // Runs `fn` on a worker and waits for it; for the main thread only, and for short work.
    template <class F>
    auto block_on(F&& fn) -> std::invoke_result_t<F>;

    // Stops taking work, cancels what has not started and joins every thread; a thread still busy
    // after `shutdown_wait` is left behind (it ends with the process).
    void shutdown();
    bool is_shut_down() const { return m_stopped.load(); }

    // Threads the pools hold now (for figures and tests).
    std::size_t pool_threads() const;
    // Pool threads that have ended and are not joined yet, their stacks still held (the same).
    std::size_t unjoined_threads() const;

    // For networking code inside .cpp files: see runtime_asio.h.
    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    // Where a blocking step goes when no pool thread is free and the pool is at its cap.
    enum class Placement {
        queue,       // it waits for a thread
        caller,      // asked for from a blocking step: it runs on the caller's thread instead
        in_place,    // asked for from a blocking step, which waits for it: it always runs there
    };
    explicit Runtime(Options options);
    void post_blocking(std::function<void()> job, std::function<void()> on_cancel, Placement placement);
    template <class F, class Done>
    void post_step(F&& fn, Done done, Placement placement);
    void post_to_worker(std::function<void()> task);
    void retry_workers_if_wanted();
    void arrange_worker_retry();

    std::unique_ptr<Impl> m_impl;
    std::atomic<bool> m_stopped{false};
    std::atomic<std::uint64_t> m_next_task_id{1};
};

namespace detail {

// Hands the result of one blocking step to its receiver once; a step dropped unrun is "cancelled".
template <class R, class Done>
struct BlockingSlot {
    Done done;
    std::atomic<bool> finished{false};
    std::uint64_t id = 0;

    BlockingSlot(Done d, std::uint64_t task_id) : done(std::move(d)), id(task_id) {}
    void finish(Result<R, RuntimeError> value) {
        if (!finished.exchange(true)) done(std::move(value));
    }
};

}  // namespace detail

template <class F, class Done>
void Runtime::post_step(F&& fn, Done done, Placement placement) {
    using R = std::invoke_result_t<F>;
    using Stored = detail::StoredResult<F>;
    auto slot = std::make_shared<detail::BlockingSlot<Stored, Done>>(std::move(done), m_next_task_id.fetch_add(1));
    auto job = [slot, fn = std::forward<F>(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                slot->finish(Stored{});
            } else {
                slot->finish(fn());
            }
        } catch (const std::exception& e) {
            slot->finish(std::unexpected(RuntimeError{panicked_task_text(slot->id, std::string(e.what()))}));
        } catch (...) {
            slot->finish(std::unexpected(RuntimeError{panicked_task_text(slot->id, std::nullopt)}));
        }
    };
    auto cancel = [slot] {
        slot->finish(std::unexpected(RuntimeError{cancelled_task_text(slot->id)}));
    };
    post_blocking(std::move(job), std::move(cancel), placement);
}

template <class F, class Done>
void Runtime::submit_blocking_then(F&& fn, Done done) {
    post_step(std::forward<F>(fn), std::move(done), Placement::caller);
}

template <class F>
auto Runtime::submit_blocking(F&& fn) -> std::future<Result<detail::StoredResult<F>, RuntimeError>> {
    using Value = Result<detail::StoredResult<F>, RuntimeError>;
    auto promise = std::make_shared<std::promise<Value>>();
    auto future = promise->get_future();
    post_step(std::forward<F>(fn), [promise](Value value) { promise->set_value(std::move(value)); },
              Placement::caller);
    return future;
}

template <class F>
auto Runtime::run_blocking(F&& fn) -> Result<std::invoke_result_t<F>, RuntimeError> {
    using Value = Result<detail::StoredResult<F>, RuntimeError>;
    auto promise = std::make_shared<std::promise<Value>>();
    auto future = promise->get_future();
    post_step(std::forward<F>(fn), [promise](Value value) { promise->set_value(std::move(value)); },
              Placement::in_place);
    auto result = future.get();
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        if (!result) return std::unexpected(std::move(result).error());
        return {};
    } else {
        return result;
    }
}

template <class F>
auto Runtime::block_on(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto future = task->get_future();
    post_to_worker([task] { (*task)(); });
    return future.get();
}

}  // namespace brimvale
