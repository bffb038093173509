#pragma once
// Beside XWayland, which Wayland selection changes are the compositor's hand-over of an X11 app's
// copy (read from XWayland, where its password hint still is, and recorded once) and which are
// Wayland copies of their own. Each change is judged on its own and in order, once the X11 watch
// has handled what XWayland sent before it; the time is given by the caller.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11_clipboard.h"

namespace brimvale::platform {

struct HandOverTimes {
    // An X11 app's copy that the compositor hands to the Wayland selection (it does while an X11
    // window has the focus) arrives there within this; one that does not is read from XWayland.
    std::chrono::milliseconds hand_over{300};
    // Or, from an owner slow to answer, while our own read of it waits for the same owner, or
    // within this after that read: the compositor asked first, and is answered first.
    std::chrono::milliseconds late_hand_over{1000};
    // A Wayland change waits this long at most for the X11 watch to have handled what XWayland sent
    // before it; only an XWayland that stops answering makes it.
    std::chrono::milliseconds catch_up{1000};
    // While XWayland is away, a Wayland change this soon after it went may be an X11 app's copy
    // handed over without its hint: it waits this long at most for the watch to be back to tell.
    // Past this after the loss, a change with no XWayland to answer is a Wayland copy.
    std::chrono::milliseconds come_back{2000};
    // A change that may be an X11 copy's hand-over waits this long at most for that copy's targets
    // to be read, to tell.
    std::chrono::milliseconds targets_read{3000};
};

class HandOverJudge {
public:
    using Clock = std::chrono::steady_clock;
    // A new copy to read: from XWayland, or the Wayland selection's offer `offer` (as the caller
    // numbered it), as reads_from_x11() says from now on. Called with the judge's lock held: it
    // calls nothing of the judge's.
    using Announce = std::function<void(bool from_x11, std::uint64_t offer)>;
    // Something the waiting changes wait on has happened (a copy's targets read).
    using Wake = std::function<void()>;

    // `watch` may be null: no XWayland, every change is a Wayland copy. It is used until the
    // judge's last call.
    HandOverJudge(X11SelectionWatch* watch, Announce announce, Wake wake, HandOverTimes times = {});
    void set_watch(X11SelectionWatch* watch);

    // ---- the Wayland watcher's thread ----
    // A new Wayland selection offering `types` (the program's own and cleared ones are not told).
    void wayland_change(std::vector<std::string> types, std::uint64_t offer, Clock::time_point now);
    // Judges what can be judged now; how long until something waiting has a deadline.
    std::optional<std::chrono::milliseconds> settle(Clock::time_point now);

    // ---- the X11 watch's thread ----
    void x11_change(const X11SelectionChange& change, Clock::time_point now);

    // ---- the opener's thread ----
    bool reads_from_x11() const;
    // A read from XWayland begins (of the copy it returns) and ends; its targets once read.
    std::uint64_t x11_read_started();
    void x11_read_ended(std::uint64_t copy, Clock::time_point now);
    void x11_targets_read(std::uint64_t copy, std::vector<std::string> targets);

    std::size_t waiting() const;

    // Changes queued beyond this drop the oldest: a client flooding the selection cannot grow it.
    static constexpr std::size_t kMaxWaiting = 64;

private:
    // An X11 app's copy, while its hand-over may still come.
    struct X11Copy {
        std::uint64_t id = 0;
        std::uint64_t bridged_at = 0;               // the compositor's takings of CLIPBOARD then
        bool focused = true;                        // a hand-over is due (not only possible)
        std::optional<Clock::time_point> due;       // not announced yet: announced by then
        std::optional<Clock::time_point> announced;
        std::optional<std::vector<std::string>> targets;  // once read (none: the owner gave none)
        std::optional<Clock::time_point> read_end;
        bool closed = false;                        // its hand-over taken, or the selection moved on
    };
    struct WaylandChange {
        std::vector<std::string> types;
        std::uint64_t offer = 0;
        Clock::time_point made;
        std::optional<std::uint64_t> ticket;  // none while the watch is away
        std::uint64_t failed_tries = 0;       // the watch's, when it was made
        Clock::time_point deadline;
        std::optional<std::uint64_t> last_copy;          // the newest X11 copy once caught up
        std::optional<Clock::time_point> targets_until;  // waiting for an X11 copy's targets
    };
    enum class Verdict { hand_over, own_copy, waits };

    // Each under m_mutex.
    std::optional<std::chrono::milliseconds> settle_x11_copies(Clock::time_point now);
    Verdict judge(WaylandChange& change, Clock::time_point now);
    void close_copies_up_to(std::uint64_t id);
    void announce_x11(X11Copy& copy, Clock::time_point now);
    void announce_wayland(std::uint64_t offer);
    X11Copy* copy_of(std::uint64_t id);

    // The X11 copies kept while their hand-overs may come.
    static constexpr std::size_t kMaxCopies = 16;

    X11SelectionWatch* m_watch;
    Announce m_announce;
    Wake m_wake;
    HandOverTimes m_times;

    mutable std::mutex m_mutex;
    std::deque<WaylandChange> m_waiting;
    std::deque<X11Copy> m_copies;
    std::uint64_t m_next_copy = 0;
    std::uint64_t m_bridged = 0;
    int m_reads = 0;
    std::uint64_t m_reading = 0;  // the copy the reads in progress are of
    bool m_from_x11 = false;
    bool m_overrun = false;
};

// The compositor hands an X11 copy over under the names of the X11 owner's targets (UTF8_STRING as
// text/plain;charset=utf-8): a Wayland type the X11 owner has no target for says the offer is
// another client's. Targets not read (or none) never match.
bool offer_fits_x11_targets(const std::vector<std::string>& types, const std::vector<std::string>& x11);

}  // namespace brimvale::platform
