#pragma once
// Events wait for the page: what is emitted while no page has said it is ready (start-up, a reload
// after its web process ended) is held and sent in order once one has. The hold is bounded: past
// its capacity the oldest event is dropped, with a log line. An event may carry a report, which
// says once whether it reached a ready page.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace brimvale::shell {

// Says once whether one event reached a ready page. Any thread. The hold claims a report while it
// sends the event: a give-up (a time limit) that comes meanwhile counts only if the send then does
// not happen.
class DeliveryReport {
public:
    using Done = std::function<void(Result<void, std::string>)>;
    explicit DeliveryReport(Done done) : m_done(std::move(done)) {}

    // Reports `outcome` unless it is reported already; while claimed, it counts only if the claim
    // is released.
    void settle(Result<void, std::string> outcome) {
        Done done;
        {
            std::lock_guard lock(m_mutex);
            if (m_state == State::done) return;
            if (m_state == State::claimed) {
                if (!m_deferred) m_deferred = std::move(outcome);
                return;
            }
            m_state = State::done;
            done = std::exchange(m_done, nullptr);
        }
        if (done) done(std::move(outcome));
    }
    bool settled() const {
        std::lock_guard lock(m_mutex);
        return m_state == State::done || m_deferred.has_value();
    }
    // For the sender: false when it is reported already or given up on.
    bool claim() {
        std::lock_guard lock(m_mutex);
        if (m_state != State::pending || m_deferred) return false;
        m_state = State::claimed;
        return true;
    }
    // The claimed event was sent.
    void delivered() {
        Done done;
        {
            std::lock_guard lock(m_mutex);
            if (m_state != State::claimed) return;
            m_state = State::done;
            done = std::exchange(m_done, nullptr);
        }
        if (done) done({});
    }
    // The claimed event was not sent after all: it waits again, or a give-up that came meanwhile
    // now counts.
    void release() {
        std::optional<Result<void, std::string>> deferred;
        {
            std::lock_guard lock(m_mutex);
            if (m_state != State::claimed) return;
            m_state = State::pending;
            deferred = std::exchange(m_deferred, std::nullopt);
        }
        if (deferred) settle(std::move(*deferred));
    }

private:
    enum class State { pending, claimed, done };
    mutable std::mutex m_mutex;
    State m_state = State::pending;
    std::optional<Result<void, std::string>> m_deferred;
    Done m_done;
};

using DeliveryReportPtr = std::shared_ptr<DeliveryReport>;

inline constexpr std::size_t kHeldEventsLimit = 256;
inline constexpr std::string_view kEventDroppedText = "too many events waited for the page";
inline constexpr std::string_view kNoPageText = "the program ended before the page was ready";

class EventHold {
public:
    // False when no page took the message after all (the last one went away): it is held again.
    using Send = std::function<bool(const std::string& message)>;
    using Log = std::function<void(std::string_view line)>;

    explicit EventHold(std::size_t capacity = kHeldEventsLimit, Log log = {});
    ~EventHold();
    EventHold(const EventHold&) = delete;
    EventHold& operator=(const EventHold&) = delete;

    // Any thread. Sends `message` through `send` when a page is ready, else holds it. `send` runs
    // under the hold's lock, so what is sent keeps its order; it must not wait.
    void offer(std::string message, DeliveryReportPtr report, const Send& send);
    // A page said it is ready: what was held goes out through `send`, in order, then later events
    // go straight out. An event whose report was already settled (given up on) is left out.
    void ready(const Send& send);
    // The ready page went away (it is loading again, its process ended): events wait again.
    void gone();
    // Nothing will be sent any more: every held event is reported undelivered.
    void close();

    bool is_ready() const;
    std::size_t held() const;

private:
    struct Held {
        std::string message;
        DeliveryReportPtr report;
    };
    std::size_t m_capacity;
    Log m_log;
    mutable std::mutex m_mutex;
    bool m_ready = false;
    bool m_closed = false;
    std::deque<Held> m_held;
    std::size_t m_dropped = 0;
};

}  // namespace brimvale::shell
