#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "controls/outside_fixture.h"
#include "controls/speed_test.h"
#include "store/settings.h"

using namespace brimvale;
using namespace brimvale::controls;
using brimvale::peers::PeerReply;
using brimvale::peers::PeerRequest;

class Speed : public fixture::OutsideFixture {
protected:
    std::mutex mutex;
    std::function<PeerReply(const PeerRequest&)> down;
    std::function<PeerReply(const PeerRequest&)> up = [this](const PeerRequest&) {
        clock->advance(std::chrono::seconds(2));
        return PeerReply::text(200, "");
    };
    peers::HttpPeer peer{[this](const PeerRequest& r) {
                             std::lock_guard lock(mutex);
                             return r.target.starts_with("/__down") ? down(r) : up(r);
                         },
                         tls_options()};
    SpeedTestLimits limits{.download_bytes = 40'000};

    SpeedTestSetup setup() {
        std::string base = peer.url("");
        if (base.ends_with('/')) base.pop_back();
        return {base, fixture::trusting_tls(), net_clock, clock};
    }
    // The whole body after `seconds` of the test clock.
    void whole_body_after(std::chrono::milliseconds delay, int status = 200) {
        std::lock_guard lock(mutex);
        down = [this, delay, status](const PeerRequest&) {
            clock->advance(delay);
            return PeerReply::text(status, std::string(40'000, 'x'));
        };
    }
};

TEST_F(Speed, MeasuresBothDirections) {
    whole_body_after(std::chrono::milliseconds(3200));
    const auto started = clock->now_utc();
    auto r = run_speed_test(setup(), limits);
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->download_mbps, 40'000.0 * 8 / 3.2 / 1e6);
    EXPECT_DOUBLE_EQ(r->upload_mbps, 33.554432);  // 8 MiB in 2 s
    EXPECT_EQ(r->tested_utc, started);
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/__down?bytes=40000");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, std::string(8'388'608, '\0'));
    EXPECT_EQ(requests[1].header("user-agent"), "Brimvale/0.1");
}

TEST_F(Speed, ReadingStopsAfterSixWholeSeconds) {
    {
        std::lock_guard lock(mutex);
        // One piece a second; the peer writes each only once the clock has moved.
        down = [this](const PeerRequest&) {
            auto left = std::make_shared<int>(15);
            PeerReply reply;
            reply.chunks = [this, left](std::string& chunk) {
                if ((*left)-- == 0) return false;
                clock->advance(std::chrono::seconds(1));
                chunk.assign(1000, 'x');
                return true;
            };
            return reply;
        };
    }
    auto r = run_speed_test(setup(), limits);
    ASSERT_TRUE(r);
    // Cut after more than six seconds: never all fifteen pieces in seven seconds or less.
    EXPECT_LT(r->download_mbps, 15'000.0 * 8 / 7 / 1e6);
    EXPECT_GT(r->download_mbps, 0.0);
}

TEST_F(Speed, DownloadFailuresStoreNothing) {
    ASSERT_TRUE(store::settings_set_value(pool, "speed_last", R"({"download_mbps":1,"upload_mbps":2,"tested_utc":3})"));
    SpeedTest test(setup());
    for (auto make : std::vector<std::function<PeerReply()>>{[] { return PeerReply::text(404, "not here"); },
                                                               [] { return PeerReply::text(503, "busy"); },
                                                               [] { return PeerReply::reset(); }}) {
        {
            std::lock_guard lock(mutex);
            down = [make](const PeerRequest&) { return make(); };
        }
        EXPECT_EQ(speed_run(*runtime, pool, test).error(), "the speed test service is unreachable");
    }
    EXPECT_EQ(nlohmann::ordered_json(**speed_last(pool)).dump(), R"({"download_mbps":1.0,"upload_mbps":2.0,"tested_utc":3})");
}

TEST_F(Speed, AStalledDownloadTimesOut) {
    {
        std::lock_guard lock(mutex);
        down = [](const PeerRequest&) { return PeerReply::stall(); };
    }
    auto call = std::async(std::launch::async, [&] { return run_speed_test(setup(), limits); });
    advance_until(call);
    EXPECT_FALSE(call.get());
}

TEST_F(Speed, AFailedUploadCountsZeroAndIsStored) {
    whole_body_after(std::chrono::seconds(1));
    {
        std::lock_guard lock(mutex);
        up = [](const PeerRequest&) { return PeerReply::text(413, "too large"); };
    }
    // The command's own limits: a 40 MB body is asked for; the peer sends its 40,000 bytes.
    auto r = speed_run(*runtime, pool, SpeedTest(setup()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->upload_mbps, 0.0);
    EXPECT_DOUBLE_EQ(r->download_mbps, 0.32);
    const auto stored = *store::settings_get_value(pool, "speed_last");
    EXPECT_EQ(*stored, nlohmann::ordered_json(*r).dump());
    EXPECT_EQ(stored->substr(0, 35), R"({"download_mbps":0.32,"upload_mbps")");
}

TEST(SpeedLast, StoredTextIsReadStrictly) {
    struct Case {
        const char* text;
        const char* expected;  // null: not a result
    };
    const Case cases[] = {
        {R"({"download_mbps":1.5,"upload_mbps":2,"tested_utc":3})", R"({"download_mbps":1.5,"upload_mbps":2.0,"tested_utc":3})"},
        {R"( {"tested_utc":3,"upload_mbps":2,"download_mbps":1,"extra":true} )", R"({"download_mbps":1.0,"upload_mbps":2.0,"tested_utc":3})"},
        {"[1,2,3]", R"({"download_mbps":1.0,"upload_mbps":2.0,"tested_utc":3})"},
        {"not json", nullptr},
        {R"({"download_mbps":1,"upload_mbps":2})", nullptr},
        {R"({"download_mbps":1,"upload_mbps":2,"tested_utc":3.5})", nullptr},
        {R"({"download_mbps":1,"upload_mbps":2,"tested_utc":3,"tested_utc":4})", nullptr},
        {R"({"download_mbps":"1","upload_mbps":2,"tested_utc":3})", nullptr},
        {"[1,2]", nullptr},
        {R"({"download_mbps":1,"upload_mbps":2,"tested_utc":3} [])", nullptr},
    };
    for (const auto& c : cases) {
        auto r = parse_speed_result(c.text);
        if (!c.expected) {
            EXPECT_FALSE(r) << c.text;
        } else {
            ASSERT_TRUE(r) << c.text;
            EXPECT_EQ(nlohmann::ordered_json(*r).dump(), c.expected) << c.text;
        }
    }
}
