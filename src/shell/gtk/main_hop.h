#pragma once
// Carries window calls and posted work to the GTK main thread.
#include <glib.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace brimvale::shell::gtk {

inline constexpr const char* kLoopClosedText = "the event loop has been closed";

// What a window call gives when the loop is gone: the closed-loop failure, or false for a question.
template <class R>
R loop_closed() {
    if constexpr (std::is_same_v<R, bool>) return false;
    else return R(std::unexpect, kLoopClosedText);
}

// Once the loop has ended nothing would run them: every call still waiting then, and every later
// one, fails at once, and work still queued is dropped, so nothing queued can reach a host that has
// gone.
class MainHop : public std::enable_shared_from_this<MainHop> {
public:
    explicit MainHop(std::thread::id main) : m_main(main) {}

    void set_main(std::thread::id main) { m_main.store(main); }

    template <class F>
    auto call(F&& fn) -> decltype(fn()) {
        using R = decltype(fn());
        if (std::this_thread::get_id() == m_main.load()) return fn();
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        std::uint64_t id = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_closed) return loop_closed<R>();
            id = m_next_id++;
            m_pending.emplace(id, [promise] { promise->set_value(loop_closed<R>()); });
        }
        // Dropped by close() only after it has failed the call.
        post([hop = shared_from_this(), id, promise, fn = std::forward<F>(fn)]() mutable {
            if (hop->take(id)) promise->set_value(fn());
        });
        return future.get();
    }

    // Runs `fn` on the main loop, unless the hop closes first.
    void post(std::function<void()> fn, int priority = G_PRIORITY_DEFAULT);

    bool closed() const;

    // Main thread, once the loop has returned or the host ends.
    void close();

private:
    // True when the call is still waiting (it then runs); false once close() has failed it.
    bool take(std::uint64_t id);

    // A posted job is about to run: it is no longer close()'s to drop.
    bool dispatched(std::uint64_t id);

    std::atomic<std::thread::id> m_main;
    mutable std::mutex m_mutex;
    bool m_closed = false;
    std::uint64_t m_next_id = 0;
    std::map<std::uint64_t, std::function<void()>> m_pending;
    std::map<std::uint64_t, GSource*> m_sources;
};

}  // namespace brimvale::shell::gtk
