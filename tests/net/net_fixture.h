#pragma once
// What the network tests share: one test CA per run, a hand-moved clock, and a way to move it
// until a call that waits on a deadline returns.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "base/clock.h"
#include "base/net/net_clock.h"
#include "base/net/tls.h"
#include "peers/test_pki.h"

namespace brimvale::net::testing {

// A folder of this process alone: test cases run as parallel processes.
inline std::filesystem::path scratch(const std::string& name) {
    return std::filesystem::path(::testing::TempDir()) / ("net_test_" + std::to_string(::getpid())) / name;
}

inline const peers::TestPki& pki() {
    static const peers::TestPki instance(scratch("pki"));
    return instance;
}

inline std::shared_ptr<const TlsContext> trusting_tls() {
    static auto tls = *make_tls_context(pki().ca_file());
    return tls;
}

struct ManualTime {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    NetClock net = NetClock::manual(clock, std::chrono::milliseconds(1));

    // Moves the clock a second at a time (with a short real pause for the waiter to look) until
    // the call ends; answers how far the clock moved. Gives up after `limit`. From `due` on, each
    // step waits longer for the waiter, so a busy machine does not make the clock overshoot.
    template <class T>
    std::chrono::seconds advance_until(std::future<T>& call, std::chrono::seconds limit = std::chrono::seconds(120),
                                       std::chrono::seconds due = std::chrono::seconds::max()) {
        std::chrono::seconds moved{0};
        auto pause = [&] { return moved >= due ? std::chrono::milliseconds(5000) : std::chrono::milliseconds(5); };
        while (call.wait_for(pause()) != std::future_status::ready && moved < limit) {
            clock->advance(std::chrono::seconds(1));
            moved += std::chrono::seconds(1);
        }
        return moved;
    }
};

}  // namespace brimvale::net::testing
