#include "island/sleeper.h"

#include "base/semaphore.h"

namespace brimvale::island {

void RealSleeper::sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) {
    if (stop.stop_requested()) return;
    // One wait in the kernel per sleep, and nothing allocated; a stop request releases it early.
    Semaphore wake;
    std::stop_callback on_stop(stop, [&wake] { wake.release(); });
    (void)wake.try_acquire_for(duration);
}

}  // namespace brimvale::island
