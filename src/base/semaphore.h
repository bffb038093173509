#pragma once
// A counting semaphore straight on the kernel's: a POSIX semaphore, whose release is an atomic add
// and a futex wake at most, and whose wait goes to the kernel at once. std::counting_semaphore spins
// and yields the processor several times before each wait and again after each time-out, which a
// thread that times out every few milliseconds would pay on every pass; a condition variable takes
// and releases its mutex after each time-out, one more system call.
#include <sched.h>
#include <semaphore.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace brimvale {

class Semaphore {
public:
    Semaphore() noexcept { (void)::sem_init(&m_sem, 0, 0); }  // a start count of 0 cannot fail
    ~Semaphore() { ::sem_destroy(&m_sem); }
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void release() noexcept { (void)::sem_post(&m_sem); }
    void acquire() noexcept {
        while (::sem_wait(&m_sem) != 0 && errno == EINTR) {
        }
    }
    bool try_acquire() noexcept { return ::sem_trywait(&m_sem) == 0; }
    // Looks for a release without a system call for up to `spin`: a thread that has just finished
    // a job and is likely to be handed the next one at once saves the kernel's wake-up.
    bool try_acquire_spinning(std::chrono::nanoseconds spin) noexcept {
        const auto until = std::chrono::steady_clock::now() + spin;
        do {
            if (try_acquire()) return true;
            // Gives the processor to any thread that is ready, so a busy machine loses nothing.
            ::sched_yield();
        } while (std::chrono::steady_clock::now() < until);
        return try_acquire();
    }
    // False when `timeout` (on the monotonic clock) passed first.
    bool try_acquire_for(std::chrono::nanoseconds timeout) noexcept {
        // Longer than a year is waiting for good; this keeps the deadline far from overflowing.
        const auto wait =
            std::clamp<std::chrono::nanoseconds>(timeout, std::chrono::nanoseconds(0), std::chrono::hours(24 * 366));
        timespec deadline{};
        ::clock_gettime(CLOCK_MONOTONIC, &deadline);
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(wait);
        deadline.tv_sec += static_cast<time_t>(whole.count());
        deadline.tv_nsec += static_cast<long>((wait - whole).count());
        if (deadline.tv_nsec >= 1'000'000'000L) {
            ++deadline.tv_sec;
            deadline.tv_nsec -= 1'000'000'000L;
        }
        for (;;) {
            if (::sem_clockwait(&m_sem, CLOCK_MONOTONIC, &deadline) == 0) return true;
            if (errno != EINTR) return false;
        }
    }

private:
    sem_t m_sem;
};

}  // namespace brimvale
