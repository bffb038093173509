#include "island/sleeper.h"

#include <condition_variable>
#include <mutex>

namespace brimvale::island {

void RealSleeper::sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
}

}  // namespace brimvale::island
