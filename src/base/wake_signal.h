#pragma once
// A signal that something a watcher reads may have changed: a device reported an event, a setting
// moved. The watcher remembers the count it last saw and sleeps until the count moves on, its
// time-out passes or it is asked to stop, so a watcher with nothing to do costs no wake-ups.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace brimvale {

class WakeSignal {
public:
    // Moves the count on and wakes every waiter.
    void notify() {
        {
            std::lock_guard lock(m_mutex);
            ++m_count;
        }
        m_changed.notify_all();
    }

    std::uint64_t count() const {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

    // Returns once the count differs from `seen` (true), after `timeout` or on a stop request (false).
    bool wait_past(std::uint64_t seen, std::chrono::nanoseconds timeout, std::stop_token stop = {}) const {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, stop, timeout, [&] { return m_count != seen; });
    }

    // The same without a time limit: only a change or the stop request ends it.
    bool wait_past(std::uint64_t seen, std::stop_token stop) const {
        std::unique_lock lock(m_mutex);
        return m_changed.wait(lock, stop, [&] { return m_count != seen; });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable_any m_changed;
    std::uint64_t m_count = 0;
};

// The signals of everyone watching one source; a watcher that is gone drops out by itself.
class WakeListeners {
public:
    void add(const std::shared_ptr<WakeSignal>& signal) {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_signals, [](const auto& s) { return s.expired(); });
        m_signals.push_back(signal);
    }

    bool empty() const {
        std::lock_guard lock(m_mutex);
        return m_signals.empty();
    }

    void notify() const {
        std::vector<std::shared_ptr<WakeSignal>> live;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& s : m_signals)
                if (auto signal = s.lock()) live.push_back(std::move(signal));
        }
        for (const auto& signal : live) signal->notify();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::weak_ptr<WakeSignal>> m_signals;
};

}  // namespace brimvale
