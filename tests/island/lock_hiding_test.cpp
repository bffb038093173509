// Hiding the island while the session is locked, against a window whose requests can fail: what
// failed is asked again on the next turn, and what was done is not done twice.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "island/lock_hiding.h"

using namespace brimvale;
using brimvale::island::LockHiding;

namespace {

class FakeLock final : public platform::SessionLock {
public:
    bool locked() const override { return false; }
    std::shared_ptr<void> follow(Changed changed, bool& now) override {
        m_changed = std::move(changed);
        now = false;
        return std::make_shared<int>(0);
    }
    void turn(bool locked) const { m_changed(locked); }

private:
    Changed m_changed;
};

// Records each request; a request named in `fail_once` fails the first time it is made.
class FakeIsland final : public platform::IslandHost {
public:
    std::vector<std::string> calls;
    std::set<std::string> fail_once;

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
        const bool failing = fail_once.erase(call) > 0;
        calls.push_back(call + (failing ? " (failed)" : ""));
        if (failing) return fail(std::string("not done"));
        return {};
    }
};

}  // namespace

TEST(LockHiding, WhatFailedIsTriedAgainOnTheNextTurn) {
    const std::string locked = R"(session-locked {"locked":true})";
    const std::string unlocked = R"(session-locked {"locked":false})";
    struct Case {
        const char* name;
        std::set<std::string> fail_once;
        std::vector<bool> turns;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"all done", {}, {true, true, false, false}, {"hide", "collapse", locked, "show", unlocked}},
        {"a failed hide is asked again while still locked",
         {"hide"},
         {true, true, false},
         {"hide (failed)", "collapse", locked, "hide", "collapse", "show", unlocked}},
        {"an unlock after a failed hide has nothing to show",
         {"hide"},
         {true, false},
         {"hide (failed)", "collapse", locked, unlocked}},
        {"a failed show is asked again while still unlocked",
         {"show"},
         {true, false, false},
         {"hide", "collapse", locked, "show (failed)", unlocked, "show"}},
        {"a lost event is sent again, the window left as it is",
         {locked},
         {true, true},
         {"hide", "collapse", locked + " (failed)", locked}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLock lock;
        auto island = std::make_shared<FakeIsland>();
        island->fail_once = c.fail_once;
        auto hiding = LockHiding::start(lock, island, [](std::function<void()> work) { work(); });
        for (bool turn : c.turns) lock.turn(turn);
        EXPECT_EQ(island->calls, c.calls);
        hiding->stop();
    }
}
