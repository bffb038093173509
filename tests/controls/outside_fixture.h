#pragma once
// A loopback HTTPS peer with the run's test CA, a hand-moved clock and a store, for the weather
// and the speed test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <memory>

#include "base/clock.h"
#include "base/runtime.h"
#include "base/net/net_clock.h"
#include "base/net/tls.h"
#include "peers/http_peer.h"
#include "peers/test_pki.h"
#include "store/migrations.h"
#include "store/temp_dir.h"

namespace brimvale::controls::fixture {

inline const peers::TestPki& pki() {
    static const peers::TestPki instance(std::filesystem::path(::testing::TempDir()) /
                                         ("controls_test_" + std::to_string(::getpid())) / "pki");
    return instance;
}

inline std::shared_ptr<const net::TlsContext> trusting_tls() {
    static auto tls = *net::make_tls_context(pki().ca_file());
    return tls;
}

struct OutsideFixture : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    net::NetClock net_clock = net::NetClock::manual(clock, std::chrono::milliseconds(1));
    test::TempDir dir;
    store::StoreHandle pool = *store::open_store(dir / "brimvale.db");
    std::shared_ptr<Runtime> runtime = Runtime::create({.workers = 1, .blocking_threads = 2});

    ~OutsideFixture() override { runtime->shutdown(); }

    static peers::PeerOptions tls_options() { return {.tls = pki().loopback_server()}; }

    // Moves the clock a second at a time until the call ends.
    template <class T>
    void advance_until(std::future<T>& call, int limit_seconds = 120) {
        for (int i = 0; i < limit_seconds && call.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready; ++i)
            clock->advance(std::chrono::seconds(1));
    }
};

}  // namespace brimvale::controls::fixture
