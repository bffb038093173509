#pragma once
// The speed test: a timed download and upload against the speed-test service; the last result is
// kept in the settings.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "base/runtime.h"
#include "platform/outside_services.h"
#include "store/store_handle.h"

namespace brimvale::controls {

struct SpeedResult {
    double download_mbps = 0;
    double upload_mbps = 0;
    std::int64_t tested_utc = 0;
};
void to_json(nlohmann::ordered_json& j, const SpeedResult& result);
// The stored text back as a record; nothing for any other text.
std::optional<SpeedResult> parse_speed_result(std::string_view text);

inline constexpr std::string_view kSpeedUnreachable = "the speed test service is unreachable";

struct SpeedTestSetup {
    std::string base;  // the service's base address
    std::shared_ptr<const net::TlsContext> tls;
    net::NetClock clock;  // deadlines and the measured times
    std::shared_ptr<const WallClock> wall;
};

struct SpeedTestLimits {
    std::uint64_t download_bytes = 40'000'000;
    std::chrono::seconds download_cut{6};  // reading stops at the first piece after more than this
    std::size_t upload_bytes = 8'388'608;
    std::chrono::seconds timeout{20};
};

// Nothing when the client cannot be built or the download fails.
std::optional<SpeedResult> run_speed_test(const SpeedTestSetup& setup, const SpeedTestLimits& limits = {});

class SpeedTest {
public:
    explicit SpeedTest(SpeedTestSetup setup) : m_setup(std::move(setup)) {}
    const SpeedTestSetup& setup() const { return m_setup; }

private:
    SpeedTestSetup m_setup;
};

Result<SpeedResult, std::string> speed_run(Runtime& runtime, const store::StoreHandle& pool, const SpeedTest& test);
Result<std::optional<SpeedResult>, std::string> speed_last(const store::StoreHandle& pool);

}  // namespace brimvale::controls
