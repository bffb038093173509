#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "controls/media.h"
#include "platform/sim/sim_status.h"

using namespace brimvale;
using namespace brimvale::controls;
using platform::MediaRequest;
using platform::MediaSnapshot;
using platform::PlaybackStatus;

namespace {

constexpr std::int64_t kSecond = 10'000'000;
constexpr std::int64_t kNow = 134'000'000'000'000'000;  // some moment in 2025, in ticks since 1601

MediaSnapshot song(PlaybackStatus status, std::int64_t position, std::int64_t start, std::int64_t end, std::int64_t last) {
    return {"Song", "Band", "player.app", status, position, start, end, last};
}

}  // namespace

TEST(MediaTimeline, PositionAndDuration) {
    struct Case {
        const char* what;
        MediaSnapshot snapshot;
        std::int64_t position_ms, duration_ms;
    };
    const std::vector<Case> cases = {
        {"paused: no extrapolation", song(PlaybackStatus::paused, 60 * kSecond, 0, 180 * kSecond, kNow - 10 * kSecond), 60000, 180000},
        {"playing 2.5 s since the update", song(PlaybackStatus::playing, 60 * kSecond, 0, 180 * kSecond, kNow - 25 * kSecond / 10), 62500, 180000},
        {"capped at the end", song(PlaybackStatus::playing, 179 * kSecond, 0, 180 * kSecond, kNow - 10 * kSecond), 180000, 180000},
        {"a live stream is not capped", song(PlaybackStatus::playing, 60 * kSecond, 0, 0, kNow - 10 * kSecond), 70000, 0},
        {"start time counts from the start", song(PlaybackStatus::paused, 65 * kSecond, 5 * kSecond, 0, 0), 60000, 0},
        {"an update in the future", song(PlaybackStatus::playing, 60 * kSecond, 0, 180 * kSecond, kNow + 5 * kSecond), 60000, 180000},
        {"no update time", song(PlaybackStatus::playing, 60 * kSecond, 0, 180 * kSecond, 0), 60000, 180000},
        {"below a millisecond is 0", song(PlaybackStatus::paused, 9999, 0, -5, 0), 0, 0},
    };
    for (const auto& c : cases) {
        const auto s = media_state_of(c.snapshot, kNow);
        EXPECT_EQ(s.position_ms, c.position_ms) << c.what;
        EXPECT_EQ(s.duration_ms, c.duration_ms) << c.what;
    }
}

TEST(MediaTimeline, AvailabilityAndRecordText) {
    MediaSnapshot video{"", "", "video.app", PlaybackStatus::playing, 0, 0, 0, 0};
    const auto s = media_state_of(video, kNow);
    EXPECT_FALSE(s.available);
    EXPECT_TRUE(s.playing);
    EXPECT_EQ(nlohmann::ordered_json(media_state_of(song(PlaybackStatus::paused, 0, 0, 10 * kSecond, 0), kNow)).dump(),
              R"({"available":true,"title":"Song","artist":"Band","app":"player.app","playing":false,"position_ms":0,"duration_ms":10000})");
    EXPECT_EQ(windows_ticks_of_utc_ms(0), 116'444'736'000'000'000);
    EXPECT_EQ(windows_ticks_of_utc_ms(-5), 116'444'736'000'000'000);
    EXPECT_EQ(windows_ticks_of_utc_ms(1), 116'444'736'000'010'000);
}

class Media : public ::testing::Test {
protected:
    std::shared_ptr<platform::sim::SimMedia> sim = std::make_shared<platform::sim::SimMedia>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Runtime> runtime = Runtime::create({.workers = 1, .blocking_threads = 2});
    std::shared_ptr<MediaControl> media = std::make_shared<MediaControl>(sim, clock);
    ~Media() override { runtime->shutdown(); }
};

TEST_F(Media, NothingPlayingIsAnEmptyStateButCommandsFail) {
    auto s = media_state(*runtime, media);
    ASSERT_TRUE(s);
    EXPECT_EQ(nlohmann::ordered_json(*s).dump(),
              R"({"available":false,"title":"","artist":"","app":"","playing":false,"position_ms":0,"duration_ms":0})");
    EXPECT_EQ(media_command(*runtime, media, "toggle").error(), "media control failed");
    sim->set_manager_missing(true);
    EXPECT_EQ(media_state(*runtime, media).error(), "media control failed");
}

TEST_F(Media, CommandsReachTheSession) {
    sim->set_session(song(PlaybackStatus::stopped, 0, 0, 0, 0));
    for (const char* bad : {"Toggle", "play", "", " next"})
        EXPECT_EQ(media_command(*runtime, media, bad).error(), "unknown media command") << bad;
    EXPECT_TRUE(sim->requests().empty());

    ASSERT_TRUE(media_command(*runtime, media, "toggle"));  // stopped: play
    ASSERT_TRUE(media_command(*runtime, media, "toggle"));  // now playing: pause
    ASSERT_TRUE(media_command(*runtime, media, "next"));
    ASSERT_TRUE(media_command(*runtime, media, "previous"));
    EXPECT_EQ(sim->requests(),
              (std::vector{MediaRequest::play, MediaRequest::pause, MediaRequest::next, MediaRequest::previous}));

    sim->set_refused({MediaRequest::next});
    EXPECT_EQ(media_command(*runtime, media, "next").error(), "media control failed");
}

TEST_F(Media, PositionMovesWithTheClockWhilePlaying) {
    const std::int64_t now = windows_ticks_of_utc_ms(clock->now_utc_ms());
    sim->set_session(song(PlaybackStatus::playing, 60 * kSecond, 0, 180 * kSecond, now));
    clock->advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(media_state(*runtime, media)->position_ms, 61500);
}
