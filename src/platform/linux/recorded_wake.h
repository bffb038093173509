#pragma once
// How the pointer watch hears a recorded motion: the recording's thread writes an eventfd for the
// first motion of a batch, the watch's thread takes the batch once its poll says so. The wake-up is
// read before the batch is closed: a motion recorded in between is taken with this batch and writes
// nothing, and the first one after the close writes again, so the watch never sleeps through one.
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/linux/unique_fd.h"

namespace brimvale::platform {

class RecordedWake {
public:
    RecordedWake() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

    explicit operator bool() const { return static_cast<bool>(m_fd); }
    // Readable while a batch waits to be taken.
    int fd() const { return m_fd.get(); }

    // The recording's thread, at each motion.
    void recorded() {
        if (m_pending.exchange(true)) return;
        const std::uint64_t one = 1;
        (void)!::write(m_fd.get(), &one, sizeof one);
    }

    // The watch's thread: whether a motion was recorded since the last take. `between` runs after
    // the wake-up is read and before the batch is closed (where a test records its motions).
    bool take(const std::function<void()>& between = nullptr) {
        std::uint64_t heard = 0;
        (void)!::read(m_fd.get(), &heard, sizeof heard);
        if (between) between();
        return m_pending.exchange(false);
    }

private:
    UniqueFd m_fd;
    std::atomic<bool> m_pending{false};
};

}  // namespace brimvale::platform
