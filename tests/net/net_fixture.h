#pragma once
// What the network tests share: one test CA per run, a hand-moved clock, and a way to move it
// until a call that waits on a deadline returns.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>

#include "base/clock.h"
#include "base/net/net_clock.h"
#include "base/net/tls.h"
#include "peers/test_pki.h"
#include "support/read_counting_clock.h"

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

using brimvale::testing::ReadCountingClock;

// The client reads its clock on its one thread only, in order: arming a deadline and then
// rechecking it.
struct ManualTime {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ReadCountingClock> seen = std::make_shared<ReadCountingClock>(clock);
    NetClock net = NetClock::manual(seen, std::chrono::milliseconds(1));

    // Moves the clock a second at a time until the call ends; answers how far the clock moved.
    // Gives up after `limit`. Each step waits until the client has read the clock twice since the
    // step before, so a deadline armed late on a busy machine is armed at most one step late. From
    // `due` on, each step also waits longer for the waiter, so the clock does not overshoot.
    template <class T>
    std::chrono::seconds advance_until(std::future<T>& call, std::chrono::seconds limit = std::chrono::seconds(120),
                                       std::chrono::seconds due = std::chrono::seconds::max()) {
        std::chrono::seconds moved{0};
        auto pause = [&] { return moved >= due ? std::chrono::milliseconds(5000) : std::chrono::milliseconds(5); };
        auto looked_twice = [&](std::uint64_t since) {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (seen->reads() < since + 2 && std::chrono::steady_clock::now() < give_up) {
                if (call.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) return;
            }
        };
        std::uint64_t at_step = seen->reads();
        while (call.wait_for(pause()) != std::future_status::ready && moved < limit) {
            looked_twice(at_step);
            clock->advance(std::chrono::seconds(1));
            moved += std::chrono::seconds(1);
            at_step = seen->reads();
        }
        return moved;
    }
};

}  // namespace brimvale::net::testing
