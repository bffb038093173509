// The judging of Wayland selection changes beside XWayland, against a fake X11 watch and a clock
// given by the test: each change judged on its own and in order, an X11 copy's hand-over taken
// once, only for that copy and only by its targets, and XWayland away for a moment or for good.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/linux/x11_handover_judge.h"

using namespace std::chrono_literals;
using brimvale::platform::HandOverJudge;
using brimvale::platform::X11SelectionChange;

namespace {

using Clock = HandOverJudge::Clock;

class FakeWatch final : public brimvale::platform::X11SelectionWatch {
public:
    std::vector<std::string> targets() override { return {}; }
    std::optional<std::vector<std::uint8_t>> read(std::string_view, std::size_t) override { return std::nullopt; }
    std::optional<std::uint64_t> request_catch_up() override {
        if (!connected) {
            ++tries_asked;
            return std::nullopt;
        }
        return ++requested;
    }
    std::uint64_t caught_up() const override { return done; }
    bool ever_connected() const override { return ever; }
    std::optional<Clock::time_point> away_since() const override {
        if (connected) return std::nullopt;
        return away;
    }
    std::uint64_t failed_tries() const override { return failed; }

    void catch_up() { done = requested; }

    bool connected = true;
    bool ever = true;
    std::optional<Clock::time_point> away;
    std::uint64_t requested = 0, done = 0, failed = 0;
    int tries_asked = 0;
};

// What wl-copy offers, and what the compositors make of xclip's UTF8_STRING.
const std::vector<std::string> kWlCopy{"text/plain;charset=utf-8", "text/plain", "TEXT", "STRING", "UTF8_STRING"};
const std::vector<std::string> kHandOver{"text/plain;charset=utf-8", "text/plain"};
const std::vector<std::string> kXclipTargets{"TARGETS", "UTF8_STRING"};

class Judge : public ::testing::Test {
protected:
    HandOverJudge judge{&watch, [this](bool from_x11, std::uint64_t) { announced.push_back(from_x11 ? "x11" : "wayland"); },
                        [this] { ++wakes; }};
    FakeWatch watch;
    std::vector<std::string> announced;
    int wakes = 0;
    std::uint64_t offers = 0;
    Clock::time_point t0 = Clock::now();

    Clock::time_point at(std::chrono::milliseconds ms) const { return t0 + ms; }
    // A Wayland change at `ms`, judged once the watch has caught up.
    void wayland(const std::vector<std::string>& types, std::chrono::milliseconds ms) {
        judge.wayland_change(types, ++offers, at(ms));
        watch.catch_up();
        judge.settle(at(ms));
    }
    void x11_copy(bool focused, std::chrono::milliseconds ms) {
        judge.x11_change(X11SelectionChange{.by_window_manager = false, .x11_window_focused = focused}, at(ms));
    }
    // The recorder reads the announced X11 copy's targets.
    void read_targets(const std::vector<std::string>& targets, std::chrono::milliseconds ms) {
        const auto copy = judge.x11_read_started();
        judge.x11_targets_read(copy, targets);
        judge.x11_read_ended(copy, at(ms));
    }
};

// Changes that wait on the watch are queued, never put in each other's place: the compositor's
// hand-over takes the X11 copy's credit, and the Wayland app's copy after it is announced.
TEST_F(Judge, ChangesWaitingOnTheWatchAreEachJudged) {
    x11_copy(true, 0ms);
    judge.wayland_change(kHandOver, ++offers, at(40ms));
    judge.wayland_change(kHandOver, ++offers, at(145ms));
    EXPECT_EQ(judge.waiting(), 2u);
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(judge.settle(at(150ms)), 150ms);
    watch.catch_up();
    judge.settle(at(150ms));
    read_targets(kXclipTargets, 160ms);
    judge.settle(at(160ms));
    EXPECT_EQ(announced, (std::vector<std::string>{"x11", "wayland"}));
    EXPECT_EQ(judge.waiting(), 0u);

    // A watch that never catches up holds a change for the bound only; of two such, only the newer
    // has an offer left to read.
    judge.wayland_change(kWlCopy, ++offers, at(1000ms));
    judge.wayland_change(kWlCopy, ++offers, at(1100ms));
    judge.settle(at(2200ms));
    EXPECT_EQ(announced, (std::vector<std::string>{"x11", "wayland", "wayland"}));
}

// X11 copies in quick turns, each handed over: each hand-over is its own copy's, so none is read
// from the Wayland selection, where the hint is gone. The first copy, replaced before it was read,
// cannot be told from its hand-over: that is not recorded either.
TEST_F(Judge, EachX11CopyTakesItsOwnHandOver) {
    x11_copy(true, 0ms);
    judge.wayland_change(kHandOver, ++offers, at(30ms));
    x11_copy(true, 60ms);
    judge.wayland_change(kHandOver, ++offers, at(90ms));
    watch.catch_up();
    judge.settle(at(90ms));
    read_targets(kXclipTargets, 100ms);
    judge.settle(at(100ms));
    EXPECT_EQ(judge.waiting(), 0u);
    EXPECT_EQ(announced, std::vector<std::string>{"x11"});
}

// A flood of changes while the watch lags keeps a bounded queue.
TEST_F(Judge, TheQueueIsBounded) {
    for (int i = 0; i < 100; ++i) judge.wayland_change(kWlCopy, ++offers, at(std::chrono::milliseconds(i)));
    EXPECT_EQ(judge.waiting(), HandOverJudge::kMaxWaiting);
    watch.catch_up();
    judge.settle(at(200ms));
    EXPECT_EQ(judge.waiting(), 0u);
    EXPECT_EQ(announced, std::vector<std::string>{"wayland"});
}

// With an X11 window focused the compositor hands the copy over: that one change is the copy's, read
// from XWayland once; the next change, however soon and however alike, is a copy of its own.
TEST_F(Judge, AHandOverIsTakenOnceForTheCopyItFollows) {
    x11_copy(true, 0ms);
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(judge.settle(at(10ms)), 290ms);
    wayland(kHandOver, 40ms);
    // Announced to be read where its hint is, and judged once its targets are.
    EXPECT_EQ(announced, std::vector<std::string>{"x11"});
    EXPECT_EQ(judge.waiting(), 1u);
    read_targets(kXclipTargets, 60ms);
    EXPECT_GT(wakes, 0);
    judge.settle(at(60ms));
    EXPECT_EQ(judge.waiting(), 0u);
    EXPECT_EQ(announced, std::vector<std::string>{"x11"});
    EXPECT_TRUE(judge.reads_from_x11());

    wayland(kHandOver, 145ms);
    wayland(kHandOver, 300ms);
    EXPECT_EQ(announced, (std::vector<std::string>{"x11", "wayland", "wayland"}));
    EXPECT_FALSE(judge.reads_from_x11());
}

// Which change after an X11 copy is its hand-over (none announced) and which a copy of its own.
TEST_F(Judge, OnlyAChangeThatFitsTheCopyIsItsHandOver) {
    struct Case {
        const char* name;
        bool focused;
        std::optional<std::vector<std::string>> targets;  // none: never read
        bool bridged;                                     // the compositor took CLIPBOARD since
        std::vector<std::string> offered;
        std::chrono::milliseconds gap;
        bool hand_over;
        bool x11_read = true;  // the X11 copy announced: gone from XWayland before, it is not
    };
    const std::vector<Case> cases{
        {"focused, its targets", true, kXclipTargets, false, kHandOver, 50ms, true},
        {"unfocused, read at once, late hand-over", false, kXclipTargets, false, kHandOver, 200ms, true},
        {"a type the owner has none of", true, kXclipTargets, false, kWlCopy, 50ms, false},
        {"targets never read (just after a reconnect)", false, std::nullopt, false, kHandOver, 200ms, false},
        {"the owner gave no targets: cannot be told, not recorded", true, std::vector<std::string>{}, false, kHandOver, 50ms, true},
        {"the compositor took CLIPBOARD since", true, kXclipTargets, true, kHandOver, 50ms, false, false},
        {"long after the copy was read", false, kXclipTargets, false, kHandOver, 1500ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWatch fake;
        std::vector<std::string> said;
        HandOverJudge j(&fake, [&](bool, std::uint64_t) { said.push_back("copy"); }, [] {});
        j.x11_change({.by_window_manager = false, .x11_window_focused = c.focused}, t0);
        if (!c.focused && c.targets) {
            const auto copy = j.x11_read_started();
            j.x11_targets_read(copy, *c.targets);
            j.x11_read_ended(copy, t0 + 10ms);
        }
        if (c.bridged) j.x11_change({.by_window_manager = true, .x11_window_focused = false}, t0 + 20ms);
        const auto when = t0 + c.gap;
        j.wayland_change(c.offered, 1, when);
        fake.catch_up();
        j.settle(when);
        if (c.focused && c.targets && !c.bridged) {
            const auto copy = j.x11_read_started();
            j.x11_targets_read(copy, *c.targets);
            j.x11_read_ended(copy, when);
        }
        // Targets never read: the change waits for them up to its bound, then is its own.
        j.settle(when + 10s);
        EXPECT_EQ(j.waiting(), 0u);
        // The X11 copy is announced once, and the change too unless it is the copy's hand-over.
        EXPECT_EQ(said.size(), (c.x11_read ? 1u : 0u) + (c.hand_over ? 0u : 1u));
    }
}

// XWayland killed: a change soon after may be an X11 copy handed over without its hint, and waits
// for the watch; one long after, with no XWayland answering, is a Wayland copy.
TEST_F(Judge, XWaylandAwayForAMomentOrForGood) {
    watch.connected = false;
    watch.away = at(0ms);

    // 0.3 s after the loss, the watch not back within the bound: not recorded.
    judge.wayland_change(kWlCopy, ++offers, at(300ms));
    EXPECT_EQ(watch.tries_asked, 1);
    ++watch.failed;
    EXPECT_EQ(judge.settle(at(400ms)), 1900ms);
    judge.settle(at(2300ms));
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(judge.waiting(), 0u);

    // 5 s after: recorded as soon as a try at XWayland has failed since it.
    judge.wayland_change(kWlCopy, ++offers, at(5000ms));
    EXPECT_TRUE(announced.empty());
    ++watch.failed;
    judge.settle(at(5100ms));
    EXPECT_EQ(announced, std::vector<std::string>{"wayland"});

    // XWayland back: the change waiting then is judged by the hand-over rules, which apply again.
    judge.wayland_change(kWlCopy, ++offers, at(9000ms));
    watch.connected = true;
    judge.settle(at(9100ms));
    watch.catch_up();
    judge.settle(at(9110ms));
    x11_copy(true, 9200ms);
    wayland(kHandOver, 9250ms);
    read_targets(kXclipTargets, 9260ms);
    judge.settle(at(9260ms));
    EXPECT_EQ(judge.waiting(), 0u);
    EXPECT_EQ(announced, (std::vector<std::string>{"wayland", "wayland", "x11"}));
}

// A change made while XWayland came back, judged once the watch is: the X11 copy made then (read
// at once, a Wayland window focused) and the Wayland copy after it are both announced.
TEST_F(Judge, CopiesWhileXWaylandComesBackAreEachRecorded) {
    watch.connected = false;
    watch.away = at(0ms);
    judge.wayland_change(kWlCopy, ++offers, at(700ms));
    watch.connected = true;
    x11_copy(false, 900ms);
    judge.settle(at(900ms));
    watch.catch_up();
    judge.settle(at(910ms));
    read_targets(kXclipTargets, 950ms);
    judge.settle(at(950ms));
    EXPECT_EQ(announced, (std::vector<std::string>{"x11", "wayland"}));
}

}  // namespace
