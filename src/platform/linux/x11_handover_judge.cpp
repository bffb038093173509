#include "platform/linux/x11_handover_judge.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "platform/linux/selection_clipboard.h"

namespace brimvale::platform {

namespace {

std::chrono::milliseconds until(HandOverJudge::Clock::time_point deadline, HandOverJudge::Clock::time_point now) {
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), std::chrono::milliseconds(1));
}

std::optional<std::chrono::milliseconds> sooner(std::optional<std::chrono::milliseconds> a,
                                                std::optional<std::chrono::milliseconds> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

}  // namespace

bool offer_fits_x11_targets(const std::vector<std::string>& types, const std::vector<std::string>& x11) {
    if (x11.empty()) return false;
    const auto& known = known_selection_targets();
    auto has = [&](std::string_view name) { return std::find(x11.begin(), x11.end(), name) != x11.end(); };
    for (const auto& type : types) {
        if (std::find(known.begin(), known.end(), type) == known.end()) continue;
        if (type == "text/plain;charset=utf-8" && has("UTF8_STRING")) continue;
        if (!has(type)) return false;
    }
    return true;
}

HandOverJudge::HandOverJudge(X11SelectionWatch* watch, Announce announce, Wake wake, HandOverTimes times)
    : m_watch(watch), m_announce(std::move(announce)), m_wake(std::move(wake)), m_times(times) {}

void HandOverJudge::set_watch(X11SelectionWatch* watch) {
    std::lock_guard lock(m_mutex);
    m_watch = watch;
}

void HandOverJudge::wayland_change(std::vector<std::string> types, std::uint64_t offer, Clock::time_point now) {
    {
        std::lock_guard lock(m_mutex);
        WaylandChange change;
        change.types = std::move(types);
        change.offer = offer;
        change.made = now;
        change.deadline = now + m_times.catch_up;
        if (m_watch) {
            // A hand-over comes after the X11 change it follows, but XWayland's events reach the
            // watch on a connection of their own: they are handled first. While the watch is away,
            // asking makes it try at once.
            change.failed_tries = m_watch->failed_tries();
            change.ticket = m_watch->request_catch_up();
            if (!change.ticket) change.deadline = now + m_times.come_back;
        }
        if (m_waiting.size() >= kMaxWaiting) {
            // Said once for each time the queue runs over.
            if (!m_overrun)
                std::fprintf(stderr, "brimvale: too many clipboard changes at once; the oldest waiting ones are not recorded\n");
            m_overrun = true;
            m_waiting.pop_front();
        }
        m_waiting.push_back(std::move(change));
    }
    (void)settle(now);
}

std::optional<std::chrono::milliseconds> HandOverJudge::settle(Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    std::optional<std::chrono::milliseconds> wait;
    while (!m_waiting.empty()) {
        auto& change = m_waiting.front();
        // Only the newest change's offer is there to read: one judged a copy of its own after a
        // newer came has nothing left to record.
        const bool current = m_waiting.size() == 1;
        if (m_watch && !change.ticket) {
            // Asked once per change while the watch is away (each ask is a try at XWayland).
            const auto away = m_watch->away_since();
            if (!away && m_watch->ever_connected()) change.ticket = m_watch->request_catch_up();
            if (change.ticket) {
                change.deadline = now + m_times.catch_up;
            } else if (m_watch->ever_connected()) {
                // XWayland is away. Long after it went, once a try at it has failed since the
                // change (or none has answered by the bound), there is no XWayland to hand an X11
                // copy over: the change is a Wayland copy.
                const bool long_gone = away && change.made - *away >= m_times.come_back;
                if (long_gone && (m_watch->failed_tries() > change.failed_tries || now >= change.deadline)) {
                    const std::uint64_t offer = change.offer;
                    m_waiting.pop_front();
                    close_copies_up_to(m_next_copy);
                    if (current) announce_wayland(offer);
                    continue;
                }
                if (now < change.deadline) {
                    wait = until(change.deadline, now);
                    break;
                }
                // It may be an X11 password manager's copy handed over without its hint.
                std::fprintf(stderr, "brimvale: a copy made while XWayland was away is not recorded: whether it was "
                                     "marked secret cannot be told\n");
                m_waiting.pop_front();
                continue;
            }
        }
        if (change.ticket && m_watch->caught_up() < *change.ticket && now < change.deadline) {
            wait = until(change.deadline, now);
            break;
        }
        const Verdict verdict = judge(change, now);
        if (verdict == Verdict::waits) {
            wait = until(*change.targets_until, now);
            break;
        }
        const std::uint64_t offer = change.offer;
        m_waiting.pop_front();
        if (verdict == Verdict::own_copy && current) announce_wayland(offer);
    }
    if (m_waiting.empty()) m_overrun = false;
    return sooner(wait, settle_x11_copies(now));
}

// A change is taken for the hand-over of the oldest X11 copy made before it whose hand-over may
// still come, once: none comes once the compositor has taken XWayland's CLIPBOARD for a Wayland
// source since the copy, nor long after the copy was read, nor one offering a type the X11 owner
// has no target for. Any other change is a copy of its own, and the selection has moved on from
// the X11 copies before it.
HandOverJudge::Verdict HandOverJudge::judge(WaylandChange& change, Clock::time_point now) {
    if (!change.last_copy) change.last_copy = m_next_copy;
    for (auto& copy : m_copies) {
        if (copy.id > *change.last_copy) break;
        if (copy.closed) continue;
        bool may_follow = copy.bridged_at == m_bridged;
        if (may_follow && !copy.due) {
            const bool reading = m_reads > 0 && m_reading == copy.id;
            const auto since = std::max(copy.announced.value_or(change.made), copy.read_end.value_or(change.made));
            may_follow = reading || change.made - since < m_times.late_hand_over;
        }
        if (!may_follow) {
            copy.closed = true;
            continue;
        }
        if (!copy.targets && copy.id < m_next_copy) {
            // Replaced by a newer X11 copy before it was read: its hint cannot be read any more,
            // and the change that may be its hand-over is not recorded.
            copy.closed = true;
            copy.due.reset();
            return Verdict::hand_over;
        }
        if (!copy.targets) {
            // Read where its hint still is: announced now if it waited, and told by its targets.
            if (copy.due) announce_x11(copy, now);
            if (!change.targets_until) change.targets_until = now + m_times.targets_read;
            if (now < *change.targets_until) return Verdict::waits;
            // Never read: nothing says it is this copy's.
            copy.closed = true;
            continue;
        }
        copy.closed = true;
        // An owner that gave us no targets cannot be told from the change: it is not recorded.
        if (copy.targets->empty() || offer_fits_x11_targets(change.types, *copy.targets)) {
            if (copy.due) announce_x11(copy, now);
            return Verdict::hand_over;
        }
    }
    close_copies_up_to(*change.last_copy);
    return Verdict::own_copy;
}

// The selection has moved on from them: one still waiting would be read as this change.
void HandOverJudge::close_copies_up_to(std::uint64_t id) {
    for (auto& copy : m_copies) {
        if (copy.id > id) break;
        copy.closed = true;
        copy.due.reset();
    }
}

void HandOverJudge::x11_change(const X11SelectionChange& change, Clock::time_point now) {
    {
        std::lock_guard lock(m_mutex);
        if (change.by_window_manager) {
            ++m_bridged;
            return;
        }
        // A copy made with no X11 window focused may see a hand-over only until the next copy.
        for (auto& older : m_copies) {
            if (!older.focused) older.closed = true;
        }
        if (m_copies.size() >= kMaxCopies) m_copies.pop_front();
        m_copies.push_back(X11Copy{++m_next_copy, m_bridged, change.x11_window_focused});
        X11Copy& copy = m_copies.back();
        if (!change.x11_window_focused) {
            // Read at once; a hand-over may follow all the same (the focus was not known yet), and
            // is known as this copy's by the same rules.
            announce_x11(copy, now);
            return;
        }
        copy.due = now + m_times.hand_over;
    }
    m_wake();
}

std::optional<std::chrono::milliseconds> HandOverJudge::settle_x11_copies(Clock::time_point now) {
    std::optional<std::chrono::milliseconds> wait;
    for (auto& copy : m_copies) {
        if (!copy.due) continue;
        if (now < *copy.due) {
            wait = sooner(wait, until(*copy.due, now));
            continue;
        }
        announce_x11(copy, now);
    }
    while (!m_copies.empty() && m_copies.front().closed) m_copies.pop_front();
    return wait;
}

void HandOverJudge::announce_x11(X11Copy& copy, Clock::time_point now) {
    copy.due.reset();
    copy.announced = now;
    m_from_x11 = true;
    m_announce(true, 0);
}

void HandOverJudge::announce_wayland(std::uint64_t offer) {
    m_from_x11 = false;
    m_announce(false, offer);
}

HandOverJudge::X11Copy* HandOverJudge::copy_of(std::uint64_t id) {
    for (auto& copy : m_copies) {
        if (copy.id == id) return &copy;
    }
    return nullptr;
}

bool HandOverJudge::reads_from_x11() const {
    std::lock_guard lock(m_mutex);
    return m_from_x11;
}

std::uint64_t HandOverJudge::x11_read_started() {
    std::lock_guard lock(m_mutex);
    ++m_reads;
    m_reading = m_next_copy;
    return m_next_copy;
}

void HandOverJudge::x11_read_ended(std::uint64_t copy, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    --m_reads;
    if (X11Copy* read = copy_of(copy)) read->read_end = now;
}

void HandOverJudge::x11_targets_read(std::uint64_t copy, std::vector<std::string> targets) {
    {
        std::lock_guard lock(m_mutex);
        X11Copy* read = copy_of(copy);
        if (!read || read->targets) return;
        read->targets = std::move(targets);
    }
    m_wake();
}

std::size_t HandOverJudge::waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting.size();
}

}  // namespace brimvale::platform
