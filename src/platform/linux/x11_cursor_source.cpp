// The pointer from the X server. Asking where it is costs a round trip, and the click-through and
// drag watches ask up to every 16 ms while the mouse moves; so the answer is kept while the server
// reports no raw motion or button event (see x11_raw_events.h), and asked again after that, or once
// it is `max_age` old, or when told to forget it. A program that warps the pointer moves it without
// a raw event: once a watcher runs, the motion the warp makes is heard through RECORD (see
// x11_motion_record.h), makes the kept answer stale and wakes the watchers with the raw events' batch.
#include "platform/linux/x11_cursor_source.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/thread.h"
#include "platform/linux/recorded_wake.h"
#include "platform/linux/x11_motion_record.h"
#include "platform/linux/x11_raw_events.h"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace brimvale::platform {

namespace {

// A thread of its own, asleep on a display connection that hears only raw motion and button events
// and the root window's crossings, and on the recorded motion beside it, which tells the watchers
// each time the mouse did something (each counted first in `moves`). A real move is heard twice,
// raw and recorded: both wake the watchers in one batch. While the mouse is still neither wakes.
class PointerWatch {
public:
    // The root's own crossings too: XWayland moves its pointer to the bare root, with no motion,
    // once the real one has left its last X11 window for a Wayland surface.
    // With `still_wake`, the watchers are also woken once that long after the last batch: XWayland
    // may have lost the pointer to a Wayland surface without a word (see X11CursorSource).
    PointerWatch(std::shared_ptr<std::atomic<std::uint64_t>> moves, std::optional<std::chrono::milliseconds> still_wake)
        : m_events({XI_RawMotion, XI_RawButtonPress, XI_RawButtonRelease, XI_Enter, XI_Leave}),
          m_still_wake(still_wake),
          m_moves(std::move(moves)),
          m_stop(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~PointerWatch() {
        // The recording's thread wakes this one through `m_recorded`: it ends first.
        m_record.reset();
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(m_stop, &one, sizeof one);
            m_thread.join();
        }
        if (m_stop >= 0) ::close(m_stop);
    }
    PointerWatch(const PointerWatch&) = delete;
    PointerWatch& operator=(const PointerWatch&) = delete;

    // False when there is no display, no raw events or no thread.
    bool start() {
        if (!m_events.display() || !m_events.watching() || m_stop < 0 || !m_recorded) return false;
        XFlush(m_events.display());
        // A recorded motion makes the kept answer stale at once; the watchers are woken from the
        // watch's thread, in its batches, and the recording's thread wakes that one once per batch.
        m_record = std::make_unique<X11MotionRecord>([this] {
            m_moves->fetch_add(1);
            m_recorded.recorded();
        });
        try {
            m_thread = NamedThread("x11-pointer", [this](std::stop_token) { run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    WakeListeners& listeners() { return m_listeners; }

private:
    void run() {
        Display* display = m_events.display();
        pollfd fds[3] = {{ConnectionNumber(display), POLLIN, 0}, {m_stop, POLLIN, 0}, {m_recorded.fd(), POLLIN, 0}};
        bool still_wake_due = false;
        while (true) {
            fds[0].revents = fds[1].revents = fds[2].revents = 0;
            const int timeout = still_wake_due ? static_cast<int>(m_still_wake->count()) : -1;
            const int ready = ::poll(fds, 3, timeout);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (ready == 0) {
                still_wake_due = false;
                m_listeners.notify();
                continue;
            }
            if (fds[1].revents) return;
            if (fds[0].revents & (POLLERR | POLLHUP)) return;  // the server went away
            bool any = false;
            while (XEventsQueued(display, QueuedAfterReading) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                any = true;
            }
            if (any) m_moves->fetch_add(1);
            if (m_recorded.take()) any = true;
            if (!any) continue;
            m_listeners.notify();
            still_wake_due = m_still_wake.has_value();
            // A fast mouse sends a thousand events a second; nobody reads the pointer more often
            // than every 16 ms, so the next batch is read a little later, in one go.
            pollfd stop{m_stop, POLLIN, 0};
            if (::poll(&stop, 1, 8) > 0) return;
        }
    }

    X11RawEvents m_events;
    const std::optional<std::chrono::milliseconds> m_still_wake;
    std::shared_ptr<std::atomic<std::uint64_t>> m_moves;
    int m_stop;
    RecordedWake m_recorded;  // told by the recording's thread, woken once per batch
    WakeListeners m_listeners;
    NamedThread m_thread;
    std::unique_ptr<X11MotionRecord> m_record;  // ended first: its thread wakes this one's
};

class X11CursorSource final : public CursorSource {
public:
    X11CursorSource(std::chrono::milliseconds max_age, bool xwayland)
        : m_events({XI_RawMotion, XI_RawButtonPress, XI_RawButtonRelease}), m_max_age(max_age), m_xwayland(xwayland) {}

    std::optional<ScreenPoint> cursor_position() const override {
        auto state = query();
        if (!state) return std::nullopt;
        return ScreenPoint{state->x, state->y};
    }

    MouseButtons mouse_buttons() const override {
        auto state = query();
        if (!state) return {};
        return MouseButtons{(state->mask & Button1Mask) != 0, (state->mask & Button3Mask) != 0};
    }

    bool watch_input(const std::shared_ptr<WakeSignal>& signal) const override {
        std::lock_guard lock(m_watch_mutex);
        if (!m_watch) {
            auto watch = std::make_unique<PointerWatch>(
                m_moves, m_xwayland ? std::optional(kXWaylandStill + kXWaylandStill / 10) : std::nullopt);
            if (!watch->start()) return false;
            m_watch = std::move(watch);
        }
        m_watch->listeners().add(signal);
        return true;
    }

    void forget_kept() const override {
        std::lock_guard lock(m_mutex);
        m_kept.reset();
    }

private:
    struct PointerState {
        int x;
        int y;
        unsigned mask;
    };

    std::optional<PointerState> query() const {
        std::lock_guard lock(m_mutex);  // one connection, used from one thread at a time
        Display* display = m_events.display();
        if (!display) return std::nullopt;
        // Read before the question: a motion heard after it makes the next one ask again.
        const std::uint64_t moves = m_moves->load();
        if (m_kept && moves == m_kept_moves && m_events.still_current(m_max_age) &&
            !(m_xwayland && std::chrono::steady_clock::now() - m_still_since >= kXWaylandStill))
            return m_kept;
        Window root = DefaultRootWindow(display), root_back = 0, child = 0;
        int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
        unsigned mask = 0;
        const bool answered = XQueryPointer(display, root, &root_back, &child, &root_x, &root_y, &win_x, &win_y, &mask);
        m_events.mark_read();
        m_kept_moves = moves;
        // XWayland puts its pointer on the bare root once the real one has gone to a Wayland window.
        if (answered && !(m_xwayland && on_bare_root(display, child, mask)) &&
            !(m_xwayland && left_unheard(root_x, root_y, mask))) {
            m_kept = PointerState{root_x, root_y, mask};
        } else {
            m_kept.reset();  // the pointer is on another screen or no X11 window: asked again next time
        }
        return m_kept;
    }

    // Under the mutex. The bare root, or mutter's guard window over the whole of it and beneath
    // every other: XWayland's pointer is left there, wherever it was last over an X11 window outside
    // its input shape, once the real one has gone to a Wayland window. While a button is held on an
    // X11 window (a drag), XWayland has every move, and the guard window is where the pointer is.
    bool on_bare_root(Display* display, Window child, unsigned mask) const {
        if (child == None) return true;
        if (mask & (Button1Mask | Button2Mask | Button3Mask)) return false;
        if (child != m_checked) {
            m_checked = child;
            char* name = nullptr;
            m_checked_is_guard = XFetchName(display, child, &name) && name && std::string_view(name) == "mutter guard window";
            if (name) XFree(name);
        }
        return m_checked_is_guard;
    }

    // Under the mutex. XWayland does not always let go of the pointer as it leaves for a Wayland
    // surface (under mutter it keeps it on the X11 window it was last over, often the island's own):
    // a position that has not changed for `kXWaylandStill`, no button held, counts as gone. A hand
    // that holds the mouse still over the island for that long is taken for gone too; its next
    // move brings it back.
    bool left_unheard(int x, int y, unsigned mask) const {
        const auto now = std::chrono::steady_clock::now();
        if (!m_last_at || m_last_at->first != x || m_last_at->second != y || (mask & kButtons)) {
            m_last_at = std::pair(x, y);
            m_still_since = now;
            return false;
        }
        return now - m_still_since >= kXWaylandStill;
    }

    static constexpr unsigned kButtons = Button1Mask | Button2Mask | Button3Mask;
    static constexpr std::chrono::milliseconds kXWaylandStill{600};

    mutable std::mutex m_mutex;
    mutable std::optional<std::pair<int, int>> m_last_at;
    mutable std::chrono::steady_clock::time_point m_still_since;
    mutable Window m_checked = None;
    mutable bool m_checked_is_guard = false;
    mutable X11RawEvents m_events;
    const std::chrono::milliseconds m_max_age;
    const bool m_xwayland;
    mutable std::optional<PointerState> m_kept;
    mutable std::uint64_t m_kept_moves = 0;
    // Counted by the watch at each batch of pointer events it hears, raw or recorded.
    const std::shared_ptr<std::atomic<std::uint64_t>> m_moves = std::make_shared<std::atomic<std::uint64_t>>(0);
    mutable std::mutex m_watch_mutex;
    mutable std::unique_ptr<PointerWatch> m_watch;  // started by the first watcher
};

}  // namespace

std::shared_ptr<CursorSource> make_x11_cursor_source(std::chrono::milliseconds max_age, bool xwayland) {
    return std::make_shared<X11CursorSource>(max_age, xwayland);
}

}  // namespace brimvale::platform
