// The region chord as key timelines: what starts a selection and what never does; and the
// watcher's thread with a hook that installs only after the keys went down.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/sim/sim_keyboard.h"
#include "region/chord_watcher.h"
#include "region/region_service.h"
#include "support/read_counting_clock.h"

using namespace brimvale;
using namespace brimvale::region;
using input::KeyEvent;
using input::ShortcutChord;

namespace {

constexpr std::uint32_t LCtrl = 0xA2, RCtrl = 0xA3, LShift = 0xA0, RShift = 0xA1, LAlt = 0xA4, S = 0x53;
constexpr std::uint32_t Ctrl = 0x11, Shift = 0x10;
constexpr std::uint32_t Mouse = 0;  // the left button, in a timeline

struct Step {
    std::uint64_t at;
    // 'd' down, 'u' up, 'i' injected down, 'j' injected up, 'r' repeat, 'x' up with no event, 'm' mouse
    // down, 'n' mouse up
    char what;
    std::uint32_t vk;
};

// Feeds the steps at their times and runs a pass every 5 ms; gives the times a selection started.
std::vector<std::uint64_t> fires(const std::vector<Step>& steps, ShortcutChord chord = input::default_region_chord,
                                 std::uint64_t until = 3000) {
    struct Physical final : platform::KeyStateReader {
        std::set<std::uint32_t> down;
        static std::uint32_t key_of(std::uint32_t vk) { return vk == Ctrl ? LCtrl : vk == Shift ? LShift : vk; }
        bool is_key_down(std::uint32_t vk) const override { return down.contains(key_of(vk)); }
    } physical;
    ChordState state;
    bool mouse = false;
    std::vector<std::uint64_t> out;
    auto down = [&](std::uint8_t modifier) {
        const auto& m = input::chord_modifiers[modifier];
        return physical.is_key_down(m.left_vk) || physical.is_key_down(m.right_vk);
    };
    std::size_t next = 0;
    for (std::uint64_t t = 0; t <= until; t += 5) {
        // Every step due by now is taken before the pass reads the keys, as one batch.
        for (; next < steps.size() && steps[next].at <= t; ++next) {
            const auto& s = steps[next];
            switch (s.what) {
                case 'm': mouse = true; continue;
                case 'n': mouse = false; continue;
                case 'x': physical.down.erase(Physical::key_of(s.vk)); continue;
                case 'd': case 'i': case 'r': physical.down.insert(Physical::key_of(s.vk)); break;
                case 'u': case 'j': physical.down.erase(Physical::key_of(s.vk)); break;
            }
            const bool released = s.what == 'u' || s.what == 'j';
            const bool injected = s.what == 'i' || s.what == 'j';
            update_chord_state(state, KeyEvent{s.vk, released, injected}, t, chord);
        }
        forget_released_keys(state, physical, t, chord);
        if (chord_pass(state, t, down(chord.first), down(chord.second), mouse)) out.push_back(t);
    }
    return out;
}

using Times = std::vector<std::uint64_t>;

TEST(RegionChord, KeyTimelines) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Times expected;
        ShortcutChord chord = input::default_region_chord;
    };
    const std::vector<Case> cases = {
        {"held for seconds starts one", {{0, 'd', LCtrl}, {0, 'd', LShift}}, {350}},
        {"let go after 300 ms", {{0, 'd', LCtrl}, {0, 'd', LShift}, {300, 'u', LShift}}, {}},
        {"a third key spoils the hold",
         {{0, 'd', LCtrl}, {0, 'd', LShift}, {100, 'd', S}, {150, 'u', S}}, {}},
        {"a third key in the batch of the chord's last key spoils the hold",
         {{0, 'd', LCtrl}, {100, 'd', LShift}, {100, 'd', S}, {100, 'u', S}}, {}},
        {"a key let go before the chord is complete does not spoil it",
         {{0, 'd', S}, {0, 'u', S}, {0, 'd', LCtrl}, {0, 'd', LShift}}, {350}},
        {"a third key whose release went unheard spoils no later hold",
         {{0, 'd', LCtrl}, {0, 'd', LShift}, {100, 'd', S}, {150, 'x', S}, {200, 'u', LCtrl}, {200, 'u', LShift},
          {1000, 'd', LCtrl}, {1000, 'd', LShift}},
         {1350}},
        {"all keys up, then a fresh hold",
         {{0, 'd', LCtrl}, {0, 'd', LShift}, {100, 'd', S}, {150, 'u', S}, {200, 'u', LCtrl}, {200, 'u', LShift},
          {1000, 'd', LCtrl}, {1000, 'd', LShift}},
         {1350}},
        {"a click while held, and the keys stay down",
         {{0, 'd', LCtrl}, {0, 'd', LShift}, {100, 'm', Mouse}, {200, 'n', Mouse}}, {}},
        {"after the click only a fresh press fires",
         {{0, 'd', LCtrl}, {0, 'd', LShift}, {100, 'm', Mouse}, {200, 'n', Mouse}, {1000, 'u', LShift},
          {1000, 'u', LCtrl}, {1100, 'd', LCtrl}, {1100, 'd', LShift}},
         {1450}},
        {"left Ctrl with right Shift", {{0, 'd', LCtrl}, {10, 'd', RShift}}, {360}},
        {"right Ctrl with left Shift, generic codes in the events", {{0, 'd', Ctrl}, {10, 'd', Shift}}, {360}},
        {"software keys neither complete nor spoil", {{0, 'i', LCtrl}, {0, 'i', LShift}}, {}},
        {"a software key during a real hold", {{0, 'd', LCtrl}, {0, 'd', LShift}, {100, 'i', S}}, {350}},
        {"auto-repeat keeps the first time",
         {{0, 'd', LCtrl}, {0, 'd', LShift}, {100, 'r', LShift}, {200, 'r', LShift}}, {350}},
        {"released and pressed again fires again",
         {{0, 'd', LCtrl}, {0, 'd', LShift}, {500, 'u', LShift}, {600, 'd', LShift}}, {350, 950}},
        {"Ctrl+Alt once chosen", {{0, 'd', LCtrl}, {0, 'd', LAlt}}, {350}, ShortcutChord{0, 1}},
        {"Ctrl+Shift when Ctrl+Alt is chosen", {{0, 'd', LCtrl}, {0, 'd', LShift}}, {}, ShortcutChord{0, 1}},
        {"talk key alone", {{0, 'd', RCtrl}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(fires(c.steps, c.chord), c.expected) << c.name;
}

// A selector that waits for its cancel flag, so a started selection stays "selecting".
class WaitingSelector final : public RegionSelector {
public:
    RegionOutcome select_and_capture(const std::atomic<bool>& cancel, const std::function<void()>&) override {
        while (!cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return RegionError::cancelled;
    }
};

class Phases {
public:
    void add(const RegionState& s) {
        std::lock_guard lock(m_mutex);
        m_states.push_back(s);
        m_changed.notify_all();
    }
    bool wait_for(const std::function<bool(const RegionState&)>& match) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return !m_states.empty() && match(m_states.back());
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<RegionState> m_states;
};

struct ThreadRig {
    explicit ThreadRig(std::shared_ptr<RegionSelector> selector) {
        RegionServiceParts p;
        p.selector = std::move(selector);
        p.emit_state = [this](const RegionState& s) { phases.add(s); };
        p.clock = clock;
        service = RegionService::create(std::move(p));
    }
    std::unique_ptr<RegionShortcut> spawn() {
        RegionShortcutEnv env{{keyboard, std::make_shared<input::DroppedKeyEventCount>(),
                               std::make_shared<SystemMonotonicClock>(), {}},
                              keyboard, nullptr, watch_clock, {}, {}};
        return spawn_region_shortcut(std::move(env), service);
    }
    // Moves the watch clock in small steps until `match` holds. Each step waits for the watcher to
    // read the clock (or for a tenth of a second, as a watcher at rest reads nothing), so a busy
    // machine cannot move the clock through a pause between two of its passes.
    bool advance_until(const std::function<bool(const RegionState&)>& match) {
        for (int i = 0; i < 200; ++i) {
            if (match(service->region_status())) return true;
            const auto reads = watch_clock->reads();
            clock->advance(std::chrono::milliseconds(50));
            (void)watch_clock->wait_for_reads(reads + 1, std::chrono::milliseconds(100));
        }
        return false;
    }
    std::shared_ptr<platform::sim::SimKeyboard> keyboard = platform::sim::SimKeyboard::create();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // The watch clock as the watcher sees it.
    std::shared_ptr<brimvale::testing::ReadCountingClock> watch_clock =
        std::make_shared<brimvale::testing::ReadCountingClock>(clock);
    Phases phases;
    std::shared_ptr<RegionService> service;
};

TEST(RegionChord, AChordHeldBeforeALateHookInstallStillStartsASelection) {
    ThreadRig rig(std::make_shared<WaitingSelector>());
    rig.keyboard->set_hold_installs(true);
    auto shortcut = rig.spawn();
    ASSERT_TRUE(shortcut);
    ASSERT_TRUE(rig.keyboard->wait_until([](const auto& k) { return k.held_installs() == 1; }));
    rig.keyboard->press(LCtrl);
    rig.keyboard->press(LShift);
    rig.keyboard->set_hold_installs(false);
    ASSERT_TRUE(rig.keyboard->wait_until([](const auto& k) { return k.installed_hooks() == 1; }));
    EXPECT_TRUE(rig.advance_until([](const RegionState& s) { return s.phase == RegionPhase::selecting; }));
    EXPECT_EQ(rig.service->region_status().id, 1u);
    // At exit the selection is cancelled once more.
    shortcut.reset();
    EXPECT_TRUE(rig.phases.wait_for([](const RegionState& s) { return s.phase == RegionPhase::cancelled; }));
    rig.service->shutdown();
}

// With nothing pending and no key down the watcher makes no passes at all; a selection started from
// the page wakes it, and the long rest before is not taken for a pause that cancels it.
TEST(RegionChord, AtRestTheWatcherSleepsAndARestIsNoPause) {
    ThreadRig rig(std::make_shared<WaitingSelector>());
    auto shortcut = rig.spawn();
    ASSERT_TRUE(rig.keyboard->wait_until([](const auto& k) { return k.installed_hooks() == 1; }));
    ASSERT_TRUE(rig.watch_clock->wait_for_reads(3));
    // Its first short passes end: no read for 300 ms, however long a busy machine takes to get there.
    auto reads = rig.watch_clock->reads();
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto now = rig.watch_clock->reads();
        if (now == reads) break;
        reads = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(rig.watch_clock->reads(), reads) << "passes at rest";

    rig.clock->advance(std::chrono::hours(1));
    ASSERT_TRUE(rig.service->region_start());
    ASSERT_TRUE(rig.watch_clock->wait_for_reads(reads + 3)) << "the selection did not wake the watcher";
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(rig.service->region_status().phase, RegionPhase::selecting) << "the rest was taken for a pause";
    shortcut.reset();
    rig.service->shutdown();
}

TEST(RegionChord, WithoutAHookTheShortcutIsUnavailable) {
    ThreadRig rig(std::make_shared<WaitingSelector>());
    rig.keyboard->set_fail_installs(true);
    auto shortcut = rig.spawn();
    EXPECT_TRUE(rig.phases.wait_for([](const RegionState& s) {
        return s.message == "Global shortcut unavailable. Use Select screen region.";
    }));
}

class PictureSelector final : public RegionSelector {
public:
    RegionOutcome select_and_capture(const std::atomic<bool>&, const std::function<void()>&) override {
        return RegionCapture{ScreenBytes({1}), ScreenBytes({2}), {0, 0, 4, 4}};
    }
};

TEST(RegionChord, ALongPauseDropsAWaitingPicture) {
    ThreadRig rig(std::make_shared<PictureSelector>());
    auto shortcut = rig.spawn();
    ASSERT_TRUE(rig.keyboard->wait_until([](const auto& k) { return k.installed_hooks() == 1; }));
    ASSERT_TRUE(rig.service->region_start());
    ASSERT_TRUE(rig.phases.wait_for([](const RegionState& s) { return s.phase == RegionPhase::ready; }));
    // The hook is in before the watcher's first pass: the pause must come after that pass.
    ASSERT_TRUE(rig.watch_clock->wait_for_reads(3));
    rig.clock->advance(std::chrono::seconds(3));
    EXPECT_TRUE(rig.phases.wait_for([](const RegionState& s) {
        return s.phase == RegionPhase::idle && s.message.empty() && !s.id;
    }));
    EXPECT_FALSE(rig.service->region_capture_ready());
}

TEST(RegionChord, AKeyReleasedUnheardEndsTheChordOnTheNextRead) {
    ThreadRig rig(std::make_shared<WaitingSelector>());
    auto shortcut = rig.spawn();
    ASSERT_TRUE(rig.keyboard->wait_until([](const auto& k) { return k.installed_hooks() == 1; }));
    rig.keyboard->press(LCtrl);
    rig.keyboard->press(LShift);
    ASSERT_TRUE(rig.keyboard->wait_until([](const auto& k) { return k.undelivered_keys() == 0; }));
    // Shift comes up with no event: only the watcher's own read of the keys can tell. The clock
    // stands still until the watcher has made passes since: a few more than the one under way.
    rig.keyboard->change_unheard(LShift, false);
    ASSERT_TRUE(rig.watch_clock->wait_for_reads(rig.watch_clock->reads() + 12));
    for (int i = 0; i < 100; ++i) {
        rig.clock->advance(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(rig.service->region_status().phase, RegionPhase::idle) << "a broken chord started a selection";
    shortcut.reset();
    rig.service->shutdown();
}

}  // namespace
