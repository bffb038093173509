// Hiding the island while the session is locked, against a window whose requests can fail and a lock
// that, as the real one, tells each turn once: what failed is asked again on the retry timer while
// the state still asks for it, and what was done is not done twice.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "island/lock_hiding.h"
#include "platform/flag_followers.h"

using namespace brimvale;
using brimvale::island::LockHiding;

namespace {

// The lock's turns through the followers the real watchers tell: a state said again is no turn.
class FakeLock final : public platform::SessionLock {
public:
    bool locked() const override { return m_flag->value(); }
    std::shared_ptr<void> follow(Changed changed, bool& now) override { return m_flag->follow(std::move(changed), now); }
    void say(bool locked) const { (void)m_flag->set(locked); }

private:
    std::shared_ptr<platform::FlagFollowers> m_flag = std::make_shared<platform::FlagFollowers>(false);
};

// The timers the hiding arms, fired when the test says.
struct FakeTimers {
    std::vector<std::chrono::milliseconds> delays;
    std::vector<std::function<void()>> armed;
    LockHiding::After after() {
        return [this](std::chrono::milliseconds delay, std::function<void()> work) {
            delays.push_back(delay);
            armed.push_back(std::move(work));
            return true;
        };
    }
    void fire() {
        auto now = std::move(armed);
        armed.clear();
        for (auto& work : now) work();
    }
};

// Records each request; a request named in `failing` fails as many times as it says.
class FakeIsland final : public platform::IslandHost {
public:
    std::vector<std::string> calls;
    std::map<std::string, int> failing;

    Result<platform::ScreenPoint, std::string> outer_position() const override { return platform::ScreenPoint{}; }
    Result<platform::ScreenPoint, std::string> inner_position() const override { return platform::ScreenPoint{}; }
    Result<platform::PixelSize, std::string> inner_size() const override { return platform::PixelSize{}; }
    Result<double, std::string> scale_factor() const override { return 1.0; }
    Result<std::vector<platform::DisplayInfo>, std::string> available_displays() const override {
        return std::vector<platform::DisplayInfo>{};
    }
    Result<std::optional<platform::DisplayInfo>, std::string> primary_display() const override {
        return std::optional<platform::DisplayInfo>{};
    }
    Result<void, std::string> move_to(platform::ScreenPoint) override { return record("move"); }
    Result<void, std::string> set_logical_size(double, double) override { return record("size"); }
    Result<void, std::string> show() override { return record("show"); }
    Result<void, std::string> hide() override { return record("hide"); }
    Result<void, std::string> set_ignore_cursor_events(bool) override { return record("ignore"); }
    Result<void, std::string> set_expanded(bool expanded) override {
        return record(expanded ? "expand" : "collapse");
    }
    Result<void, std::string> request_focus() override { return record("focus"); }
    bool is_focused() const override { return false; }
    Result<void, std::string> emit(std::string_view event, std::string payload_json) override {
        return record(std::string(event) + " " + payload_json);
    }

private:
    Result<void, std::string> record(std::string call) {
        auto left = failing.find(call);
        const bool fails = left != failing.end() && left->second-- > 0;
        calls.push_back(call + (fails ? " (failed)" : ""));
        if (fails) return fail(std::string("not done"));
        return {};
    }
};

}  // namespace

// Each case is a run of steps: "lock" and "unlock" say the state (said again, no turn comes),
// "timer" fires the retry armed by then.
TEST(LockHiding, WhatFailedIsTriedAgainOnTheRetryTimerWhileTheStateAsksForIt) {
    const std::string locked = R"(session-locked {"locked":true})";
    const std::string unlocked = R"(session-locked {"locked":false})";
    struct Case {
        const char* name;
        std::map<std::string, int> failing;
        std::vector<std::string> steps;
        std::vector<std::string> calls;
        std::size_t timers;  // retries armed in all
    };
    const Case cases[] = {
        {"all done, nothing armed", {}, {"lock", "lock", "unlock"}, {"hide", "collapse", locked, "show", unlocked}, 0},
        {"a failed hide is asked again while the lock says nothing more",
         {{"hide", 1}},
         {"lock", "lock", "timer", "timer", "unlock"},
         {"hide (failed)", "collapse", locked, "hide", "collapse", "show", unlocked},
         1},
        {"a hide that keeps failing is asked again at each retry",
         {{"hide", 3}},
         {"lock", "timer", "timer", "timer", "timer"},
         {"hide (failed)", "collapse", locked, "hide (failed)", "collapse", "hide (failed)", "collapse", "hide",
          "collapse"},
         3},
        {"an unlock before the retry leaves it nothing to do",
         {{"hide", 1}},
         {"lock", "unlock", "timer"},
         {"hide (failed)", "collapse", locked, unlocked},
         1},
        {"a failed show is asked again while still unlocked",
         {{"show", 1}},
         {"lock", "unlock", "timer", "timer"},
         {"hide", "collapse", locked, "show (failed)", unlocked, "show"},
         1},
        {"a lost event is sent again, the window left as it is",
         {{locked, 1}},
         {"lock", "timer"},
         {"hide", "collapse", locked + " (failed)", locked},
         1},
        {"a retry armed before the stop does nothing", {{"hide", 1}}, {"lock", "stop", "timer"},
         {"hide (failed)", "collapse", locked}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLock lock;
        FakeTimers timers;
        auto island = std::make_shared<FakeIsland>();
        island->failing = c.failing;
        auto hiding = LockHiding::start(lock, island, [](std::function<void()> work) { work(); }, timers.after());
        for (const auto& step : c.steps) {
            if (step == "timer") timers.fire();
            else if (step == "stop") hiding->stop();
            else lock.say(step == "lock");
        }
        EXPECT_EQ(island->calls, c.calls);
        EXPECT_EQ(timers.delays, std::vector<std::chrono::milliseconds>(c.timers, LockHiding::k_retry_after));
        EXPECT_TRUE(timers.armed.empty()) << "a retry is still armed once nothing is left to do";
        hiding->stop();
    }
}

// A session already locked as the hiding starts is hidden at once, and a failure then is retried.
TEST(LockHiding, ASessionLockedBeforeTheStartIsHiddenAndRetried) {
    FakeLock lock;
    lock.say(true);
    FakeTimers timers;
    auto island = std::make_shared<FakeIsland>();
    island->failing = {{"hide", 1}};
    auto hiding = LockHiding::start(lock, island, [](std::function<void()> work) { work(); }, timers.after());
    timers.fire();
    EXPECT_EQ(island->calls, (std::vector<std::string>{"hide (failed)", "collapse", R"(session-locked {"locked":true})",
                                                       "hide", "collapse"}));
    EXPECT_TRUE(timers.armed.empty());
    hiding->stop();
}
