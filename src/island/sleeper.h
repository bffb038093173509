#pragma once
// Waiting between polls, behind an interface so tests can advance a manual clock instead of sleeping.
#include <chrono>
#include <stop_token>

namespace brimvale::island {

class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Returns after `duration`, or early once `stop` is requested.
    virtual void sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) = 0;
};

class RealSleeper final : public Sleeper {
public:
    void sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) override;
};

}  // namespace brimvale::island
