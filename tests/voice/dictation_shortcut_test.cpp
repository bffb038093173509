// The dictation chord: when a hold starts, stops or cancels a dictation, and what start, stop and
// cancel do to the shared recording and the dictation service.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "platform/linux/x11_key_map.h"
#include "platform/sim/sim_keyboard.h"
#include "voice/dictation_shortcut.h"
#include "voice_rig.h"

// Last: Xlib defines short macro names.
#include <X11/keysym.h>

using namespace brimvale;
using namespace brimvale::voice;
using namespace brimvale::voice::test;
using Action = DictationChordAction;

namespace {

constexpr input::ShortcutChord kCtrlWin{0, 3};
// The key right of L on a German keyboard, as the X11 hook reports it.
const std::uint32_t kAUmlaut = platform::vk_from_keysym(XK_adiaeresis);

// A poll reads Ctrl and Win; a key is an event the watcher takes.
struct Step {
    enum Kind { poll, key } kind;
    std::uint64_t at_ms = 0;
    bool ctrl = false;
    bool win = false;
    input::KeyEvent event{};
};

Step poll(std::uint64_t at, bool held) { return {Step::poll, at, held, held, {}}; }
Step read(std::uint64_t at, bool ctrl, bool win) { return {Step::poll, at, ctrl, win, {}}; }
Step key(std::uint32_t vk, bool released = false, bool injected = false) {
    return {Step::key, 0, false, false, {vk, released, injected}};
}

std::vector<Action> run(const std::vector<Step>& steps) {
    ChordWatch watch;
    std::vector<Action> out;
    for (const auto& s : steps) {
        auto a = s.kind == Step::poll ? watch.poll(s.at_ms, kCtrlWin, s.ctrl, s.win) : watch.on_key(s.event, kCtrlWin);
        if (a) out.push_back(*a);
    }
    return out;
}

}  // namespace

TEST(ChordWatch, StartsAfterThreeHundredMillisecondsAndStopsOrCancels) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<Action> actions;
    };
    const Case cases[] = {
        {"short hold", {poll(0, true), poll(299, true), poll(310, false)}, {}},
        {"hold, let go", {poll(0, true), poll(300, true), poll(315, true), poll(330, false)}, {Action::start, Action::stop}},
        {"timed from the first poll that saw it", {poll(0, false), poll(15, true), poll(314, true), poll(315, true)},
         {Action::start}},
        {"other key before the start", {poll(0, true), key('D'), poll(400, true), poll(2000, true)}, {}},
        {"other key while dictating", {poll(0, true), poll(300, true), key('D'), poll(320, true), poll(340, false)},
         {Action::start, Action::cancel}},
        {"third modifier of another kind spoils", {poll(0, true), key(0xA0), poll(400, true)}, {}},
        {"a key of another layout spoils", {poll(0, true), key(kAUmlaut), poll(400, true)}, {}},
        {"a key of another layout while dictating cancels",
         {poll(0, true), poll(300, true), key(kAUmlaut), poll(320, true), poll(340, false)},
         {Action::start, Action::cancel}},
        {"chord keys, releases, injected and ignored codes never spoil",
         {poll(0, true), key(0xA2), key(0x11), key(0x5C), key('D', true), key('D', false, true), key(0xE8), key(0xFF),
          key(0), poll(300, true)},
         {Action::start}},
        {"a key while released changes nothing", {key('D'), poll(0, true), poll(300, true)}, {Action::start}},
        // One pass can take the chord's keys and the other key before its poll reads the chord.
        {"Ctrl, Win, D down, D up in one batch", {key(0xA2), key(0x5B), key('D'), key('D', true), poll(0, true),
                                                  poll(400, true), poll(2000, true)},
         {}},
        {"the other key in the batch of a right-hand chord key",
         {key(0xA3), read(0, true, false), key(0x5C), key(kAUmlaut), poll(15, true), poll(400, true)}, {}},
        {"a chord key let go before the other key, in one batch, stops rather than cancels",
         {poll(0, true), poll(300, true), key(0x5B, true), key('D'), poll(315, false)}, {Action::start, Action::stop}},
        {"a key before the chord's last key is no key during the chord",
         {key(0xA2), key('D'), key('D', true), key(0x5B), poll(0, true), poll(300, true)}, {Action::start}},
        {"with one of two Ctrl keys let go the chord is still down",
         {key(0xA2), key(0xA3), key(0x5B), poll(0, true), key(0xA2, true), key('D'), poll(400, true)}, {}},
        // What the reads add: a chord held before the hook heard it, and a release it missed.
        {"the other key after a read found the chord held", {read(0, true, true), key('D'), poll(400, true)}, {}},
        {"a release the hook missed, mended by the read",
         {key(0xA2), key(0x5B), read(0, true, false), key('D'), read(10, true, true), poll(310, true)},
         {Action::start}},
        {"spoiled until fully released", {poll(0, true), key('D'), poll(400, true), poll(410, false), poll(420, true),
                                          poll(720, true)},
         {Action::start}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.steps), c.actions) << c.name;
}

TEST(ChordWatch, ReadsEitherKeyOfEachModifier) {
    struct Keys final : platform::KeyStateReader {
        std::set<std::uint32_t> down;
        bool is_key_down(std::uint32_t vk) const override { return down.contains(vk); }
    } keys;
    keys.down = {0xA3, 0x5C};
    EXPECT_TRUE(chord_held(keys, kCtrlWin));
    keys.down = {0xA3};
    EXPECT_FALSE(chord_held(keys, kCtrlWin));
    // The error's message is a quoted, escaped string: one log line whatever it holds.
    const std::pair<std::string, std::string> forms[] = {
        {"no microphone", R"(Error { message: "no microphone" })"},
        {"say \"hi\"\\now", R"(Error { message: "say \"hi\"\\now" })"},
        {"line one\nline two\r\t\x01", R"(Error { message: "line one\nline two\r\t\u{1}" })"},
    };
    for (const auto& [message, form] : forms) EXPECT_EQ(voice_state_log_form(VoiceState::error(message)), form);
    EXPECT_EQ(voice_state_log_form(VoiceState::listening()), "Listening");
}

TEST(DictationControl, StartRecordsIntoTheWindowInFrontAndStopHandsTheClipOver) {
    VoiceRig rig;
    auto dictation = std::make_shared<FakeDictation>();
    dictation->foreground = 77;
    rig.runtime->dictation.set(dictation);
    start_dictation(*rig.runtime);
    EXPECT_EQ(rig.events->current_voice_state(), VoiceState::listening());
    EXPECT_EQ(dictation->neutral_keys, 1);
    EXPECT_EQ(dictation->begins, 1);
    rig.sim->deliver_floats(tone(16000, 0.5f));
    rig.settle();
    stop_dictation(*rig.runtime);
    ASSERT_EQ(dictation->submitted.size(), 1u);
    EXPECT_EQ(dictation->submitted[0].second, 77);
    EXPECT_EQ(rig.log.front(), "shortcut start state=Idle");
    EXPECT_EQ(rig.log[1], "shortcut stop pending=true state=Listening");
    EXPECT_EQ(rig.log[2].rfind("recording finished target=77 silent=false ms=", 0), 0u);
}

TEST(DictationControl, RefusesWhenSwitchedOffOrWhilePushToTalkRecords) {
    VoiceRig rig;
    auto dictation = std::make_shared<FakeDictation>();
    rig.runtime->dictation.set(dictation);
    rig.runtime->dictation_enabled = false;
    start_dictation(*rig.runtime);
    rig.runtime->dictation_enabled = true;
    drive_voice_capture(*rig.recorder, CaptureAction::start);  // push-to-talk
    start_dictation(*rig.runtime);
    EXPECT_EQ(dictation->notices,
              (std::vector<std::string>{"Dictation is switched off in Settings.", "Finish the current recording first."}));
    EXPECT_EQ(rig.events->current_voice_state(), VoiceState::listening());
    EXPECT_FALSE(rig.runtime->dictation_pending());
}

TEST(DictationControl, CancelAndUnfinishedEndsStopTheRecogniser) {
    VoiceRig rig;
    auto dictation = std::make_shared<FakeDictation>();
    rig.runtime->dictation.set(dictation);

    start_dictation(*rig.runtime);
    cancel_dictation(*rig.runtime);
    EXPECT_EQ(dictation->cancels, 1);
    EXPECT_EQ(rig.events->last_clip_summary(), cancelled_clip_summary());

    // A silent recording never reaches the finishing step.
    start_dictation(*rig.runtime);
    stop_dictation(*rig.runtime);
    EXPECT_EQ(dictation->unfinished, 1);
    EXPECT_EQ(dictation->notices, std::vector<std::string>{"Dictation: nothing was heard."});

    // A target left pending with no recording running is cleared by the stop.
    rig.runtime->set_dictation_target(5);
    stop_dictation(*rig.runtime);
    EXPECT_EQ(dictation->unfinished, 2);
    EXPECT_FALSE(rig.runtime->dictation_pending());
    EXPECT_TRUE(dictation->submitted.empty());
}

// The watcher thread on the simulated keyboard, with keys the hook never hears: each is seen on the
// watcher's own read of the keys, which it makes even while it sleeps waiting for a key event.
TEST(DictationChordThread, AChordTheHookNeverHeardStillStartsAndEnds) {
    VoiceRig rig;
    auto dictation = std::make_shared<FakeDictation>();
    rig.runtime->dictation.set(dictation);
    auto keyboard = platform::sim::SimKeyboard::create();
    auto clock = std::make_shared<ManualClock>();
    DictationShortcutEnv env{{keyboard, std::make_shared<input::DroppedKeyEventCount>(),
                              std::make_shared<SystemMonotonicClock>(), {}},
                             keyboard, clock, {}};
    auto shortcut = spawn_dictation_shortcut(env, rig.runtime);
    ASSERT_TRUE(shortcut);
    ASSERT_TRUE(keyboard->wait_until([](const auto& k) { return k.installed_hooks() == 1; }));
    const auto chord = rig.runtime->hook_shortcuts()->read().dictation;
    const std::uint32_t first = input::chord_modifiers[chord.first].left_vk;
    const std::uint32_t second = input::chord_modifiers[chord.second].left_vk;
    auto listening = [&] { return rig.events->current_voice_state() == VoiceState::listening(); };
    // The clock moves in small steps, as real time would: never a pause the watcher reads as a stall.
    auto advance_until = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 600; ++i) {
            if (done()) return true;
            clock->advance(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    };

    keyboard->change_unheard(first, true);
    keyboard->change_unheard(second, true);
    ASSERT_TRUE(advance_until(listening));
    keyboard->change_unheard(first, false);
    keyboard->change_unheard(second, false);
    ASSERT_TRUE(advance_until([&] { return !listening(); }));
    shortcut.reset();
    EXPECT_NE(std::find(rig.log.begin(), rig.log.end(), "shortcut stop pending=true state=Listening"), rig.log.end())
        << "the release ended the dictation";
}
