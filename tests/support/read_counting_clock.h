#pragma once
// A hand-moved clock as the code under test sees it, counting each time that code looks at it, so
// a test can move the clock only once the code has armed its deadline or made its first pass.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/clock.h"

namespace brimvale::testing {

class ReadCountingClock final : public MonotonicClock {
public:
    explicit ReadCountingClock(std::shared_ptr<ManualClock> inner) : m_inner(std::move(inner)) {}
    MonoTime now() const override {
        {
            std::lock_guard lock(m_mutex);
            ++m_reads;
        }
        m_read.notify_all();
        return m_inner->now();
    }
    const ClockMoves* moves() const override { return m_inner->moves(); }
    std::uint64_t reads() const {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }
    // False when the clock has not been read `n` times within `limit`.
    bool wait_for_reads(std::uint64_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock lock(m_mutex);
        return m_read.wait_for(lock, limit, [&] { return m_reads >= n; });
    }

private:
    std::shared_ptr<ManualClock> m_inner;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_read;
    mutable std::uint64_t m_reads = 0;
};

}  // namespace brimvale::testing
