#pragma once
// Bounded channels between threads. A sender never blocks on a full channel (try_send reports it);
// the channel closes when its last sender or its receiver goes away.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace brimvale {

enum class SendStatus { sent, full, closed };

enum class RecvStatus { value, timeout, closed };

namespace detail {

template <class T>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap) {}
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t capacity;
    std::size_t senders = 0;
    bool receiver_alive = true;

    bool closed_locked() const { return senders == 0 || !receiver_alive; }
};

}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {
        if (m_state) {
            std::lock_guard lock(m_state->mutex);
            ++m_state->senders;
        }
    }
    Sender(const Sender& other) : Sender(other.m_state) {}
    Sender(Sender&& other) noexcept : m_state(std::move(other.m_state)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~Sender() { reset(); }

    // Never blocks: a full channel refuses at once.
    SendStatus try_send(T value) const {
        if (!m_state) return SendStatus::closed;
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->receiver_alive) return SendStatus::closed;
            if (m_state->queue.size() >= m_state->capacity) return SendStatus::full;
            m_state->queue.push_back(std::move(value));
        }
        m_state->ready.notify_one();
        return SendStatus::sent;
    }

    bool is_closed() const {
        if (!m_state) return true;
        std::lock_guard lock(m_state->mutex);
        return !m_state->receiver_alive;
    }

    void reset() {
        if (!m_state) return;
        {
            std::lock_guard lock(m_state->mutex);
            --m_state->senders;
        }
        m_state->ready.notify_all();
        m_state.reset();
    }

private:
    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // Blocks until a value arrives; nothing once the channel is closed and drained.
    std::optional<T> recv() {
        if (!m_state) return std::nullopt;
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait(lock, [&] { return !m_state->queue.empty() || m_state->senders == 0; });
        return pop_locked();
    }

    // Waits at most `timeout` for a value.
    RecvStatus recv_for(std::chrono::nanoseconds timeout, T& out) { return recv_for(timeout, out, std::stop_token{}); }

    // The same, and a stop requested on `stop` ends the wait as its time-out would.
    RecvStatus recv_for(std::chrono::nanoseconds timeout, T& out, std::stop_token stop) {
        if (!m_state) return RecvStatus::closed;
        // Before the lock: a stop already requested runs the wake-up here, at once.
        std::stop_callback wake(stop, [state = m_state] {
            std::lock_guard lock(state->mutex);
            state->ready.notify_all();
        });
        std::unique_lock lock(m_state->mutex);
        bool got = m_state->ready.wait_for(lock, timeout, [&] {
            return !m_state->queue.empty() || m_state->senders == 0 || stop.stop_requested();
        });
        if (!got || (m_state->queue.empty() && m_state->senders != 0)) return RecvStatus::timeout;
        auto value = pop_locked();
        if (!value) return RecvStatus::closed;
        out = std::move(*value);
        return RecvStatus::value;
    }

    std::optional<T> try_recv() {
        if (!m_state) return std::nullopt;
        std::lock_guard lock(m_state->mutex);
        return pop_locked();
    }

    bool senders_gone() const {
        if (!m_state) return true;
        std::lock_guard lock(m_state->mutex);
        return m_state->senders == 0;
    }

    std::size_t pending() const {
        if (!m_state) return 0;
        std::lock_guard lock(m_state->mutex);
        return m_state->queue.size();
    }

    void close() {
        if (!m_state) return;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->receiver_alive = false;
            m_state->queue.clear();
        }
        m_state.reset();
    }

private:
    std::optional<T> pop_locked() {
        if (m_state->queue.empty()) return std::nullopt;
        T value = std::move(m_state->queue.front());
        m_state->queue.pop_front();
        return value;
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace brimvale
