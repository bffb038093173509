#pragma once
// Key transitions of the whole desktop, as the keyboard hook hands them to a key watcher.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/channel.h"
#include "base/semaphore.h"

namespace brimvale::input {

struct KeyEvent {
    std::uint32_t vk = 0;   // Windows virtual-key code
    bool released = false;  // key-up (or system-key-up)
    bool injected = false;  // synthesised by software, ours or another program's
    bool operator==(const KeyEvent&) const = default;
};

namespace detail {

// A fixed ring with one producer (the hook procedure) and one consumer (the watcher). The producer
// never locks or allocates: it writes a slot, publishes it with one atomic store and wakes the
// consumer through a semaphore, whose release is a single atomic add and a futex wake at most
// (base/semaphore.h: no spinning before a wait, which the watchers' timed waits would pay every pass).
// Every published event and the producer's end each release one token, so a token taken with the
// ring empty is the end.
class KeyEventRing {
public:
    explicit KeyEventRing(std::size_t capacity)
        : m_capacity(capacity == 0 ? 1 : capacity), m_slots(std::make_unique<KeyEvent[]>(m_capacity)) {}

    SendStatus push(const KeyEvent& event) noexcept {
        if (m_consumer_gone.load(std::memory_order_acquire)) return SendStatus::closed;
        const std::size_t head = m_head.load(std::memory_order_relaxed);
        if (head - m_tail.load(std::memory_order_acquire) >= m_capacity) return SendStatus::full;
        m_slots[head % m_capacity] = event;
        m_head.store(head + 1, std::memory_order_release);
        m_ready.release();
        return SendStatus::sent;
    }
    void close_producer() noexcept {
        m_producer_gone.store(true, std::memory_order_release);
        m_ready.release();
    }
    void close_consumer() noexcept { m_consumer_gone.store(true, std::memory_order_release); }
    // Ends the consumer's wait without an event: something it reads besides the events changed.
    // Nudges that come before the consumer takes one are one nudge, so they never pile up.
    void nudge() noexcept {
        if (!m_nudged.exchange(true, std::memory_order_acq_rel)) m_ready.release();
    }
    bool consumer_gone() const noexcept { return m_consumer_gone.load(std::memory_order_acquire); }
    bool producer_gone() const noexcept { return m_producer_gone.load(std::memory_order_acquire); }

    enum class Taken { event, nudge, end };
    // After a token was taken: the next event, else a nudge, else the producer's end, whose token is
    // put back so that every later wait sees the end too. Tokens are alike, so an event may come on
    // a nudge's token and the nudge on the event's.
    Taken take_after_token(KeyEvent& out) noexcept {
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        if (tail == m_head.load(std::memory_order_acquire)) {
            if (m_nudged.exchange(false, std::memory_order_acq_rel)) return Taken::nudge;
            m_ready.release();
            return Taken::end;
        }
        out = m_slots[tail % m_capacity];
        m_tail.store(tail + 1, std::memory_order_release);
        return Taken::event;
    }
    Semaphore& ready() noexcept { return m_ready; }
    std::size_t pending() const noexcept {
        return m_head.load(std::memory_order_acquire) - m_tail.load(std::memory_order_acquire);
    }

private:
    const std::size_t m_capacity;
    std::unique_ptr<KeyEvent[]> m_slots;
    alignas(64) std::atomic<std::size_t> m_head{0};  // written by the producer only
    alignas(64) std::atomic<std::size_t> m_tail{0};  // written by the consumer only
    std::atomic<bool> m_producer_gone{false};
    std::atomic<bool> m_consumer_gone{false};
    std::atomic<bool> m_nudged{false};
    Semaphore m_ready;
};

}  // namespace detail

// The hook's end of its watcher's channel. One thread sends; moving it hands it to that thread.
class KeyEventSender {
public:
    KeyEventSender() = default;
    explicit KeyEventSender(std::shared_ptr<detail::KeyEventRing> ring) : m_ring(std::move(ring)) {}
    KeyEventSender(KeyEventSender&&) noexcept = default;
    KeyEventSender& operator=(KeyEventSender&& other) noexcept {
        if (this != &other) {
            reset();
            m_ring = std::move(other.m_ring);
        }
        return *this;
    }
    ~KeyEventSender() { reset(); }

    // Never waits and never allocates: a full channel, or one whose watcher is gone, refuses at once.
    SendStatus try_send(const KeyEvent& event) const noexcept {
        return m_ring ? m_ring->push(event) : SendStatus::closed;
    }
    bool is_closed() const noexcept { return !m_ring || m_ring->consumer_gone(); }
    // Wakes the watcher to read the keys again: they changed with no event to send.
    void nudge() const noexcept {
        if (m_ring) m_ring->nudge();
    }
    void reset() noexcept {
        if (!m_ring) return;
        m_ring->close_producer();
        m_ring.reset();
    }

private:
    std::shared_ptr<detail::KeyEventRing> m_ring;
};

// Ends a watcher's wait from another thread, for a watcher being stopped that may be in a long wait:
// from then on its channel reads as ended, as when the hook lets go.
class KeyEventCloser {
public:
    KeyEventCloser() = default;
    explicit KeyEventCloser(std::weak_ptr<detail::KeyEventRing> ring) : m_ring(std::move(ring)) {}
    void close() const noexcept {
        if (auto ring = m_ring.lock()) ring->close_producer();
    }

private:
    std::weak_ptr<detail::KeyEventRing> m_ring;
};

// Wakes a watcher from another thread to look again at what it reads besides its events (a
// service it keeps an eye on changed); its wait then ends as if timed out.
class KeyEventWaker {
public:
    KeyEventWaker() = default;
    explicit KeyEventWaker(std::weak_ptr<detail::KeyEventRing> ring) : m_ring(std::move(ring)) {}
    void wake() const noexcept {
        if (auto ring = m_ring.lock()) ring->nudge();
    }

private:
    std::weak_ptr<detail::KeyEventRing> m_ring;
};

// The watcher's end: events in the order they were sent, then the end once the hook has let go. A
// nudge ends a wait with no event, as a time-out does.
class KeyEventReceiver {
public:
    KeyEventReceiver() = default;
    explicit KeyEventReceiver(std::shared_ptr<detail::KeyEventRing> ring) : m_ring(std::move(ring)) {}
    KeyEventReceiver(KeyEventReceiver&&) noexcept = default;
    KeyEventReceiver& operator=(KeyEventReceiver&& other) noexcept {
        if (this != &other) {
            close();
            m_ring = std::move(other.m_ring);
        }
        return *this;
    }
    ~KeyEventReceiver() { close(); }

    // Blocks until an event arrives; nothing once the hook has let go and every event was taken.
    // Nudges do not end this wait.
    std::optional<KeyEvent> recv() {
        if (!m_ring) return std::nullopt;
        for (;;) {
            m_ring->ready().acquire();
            KeyEvent event;
            switch (m_ring->take_after_token(event)) {
                case Taken::event: return event;
                case Taken::end: return std::nullopt;
                case Taken::nudge: break;
            }
        }
    }
    // `timeout` also when a nudge ended the wait.
    RecvStatus recv_for(std::chrono::nanoseconds timeout, KeyEvent& out) {
        if (!m_ring) return RecvStatus::closed;
        if (!m_ring->ready().try_acquire_for(timeout)) return RecvStatus::timeout;
        switch (m_ring->take_after_token(out)) {
            case Taken::event: return RecvStatus::value;
            case Taken::nudge: return RecvStatus::timeout;
            case Taken::end: break;
        }
        return RecvStatus::closed;
    }
    // Nothing when no event waits (a waiting nudge is taken too).
    std::optional<KeyEvent> try_recv() {
        if (!m_ring || !m_ring->ready().try_acquire()) return std::nullopt;
        KeyEvent event;
        if (m_ring->take_after_token(event) == Taken::event) return event;
        return std::nullopt;
    }
    bool senders_gone() const { return !m_ring || m_ring->producer_gone(); }
    std::size_t pending() const { return m_ring ? m_ring->pending() : 0; }
    KeyEventCloser closer() const { return KeyEventCloser(m_ring); }
    KeyEventWaker waker() const { return KeyEventWaker(m_ring); }
    void close() {
        if (!m_ring) return;
        m_ring->close_consumer();
        m_ring.reset();
    }

private:
    using Taken = detail::KeyEventRing::Taken;
    std::shared_ptr<detail::KeyEventRing> m_ring;
};

// Channel sizes of the watchers: push-to-talk keeps more, as typing while holding the key adds up.
inline constexpr std::size_t push_to_talk_key_slots = 256;
inline constexpr std::size_t chord_key_slots = 64;

// The bounded channel from one hook to one watcher; the watcher keeps the receiving end. Its slots
// are allocated here, once.
inline std::pair<KeyEventSender, KeyEventReceiver> key_event_channel(std::size_t slots) {
    auto ring = std::make_shared<detail::KeyEventRing>(slots);
    return {KeyEventSender(ring), KeyEventReceiver(ring)};
}

// Events any hook could not deliver. One per process, made at set-up and shared by every hook and
// watcher; never reset, wraps on overflow. A watcher that sees it move knows it missed keys.
class DroppedKeyEventCount {
public:
    void add_one() noexcept { m_count.fetch_add(1, std::memory_order_relaxed); }
    std::uint32_t value() const noexcept { return m_count.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> m_count{0};
};

}  // namespace brimvale::input
