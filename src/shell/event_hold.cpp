#include "shell/event_hold.h"

#include <cstdio>
#include <vector>

namespace brimvale::shell {

namespace {

void log_to_stderr(std::string_view line) {
    std::fprintf(stderr, "brimvale: %.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
}

}  // namespace

EventHold::EventHold(std::size_t capacity, Log log)
    : m_capacity(capacity == 0 ? 1 : capacity), m_log(log ? std::move(log) : Log(log_to_stderr)) {}

EventHold::~EventHold() { close(); }

void EventHold::offer(std::string message, DeliveryReportPtr report, const Send& send) {
    DeliveryReportPtr lost;
    bool closed = false;
    {
        std::lock_guard lock(m_mutex);
        closed = m_closed;
        if (m_closed) {
            lost = std::move(report);
        } else {
            if (report && report->settled()) return;  // given up on before it was offered
            if (m_ready) {
                const bool claimed = !report || report->claim();
                if (claimed && send(message)) {
                    if (report) report->delivered();
                    return;
                }
                // The last page went away: this event waits with the rest.
                m_ready = false;
                if (report && claimed) report->release();
            }
            // A report given up on already needs no place.
            std::erase_if(m_held, [](const Held& h) { return h.report && h.report->settled(); });
            if (m_held.size() >= m_capacity) {
                lost = std::move(m_held.front().report);
                m_held.pop_front();
                // One line for the first drop of a wait, then one for every further capacity's worth.
                if (m_dropped++ % m_capacity == 0)
                    m_log("the page is not ready: the oldest waiting event was dropped (" +
                          std::to_string(m_capacity) + " wait)");
            }
            m_held.push_back({std::move(message), std::move(report)});
        }
    }
    if (lost) lost->settle(fail(std::string(closed ? kNoPageText : kEventDroppedText)));
}

void EventHold::ready(const Send& send) {
    std::lock_guard lock(m_mutex);
    if (m_closed) return;
    m_ready = true;
    m_dropped = 0;
    while (!m_held.empty()) {
        auto& h = m_held.front();
        if (h.report && !h.report->claim()) {  // given up on already
            m_held.pop_front();
            continue;
        }
        if (!send(h.message)) {
            m_ready = false;
            if (h.report) h.report->release();
            return;
        }
        if (h.report) h.report->delivered();
        m_held.pop_front();
    }
}

void EventHold::gone() {
    std::lock_guard lock(m_mutex);
    m_ready = false;
}

void EventHold::close() {
    std::deque<Held> lost;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_ready = false;
        lost.swap(m_held);
    }
    for (auto& h : lost)
        if (h.report) h.report->settle(fail(std::string(kNoPageText)));
}

bool EventHold::is_ready() const {
    std::lock_guard lock(m_mutex);
    return m_ready;
}

std::size_t EventHold::held() const {
    std::lock_guard lock(m_mutex);
    return m_held.size();
}

}  // namespace brimvale::shell
