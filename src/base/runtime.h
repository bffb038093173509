#pragma once
// The async runtime: a pool of worker threads for tasks and timers, and a separate blocking pool
// for platform calls that may stall. Boost stays inside runtime.cpp (see runtime_asio.h).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "base/result.h"

namespace brimvale {

// A failure of the shell or of a blocking step's join; its message is the user-facing text.
struct RuntimeError {
    std::string message;
};

// Texts for the failed join of a blocking step.
std::string aborted_task_text(std::uint64_t task_id, const std::optional<std::string>& fault);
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

class Runtime {
public:
    struct Options {
        unsigned workers = 4;
        unsigned blocking_threads = 8;
    };

    static std::shared_ptr<Runtime> create(Options options);
    static std::shared_ptr<Runtime> create() { return create(Options{}); }
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `task` on a worker thread; the handle is dropped.
    void spawn(std::function<void()> task);

    // Runs `fn` once `delay` has passed, on a worker thread. Returns false after shutdown.
    bool call_after(std::chrono::nanoseconds delay, std::function<void()> fn);

    // Runs `fn` on the blocking pool and waits for it. A fault (an exception) inside the step
    // becomes the aborted-task text; a step that never ran because the runtime is stopping
    // becomes the cancelled-task text.
    template <class F>
    auto run_blocking(F&& fn) -> Result<std::invoke_result_t<F>, RuntimeError>;

    // Runs `job` on the blocking pool without waiting for it; a job not started by shutdown is dropped.
    void spawn_blocking(std::function<void()> job) {
        post_blocking(std::move(job), [] {});
    }
    // Starts `fn` on the blocking pool without waiting, for callers that run several steps at once;
    // a step with no value gives `std::monostate`.
    template <class F>
    auto submit_blocking(F&& fn) -> std::future<Result<detail::StoredResult<F>, RuntimeError>>;

    // Runs `fn` on a worker and waits for it; for the main thread only.
    template <class F>
    auto block_on(F&& fn) -> std::invoke_result_t<F>;

    // Stops taking work, cancels what has not started and joins every thread.
    void shutdown();
    bool is_shut_down() const { return m_stopped.load(); }

    // For networking code inside .cpp files: see runtime_asio.h.
    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    explicit Runtime(Options options);
    void post_blocking(std::function<void()> job, std::function<void()> on_cancel);

    std::unique_ptr<Impl> m_impl;
    std::atomic<bool> m_stopped{false};
    std::atomic<std::uint64_t> m_next_task_id{1};
};

namespace detail {

// Keeps the promise of one blocking step; if the step is dropped unrun, the waiter hears "cancelled".
template <class R>
struct BlockingSlot {
    std::promise<Result<R, RuntimeError>> promise;
    std::atomic<bool> done{false};
    std::uint64_t id = 0;

    void finish(Result<R, RuntimeError> value) {
        if (!done.exchange(true)) promise.set_value(std::move(value));
    }
};

}  // namespace detail

template <class F>
auto Runtime::submit_blocking(F&& fn) -> std::future<Result<detail::StoredResult<F>, RuntimeError>> {
    using R = std::invoke_result_t<F>;
    using Stored = detail::StoredResult<F>;
    auto slot = std::make_shared<detail::BlockingSlot<Stored>>();
    slot->id = m_next_task_id.fetch_add(1);
    auto future = slot->promise.get_future();
    auto job = [slot, fn = std::forward<F>(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                slot->finish(Stored{});
            } else {
                slot->finish(fn());
            }
        } catch (const std::exception& e) {
            slot->finish(std::unexpected(RuntimeError{aborted_task_text(slot->id, std::string(e.what()))}));
        } catch (...) {
            slot->finish(std::unexpected(RuntimeError{aborted_task_text(slot->id, std::nullopt)}));
        }
    };
    auto cancel = [slot] {
        slot->finish(std::unexpected(RuntimeError{cancelled_task_text(slot->id)}));
    };
    post_blocking(std::move(job), std::move(cancel));
    return future;
}

template <class F>
auto Runtime::run_blocking(F&& fn) -> Result<std::invoke_result_t<F>, RuntimeError> {
    auto result = submit_blocking(std::forward<F>(fn)).get();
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
    spawn([task] { (*task)(); });
    return future.get();
}

}  // namespace brimvale
