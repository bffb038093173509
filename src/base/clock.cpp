#include "base/clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/thread.h"

namespace brimvale {

// A real-time timer armed for the far future and cancelled by the kernel whenever the system clock
// is set: the thread sleeps on it and tells the listeners of each setting.
struct SystemWallClock::SetWatch {
    int timer = -1;
    int stop = -1;
    ClockMoves sets;
    NamedThread thread;

    ~SetWatch() {
        if (thread.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(stop, &one, sizeof one);
            thread.join();
        }
        if (timer >= 0) ::close(timer);
        if (stop >= 0) ::close(stop);
    }

    bool arm() const {
        itimerspec far{};
        far.it_value.tv_sec = static_cast<time_t>(4'102'444'800);  // 2100-01-01
        return ::timerfd_settime(timer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr) == 0;
    }

    bool start() {
        timer = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (timer < 0 || stop < 0 || !arm()) return false;
        try {
            thread = NamedThread("wall-clock-set", [this](std::stop_token) { run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void run() {
        pollfd fds[2] = {{timer, POLLIN, 0}, {stop, POLLIN, 0}};
        while (true) {
            fds[0].revents = fds[1].revents = 0;
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            std::uint64_t expired = 0;
            // A setting cancels the timer: the read says so, and it is armed again.
            if (::read(timer, &expired, sizeof expired) < 0 && errno == ECANCELED) {
                if (!arm()) return;
                sets.moved();
            }
        }
    }
};

SystemWallClock::SystemWallClock() = default;
SystemWallClock::~SystemWallClock() = default;

const ClockMoves* SystemWallClock::jumps() const {
    std::lock_guard lock(m_watch_mutex);
    if (!m_watch) {
        auto watch = std::make_unique<SetWatch>();
        if (!watch->start()) return nullptr;
        m_watch = std::move(watch);
    }
    return &m_watch->sets;
}

}  // namespace brimvale
