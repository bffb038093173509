#pragma once
// Named, stoppable threads. Linux keeps at most 15 bytes of a thread's name.
#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace brimvale {

void set_current_thread_name(std::string_view name);
std::string current_thread_name();

// A std::jthread that names itself before running `body(stop_token)`; joined on destruction.
class NamedThread {
public:
    NamedThread() = default;
    template <class F>
    NamedThread(std::string name, F&& body)
        : m_thread([name = std::move(name), body = std::forward<F>(body)](std::stop_token stop) mutable {
              set_current_thread_name(name);
              body(stop);
          }) {}
    NamedThread(NamedThread&&) noexcept = default;
    NamedThread& operator=(NamedThread&&) noexcept = default;

    void request_stop() { m_thread.request_stop(); }
    void join() {
        if (m_thread.joinable()) m_thread.join();
    }
    // For the long-lived threads that are never joined at exit.
    void detach() {
        if (m_thread.joinable()) m_thread.detach();
    }
    bool joinable() const { return m_thread.joinable(); }
    std::thread::id id() const { return m_thread.get_id(); }
    std::stop_source stop_source() { return m_thread.get_stop_source(); }

private:
    std::jthread m_thread;
};

// Runs `work()` on a thread of its own named `name`, beside what the caller does next; when no
// thread can be made, runs it here before returning. The caller joins the thread (maybe empty).
template <class F>
NamedThread run_beside(std::string name, F work) {
    try {
        return NamedThread(std::move(name), [work](std::stop_token) mutable { work(); });
    } catch (const std::system_error&) {
        work();
        return {};
    }
}

// A thread whose passes read a shared stop flag (so code it calls can read it too): stopping sets
// the flag and joins; destruction stops it.
// `wake`, when given, ends the thread's wait once the flag is set, for a thread that sleeps long.
class FlagStoppedThread {
public:
    FlagStoppedThread(std::shared_ptr<std::atomic<bool>> stop, NamedThread thread, std::function<void()> wake = {})
        : m_stop(std::move(stop)), m_thread(std::move(thread)), m_wake(std::move(wake)) {}
    FlagStoppedThread(const FlagStoppedThread&) = delete;
    FlagStoppedThread& operator=(const FlagStoppedThread&) = delete;
    ~FlagStoppedThread() { stop(); }
    void stop() {
        m_stop->store(true);
        if (m_wake) m_wake();
        m_thread.join();
    }

private:
    std::shared_ptr<std::atomic<bool>> m_stop;
    NamedThread m_thread;
    std::function<void()> m_wake;
};

}  // namespace brimvale
