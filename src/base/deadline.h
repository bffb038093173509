#pragma once
// The end of an operation made of several waits: each wait takes what is left, so a peer that
// stalls costs the whole operation its one limit, however many calls it makes.
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace brimvale {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    explicit Deadline(std::chrono::milliseconds limit) : m_end(Clock::now() + limit) {}

    Clock::time_point end() const { return m_end; }
    bool passed() const { return Clock::now() >= m_end; }

    // What is left, in whole milliseconds rounded up (a wait never ends before the deadline); 0 once
    // it has passed.
    int left_ms() const {
        const auto left = m_end - Clock::now();
        if (left <= Clock::duration::zero()) return 0;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        return static_cast<int>(std::min<std::int64_t>(ms, INT32_MAX));
    }

    // This deadline or `limit` from now, whichever comes first.
    Deadline sooner(std::chrono::milliseconds limit) const {
        Deadline out(limit);
        out.m_end = std::min(out.m_end, m_end);
        return out;
    }

private:
    Clock::time_point m_end;
};

}  // namespace brimvale
