#pragma once
// One value handed from the thread that makes it to one that waits for it until a deadline on an
// injected clock. The wait sleeps the real time that remains and wakes when the value comes or the
// clock is moved by hand; nothing polls.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.h"

namespace brimvale {

template <class T>
class Handoff : public std::enable_shared_from_this<Handoff<T>> {
public:
    static std::shared_ptr<Handoff> create() { return std::shared_ptr<Handoff>(new Handoff()); }

    // The first value wins; later ones are dropped.
    void put(T value) {
        {
            std::lock_guard lock(m_mutex);
            if (m_value) return;
            m_value = std::move(value);
        }
        m_changed.notify_all();
    }

    // The value, or nothing once `deadline` on `clock` has passed.
    std::optional<T> wait_until(const MonotonicClock& clock, MonoTime deadline) {
        std::shared_ptr<void> listening;
        if (const auto* moves = clock.moves()) {
            listening = moves->listen([weak = this->weak_from_this()] {
                if (auto self = weak.lock()) self->nudge();
            });
        }
        std::unique_lock lock(m_mutex);
        while (!m_value) {
            const MonoTime remaining = deadline - clock.now();
            if (remaining <= MonoTime::zero()) return std::nullopt;
            const std::uint64_t seen = m_nudges;
            m_changed.wait_for(lock, remaining, [&] { return m_value.has_value() || m_nudges != seen; });
        }
        return std::move(m_value);
    }

private:
    Handoff() = default;
    void nudge() {
        {
            std::lock_guard lock(m_mutex);
            ++m_nudges;
        }
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<T> m_value;
    std::uint64_t m_nudges = 0;
};

}  // namespace brimvale
