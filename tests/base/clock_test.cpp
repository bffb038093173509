#include <gtest/gtest.h>

#include <cstdlib>

#include "base/clock.h"

using namespace brimvale;

// The harness's clock reads the real time plus what it was moved ahead, and never moves back.
TEST(AdvancingWallClock, FollowsTheRealTimeAndJumpsOnlyAhead) {
    AdvancingWallClock clock;
    SystemWallClock system;
    EXPECT_LE(std::llabs(clock.now_utc_ms() - system.now_utc_ms()), 1000);

    ASSERT_TRUE(clock.advance(3600));
    EXPECT_LE(std::llabs(clock.now_utc_ms() - system.now_utc_ms() - 3'600'000), 1000);

    EXPECT_FALSE(clock.advance(-1));
    EXPECT_FALSE(clock.advance(AdvancingWallClock::max_offset_seconds));  // 3600 already used
    EXPECT_TRUE(clock.advance(AdvancingWallClock::max_offset_seconds - 3600));
    EXPECT_FALSE(clock.advance(1));
    EXPECT_LE(std::llabs(clock.now_utc() - system.now_utc() - AdvancingWallClock::max_offset_seconds), 1);
}
