#pragma once
// Named, stoppable threads. Linux keeps at most 15 bytes of a thread's name.
#include <stop_token>
#include <string>
#include <string_view>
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

}  // namespace brimvale
