#pragma once
// Injectable clocks: a monotonic one for timeouts and springs, a wall one for stored `_utc` times.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace brimvale {

using MonoTime = std::chrono::steady_clock::duration;  // since an arbitrary origin

// The moves of a clock that is moved by hand. A wait to a deadline on such a clock sleeps the
// real time that remains and is woken by a move, so it needs no polling.
class ClockMoves {
public:
    using Listener = std::function<void()>;

    // `listener` is called after every move for as long as the returned handle lives. It may still
    // be called once just after the handle is dropped, so it must own what it touches.
    std::shared_ptr<void> listen(Listener listener) const {
        auto held = std::make_shared<Listener>(std::move(listener));
        std::lock_guard lock(m_mutex);
        std::erase_if(m_listeners, [](const std::weak_ptr<Listener>& l) { return l.expired(); });
        m_listeners.push_back(held);
        return held;
    }
    void moved() const {
        std::vector<std::shared_ptr<Listener>> now;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& weak : m_listeners)
                if (auto l = weak.lock()) now.push_back(std::move(l));
        }
        for (const auto& l : now) (*l)();
    }

private:
    mutable std::mutex m_mutex;
    mutable std::vector<std::weak_ptr<Listener>> m_listeners;
};

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual MonoTime now() const = 0;
    // A clock that can jump tells of its moves here; one that only keeps real time has none.
    virtual const ClockMoves* moves() const { return nullptr; }
};

class WallClock {
public:
    virtual ~WallClock() = default;
    // Whole seconds since the Unix epoch, UTC.
    virtual std::int64_t now_utc() const = 0;
    // Milliseconds since the Unix epoch, UTC.
    virtual std::int64_t now_utc_ms() const { return now_utc() * 1000; }
    // A clock that can be set tells of each setting here, so a wait for a time on it needs no
    // polling; none when it cannot tell.
    virtual const ClockMoves* jumps() const { return nullptr; }
};

class SystemMonotonicClock final : public MonotonicClock {
public:
    MonoTime now() const override { return std::chrono::steady_clock::now().time_since_epoch(); }
};

class SystemWallClock final : public WallClock {
public:
    SystemWallClock();
    ~SystemWallClock() override;
    SystemWallClock(const SystemWallClock&) = delete;
    SystemWallClock& operator=(const SystemWallClock&) = delete;

    // The system clock set by its owner, or stepped at the resume from a sleep: heard by a thread
    // of its own ("wall-clock-set", asleep until then), started at the first call. None when the
    // system cannot tell.
    const ClockMoves* jumps() const override;

    std::int64_t now_utc() const override {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    std::int64_t now_utc_ms() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

private:
    struct SetWatch;
    mutable std::mutex m_watch_mutex;
    mutable std::unique_ptr<SetWatch> m_watch;
};

// A clock that moves only when told to; used by tests in place of real waiting.
class ManualClock final : public MonotonicClock, public WallClock {
public:
    explicit ManualClock(std::int64_t start_utc_ms = 1'767'225'600'000)  // 2026-01-01T00:00:00Z
        : m_utc_ms(start_utc_ms) {}

    MonoTime now() const override {
        std::lock_guard lock(m_mutex);
        return m_mono;
    }
    std::int64_t now_utc() const override {
        std::lock_guard lock(m_mutex);
        return m_utc_ms >= 0 ? m_utc_ms / 1000 : -((-m_utc_ms + 999) / 1000);
    }
    std::int64_t now_utc_ms() const override {
        std::lock_guard lock(m_mutex);
        return m_utc_ms;
    }
    void advance(MonoTime by) {
        {
            std::lock_guard lock(m_mutex);
            m_mono += by;
            m_utc_ms += std::chrono::duration_cast<std::chrono::milliseconds>(by).count();
        }
        m_moves.moved();
    }
    void set_utc_ms(std::int64_t utc_ms) {
        {
            std::lock_guard lock(m_mutex);
            m_utc_ms = utc_ms;
        }
        m_moves.moved();
    }
    const ClockMoves* moves() const override { return &m_moves; }
    const ClockMoves* jumps() const override { return &m_moves; }

private:
    ClockMoves m_moves;
    mutable std::mutex m_mutex;
    MonoTime m_mono{};
    std::int64_t m_utc_ms;
};

// The system's wall clock, moved ahead by whatever a test asked for: it never stands still, and
// only `advance` makes it jump.
class AdvancingWallClock final : public WallClock {
public:
    // The furthest it may be moved ahead in all: 100 years.
    static constexpr std::int64_t max_offset_seconds = 3'155'760'000;

    std::int64_t now_utc() const override {
        const std::int64_t ms = now_utc_ms();
        return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    }
    std::int64_t now_utc_ms() const override { return m_system.now_utc_ms() + m_offset_ms.load(); }
    std::int64_t offset_ms() const { return m_offset_ms.load(); }

    // Moves the clock `seconds` ahead; false, and no move, when that would take it past the furthest.
    bool advance(std::int64_t seconds) {
        std::int64_t current = m_offset_ms.load();
        while (true) {
            if (seconds < 0 || seconds > max_offset_seconds - current / 1000) return false;
            if (m_offset_ms.compare_exchange_weak(current, current + seconds * 1000)) {
                m_moves.moved();
                return true;
            }
        }
    }
    const ClockMoves& moves() const { return m_moves; }
    // Its own moves, and the system clock's settings.
    const ClockMoves* jumps() const override {
        std::lock_guard lock(m_jumps_mutex);
        if (!m_system_jumps)
            if (const auto* system = m_system.jumps())
                m_system_jumps = system->listen([moves = &m_moves] { moves->moved(); });
        return &m_moves;
    }

private:
    ClockMoves m_moves;
    SystemWallClock m_system;
    std::atomic<std::int64_t> m_offset_ms{0};
    mutable std::mutex m_jumps_mutex;
    mutable std::shared_ptr<void> m_system_jumps;
};

// The real monotonic time moved ahead with an AdvancingWallClock, so time-outs measured on it
// pass when a test moves that clock.
class AdvancingMonotonicClock final : public MonotonicClock {
public:
    explicit AdvancingMonotonicClock(std::shared_ptr<const AdvancingWallClock> wall) : m_wall(std::move(wall)) {}
    MonoTime now() const override { return m_system.now() + std::chrono::milliseconds(m_wall->offset_ms()); }
    const ClockMoves* moves() const override { return &m_wall->moves(); }

private:
    SystemMonotonicClock m_system;
    std::shared_ptr<const AdvancingWallClock> m_wall;
};

// The program's clocks, handed to whatever needs time.
struct Clocks {
    std::shared_ptr<const MonotonicClock> mono;
    std::shared_ptr<const WallClock> wall;

    static Clocks system() {
        return {std::make_shared<SystemMonotonicClock>(), std::make_shared<SystemWallClock>()};
    }
    static Clocks manual(const std::shared_ptr<ManualClock>& clock) { return {clock, clock}; }
};

}  // namespace brimvale
