#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/x11_key_map.h"
#include "voice/push_to_talk.h"

// Last: Xlib defines short macro names.
#include <X11/keysym.h>

using namespace brimvale;
using namespace brimvale::voice;
using Action = PushToTalkAction;

namespace {

constexpr std::uint32_t kTalk = 0xA3, kLetterC = 0x43;
// The key right of L on a German keyboard, as the X11 hook reports it.
const std::uint32_t kAUmlaut = platform::vk_from_keysym(XK_adiaeresis);

// One moment of a timeline: a key event, or a key-state check with the talk key down or up.
struct Step {
    enum Kind { down, up, other_down, other_up, foreign_down, check_down, check_up } kind;
    std::uint64_t at_ms;
    Action want = Action::none;
};

struct Timeline {
    std::string name;
    std::vector<Step> steps;
    PushToTalkPhase end;
};

std::string run(const Timeline& t) {
    PushToTalkMachine machine(VoiceInputSettings{300, 60'000, kTalk});
    std::string problems;
    for (std::size_t i = 0; i < t.steps.size(); ++i) {
        const auto& s = t.steps[i];
        Action got = Action::none;
        switch (s.kind) {
            case Step::down: got = machine.on_key({kTalk, false, false}, s.at_ms); break;
            case Step::up: got = machine.on_key({kTalk, true, false}, s.at_ms); break;
            case Step::other_down: got = machine.on_key({kLetterC, false, false}, s.at_ms); break;
            case Step::other_up: got = machine.on_key({kLetterC, true, false}, s.at_ms); break;
            case Step::foreign_down: got = machine.on_key({kAUmlaut, false, false}, s.at_ms); break;
            case Step::check_down: got = machine.on_check(s.at_ms, true); break;
            case Step::check_up: got = machine.on_check(s.at_ms, false); break;
        }
        if (got != s.want) problems += " step " + std::to_string(i) + " gave " + std::to_string(int(got));
    }
    if (machine.phase() != t.end) problems += " ends in phase " + std::to_string(int(machine.phase()));
    return problems;
}

}  // namespace

TEST(PushToTalk, KeyTimelines) {
    using S = Step;
    const Timeline cases[] = {
        {"a tap shorter than the hold records nothing",
         {{S::check_up, 0}, {S::down, 10}, {S::check_down, 35}, {S::check_down, 85}, {S::up, 110}, {S::check_up, 135}},
         PushToTalkPhase::idle},
        {"a hold starts at the first check at or after the hold time; the release sends",
         {{S::check_up, 0}, {S::down, 0}, {S::check_down, 275}, {S::check_down, 300, Action::start},
          {S::check_down, 800}, {S::up, 810, Action::finish}, {S::check_up, 825}},
         PushToTalkPhase::idle},
        {"a lost release is repaired by the key check while listening",
         {{S::down, 0}, {S::check_down, 310, Action::start}, {S::check_up, 400, Action::finish}},
         PushToTalkPhase::idle},
        {"a lost release while pressed ends the press after 99 ms",
         {{S::down, 0}, {S::check_up, 99}, {S::check_up, 125}},
         PushToTalkPhase::idle},
        {"another key before the hold time suppresses until the talk key is released",
         {{S::down, 0}, {S::other_down, 100}, {S::check_down, 400}, {S::other_up, 420}, {S::check_down, 2000},
          {S::up, 2010}, {S::down, 2100}, {S::check_down, 2400, Action::start}},
         PushToTalkPhase::listening},
        {"another key while listening cancels; listening again needs a new hold",
         {{S::down, 0}, {S::check_down, 300, Action::start}, {S::other_down, 500, Action::cancel},
          {S::check_down, 900}, {S::down, 950}, {S::up, 1000}, {S::down, 1100}, {S::check_down, 1400, Action::start}},
         PushToTalkPhase::listening},
        {"a key of another layout before the hold time suppresses",
         {{S::down, 0}, {S::foreign_down, 100}, {S::check_down, 400}, {S::up, 500}},
         PushToTalkPhase::idle},
        {"a key of another layout while listening cancels",
         {{S::down, 0}, {S::check_down, 300, Action::start}, {S::foreign_down, 500, Action::cancel}, {S::check_down, 900}},
         PushToTalkPhase::suppressed},
        {"auto-repeat of the talk key changes nothing",
         {{S::down, 0}, {S::down, 250}, {S::check_down, 299}, {S::down, 299}, {S::check_down, 324, Action::start},
          {S::down, 400}},
         PushToTalkPhase::listening},
        {"a stall of 2001 ms cancels the recording, even with the key still down",
         {{S::down, 0}, {S::check_down, 300, Action::start}, {S::check_down, 2301, Action::cancel},
          {S::check_down, 2326}, {S::check_up, 2351}},
         PushToTalkPhase::idle},
        {"a gap of exactly 2000 ms is no stall",
         {{S::down, 0}, {S::check_down, 300, Action::start}, {S::check_down, 2300}, {S::up, 2310, Action::finish}},
         PushToTalkPhase::idle},
        {"a stall while pressed suppresses",
         {{S::check_up, 0}, {S::down, 10}, {S::check_down, 2100}, {S::check_down, 2400}},
         PushToTalkPhase::suppressed},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c), "") << c.name;

    Timeline limit{"60 s finishes with the limit marked, and holding on starts nothing new",
                   {{S::down, 0}, {S::check_down, 300, Action::start}},
                   PushToTalkPhase::idle};
    for (std::uint64_t t = 1300; t < 60'300; t += 1000) limit.steps.push_back({S::check_down, t});
    limit.steps.push_back({S::check_down, 60'299});
    limit.steps.push_back({S::check_down, 60'300, Action::finish_truncated});
    limit.steps.push_back({S::check_down, 62'000});
    limit.steps.push_back({S::up, 62'010});
    EXPECT_EQ(run(limit), "") << limit.name;
}

TEST(PushToTalk, KeyChecksComeEvery25Ms) {
    PushToTalkMachine machine(VoiceInputSettings{});
    EXPECT_TRUE(machine.check_due(0)) << "the first check is due at once";
    machine.on_check(100, false);
    EXPECT_FALSE(machine.check_due(124));
    EXPECT_TRUE(machine.check_due(125));
}
