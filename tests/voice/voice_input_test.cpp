#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
#include <thread>

#include "platform/sim/sim_keyboard.h"
#include "support/read_counting_clock.h"
#include "voice/push_to_talk.h"
#include "voice/voice_rig.h"

using namespace brimvale;
using namespace brimvale::voice;
using namespace std::chrono_literals;
using voice::test::VoiceRig;

namespace {

constexpr std::uint32_t kTalk = 0xA3, kLetter = 0x41;

}  // namespace

// The watcher thread on the simulated keyboard; its time is a manual clock moved here.
class VoiceInput : public ::testing::Test {
protected:
    void SetUp() override {
        env.hook = input::KeyboardHookEnv{keyboard, std::make_shared<input::DroppedKeyEventCount>(),
                                          std::make_shared<SystemMonotonicClock>(), {}};
        env.keys = keyboard;
        env.clock = watch_clock;
    }
    // Moves the watcher's clock on by 25 ms, then waits for the watcher to read it (or 50 ms, as a
    // watcher at rest reads nothing): a busy machine cannot move the clock past a stall between two
    // of its key checks.
    void step() {
        const auto reads = watch_clock->reads();
        clock->advance(25ms);
        (void)watch_clock->wait_for_reads(reads + 1, 50ms);
    }
    bool advance_until(const std::function<bool()>& done) {
        for (int i = 0; i < 400; ++i) {
            if (done()) return true;
            step();
        }
        return done();
    }
    bool listening() { return rig.events->current_voice_state() == VoiceState::listening(); }

    std::shared_ptr<platform::sim::SimKeyboard> keyboard = platform::sim::SimKeyboard::create();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // The clock as the watcher sees it.
    std::shared_ptr<brimvale::testing::ReadCountingClock> watch_clock =
        std::make_shared<brimvale::testing::ReadCountingClock>(clock);
    VoiceInputEnv env;
    VoiceRig rig;
};

TEST_F(VoiceInput, HoldRecordsReleaseSendsAndInjectedKeysAreIgnored) {
    auto worker = spawn_voice_input(env, rig.recorder, VoiceInputSettings{300, 60'000, kTalk});
    ASSERT_TRUE(worker);
    ASSERT_TRUE(keyboard->wait_until([](const auto& k) { return k.installed_hooks() == 1; }));

    keyboard->press(kTalk, true);
    for (int i = 0; i < 40; ++i) step();  // a second, past the hold
    EXPECT_FALSE(listening()) << "an injected talk key started a recording";
    keyboard->release(kTalk, true);

    keyboard->press(kTalk);
    ASSERT_TRUE(advance_until([&] { return listening(); }));
    keyboard->press(kLetter, true);
    keyboard->release(kLetter, true);
    ASSERT_TRUE(keyboard->wait_until([](const auto& k) { return k.undelivered_keys() == 0; }));
    keyboard->release(kTalk);
    // The state leaves "listening" before the finished clip is summarised: wait for both.
    ASSERT_TRUE(advance_until([&] { return !listening() && rig.events->last_clip_summary(); }));
    auto clip = rig.events->last_clip_summary();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->outcome, ClipOutcome::recorded) << "an injected key cancelled the recording";

    worker.reset();
    EXPECT_EQ(keyboard->installed_hooks(), 0u) << "stopping the watcher removes its hook";
}

TEST_F(VoiceInput, StoppingWhileListeningCancels) {
    auto worker = spawn_voice_input(env, rig.recorder, VoiceInputSettings{150, 60'000, kTalk});
    ASSERT_TRUE(worker);
    ASSERT_TRUE(keyboard->wait_until([](const auto& k) { return k.installed_hooks() == 1; }));
    keyboard->press(kTalk);
    ASSERT_TRUE(advance_until([&] { return listening(); }));
    worker.reset();
    EXPECT_EQ(rig.events->last_clip_summary()->outcome, ClipOutcome::cancelled);
}

TEST_F(VoiceInput, ARecordingEndsWhenTheHookLosesTheRelease) {
    auto worker = spawn_voice_input(env, rig.recorder, VoiceInputSettings{150, 60'000, kTalk});
    ASSERT_TRUE(worker);
    ASSERT_TRUE(keyboard->wait_until([](const auto& k) { return k.installed_hooks() == 1; }));
    keyboard->press(kTalk);
    ASSERT_TRUE(advance_until([&] { return listening(); }));
    // No key-up ever reaches the hook: the key state read ends the recording.
    keyboard->change_unheard(kTalk, false);
    ASSERT_TRUE(advance_until([&] { return !listening() && rig.events->last_clip_summary(); }));
    EXPECT_EQ(rig.events->last_clip_summary()->outcome, ClipOutcome::recorded);
}

// At rest the watcher sleeps on its hook however long: the rest is neither a stall nor part of the
// next hold.
TEST_F(VoiceInput, APressAfterALongRestIsTimedFromThePress) {
    auto worker = spawn_voice_input(env, rig.recorder, VoiceInputSettings{300, 60'000, kTalk});
    ASSERT_TRUE(worker);
    ASSERT_TRUE(keyboard->wait_until([](const auto& k) { return k.installed_hooks() == 1; }));
    std::this_thread::sleep_for(50ms);  // into its rest
    clock->advance(1h);

    // A tap, with no time passing on the watcher's clock: nothing was held for 300 ms.
    keyboard->press(kTalk);
    ASSERT_TRUE(keyboard->wait_until([](const auto& k) { return k.undelivered_keys() == 0; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(listening()) << "the rest counted as held";
    keyboard->release(kTalk);
    ASSERT_TRUE(keyboard->wait_until([](const auto& k) { return k.undelivered_keys() == 0; }));

    std::this_thread::sleep_for(50ms);
    clock->advance(1h);
    keyboard->press(kTalk);
    EXPECT_TRUE(advance_until([&] { return listening(); })) << "a hold after a rest was taken for a stall";
    keyboard->release(kTalk);
    EXPECT_TRUE(advance_until([&] { return !listening(); }));
}

TEST_F(VoiceInput, StopsAtOnceWhileWaitingForAKey) {
    auto worker = spawn_voice_input(env, rig.recorder, VoiceInputSettings{150, 60'000, kTalk});
    ASSERT_TRUE(worker);
    ASSERT_TRUE(keyboard->wait_until([](const auto& k) { return k.installed_hooks() == 1; }));
    std::this_thread::sleep_for(50ms);  // well into its wait for a key
    const auto before = std::chrono::steady_clock::now();
    worker.reset();
    // At rest it waits for a key with no time limit; the stop does not sit it out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
}

// The hook is installed on the watcher's own thread: the start returns at once whatever the hook
// does, and its report comes later.
TEST_F(VoiceInput, TheStartNeverWaitsForTheHook) {
    std::counting_semaphore<8> reported(0);
    std::atomic<int> installed{0}, failed{0};
    env.on_hook_report = [&](bool ok) {
        ++(ok ? installed : failed);
        reported.release();
    };
    env.hook.timings.report_limit = std::chrono::hours(1);  // only the report or the stop ends the wait
    keyboard->set_hold_installs(true);
    const auto held = [](const platform::sim::SimKeyboard& k) { return k.held_installs() == 1; };

    // An install that comes late: the watcher then hears the keys.
    auto worker = spawn_voice_input(env, rig.recorder, VoiceInputSettings{150, 60'000, kTalk});
    ASSERT_TRUE(worker);
    ASSERT_TRUE(keyboard->wait_until(held));
    EXPECT_FALSE(worker->failed());
    keyboard->set_hold_installs(false);
    ASSERT_TRUE(reported.try_acquire_for(10s));
    EXPECT_EQ(installed.load(), 1);
    keyboard->press(kTalk);
    ASSERT_TRUE(advance_until([&] { return listening(); }));
    keyboard->release(kTalk);
    ASSERT_TRUE(advance_until([&] { return !listening(); }));
    worker.reset();
    EXPECT_EQ(keyboard->installed_hooks(), 0u);

    // Stopped while the install still hangs: the stop ends the wait, and the hook that comes after
    // takes itself away.
    keyboard->set_hold_installs(true);
    worker = spawn_voice_input(env, rig.recorder, VoiceInputSettings{150, 60'000, kTalk});
    ASSERT_TRUE(worker);
    ASSERT_TRUE(keyboard->wait_until(held));
    worker.reset();
    EXPECT_EQ(installed.load() + failed.load(), 1) << "a stopped watcher told of its hook";
    keyboard->set_hold_installs(false);
    ASSERT_TRUE(keyboard->wait_until([](const auto& k) { return k.open_queues() == 0; }));
    EXPECT_EQ(keyboard->installed_hooks(), 0u);

    // An install that fails: the watcher says so, and hears nothing.
    keyboard->set_fail_installs(true);
    worker = spawn_voice_input(env, rig.recorder, VoiceInputSettings{});
    ASSERT_TRUE(worker);
    ASSERT_TRUE(reported.try_acquire_for(10s));
    EXPECT_EQ(failed.load(), 1);
    EXPECT_TRUE(worker->failed());
}
