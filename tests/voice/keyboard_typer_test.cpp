// Typing a dictation: the key records of a text, the batches they travel in, and the checks that
// refuse typing (modifiers still down, another window in front, a window that refuses input).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/sim/sim_typing.h"
#include "voice/keyboard_typer.h"

using namespace brimvale;
using namespace brimvale::voice;
using platform::KeyRecord;

namespace {

constexpr std::uint32_t kDown = platform::kKeyRecordUnicode;
constexpr std::uint32_t kUp = platform::kKeyRecordUnicode | platform::kKeyRecordUp;

std::vector<KeyRecord> unit(char16_t u) { return {{0, u, kDown}, {0, u, kUp}}; }
std::vector<KeyRecord> shift_enter() { return {{0x10, 0, 0}, {0x0D, 0, 0}, {0x0D, 0, 2}, {0x10, 0, 2}}; }
std::vector<KeyRecord> cat(std::initializer_list<std::vector<KeyRecord>> parts) {
    std::vector<KeyRecord> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Keys reported down until the clock passes `until`.
struct HeldKeys final : platform::KeyStateReader {
    std::shared_ptr<ManualClock> clock;
    MonoTime until{};
    bool is_key_down(std::uint32_t vk) const override { return vk == 0xA2 && clock->now() < until; }
};

struct TyperRig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<HeldKeys> keys = std::make_shared<HeldKeys>();
    std::shared_ptr<platform::sim::SimTyping> sim = std::make_shared<platform::sim::SimTyping>();
    std::shared_ptr<KeyboardTyper> typer = std::make_shared<KeyboardTyper>(sim, keys);
    std::vector<std::string> log;
    DeliveryTiming timing{clock, [this](std::chrono::milliseconds ms) { clock->advance(ms); }};

    TyperRig() {
        keys->clock = clock;
        sim->set_foreground(7);
    }
    std::optional<std::string> deliver(std::string text, std::int64_t target = 7) {
        return deliver_dictation({std::move(text), typer, target}, [this](std::string_view l) { log.emplace_back(l); },
                                 timing);
    }
};

}  // namespace

TEST(KeyboardTyper, BuildsRecordsForLineBreaksSurrogatesAndControlCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<KeyRecord> records;
    };
    const Case cases[] = {
        {"line feed", "a\nb", cat({unit(u'a'), shift_enter(), unit(u'b')})},
        {"CRLF is one break", "a\r\nb", cat({unit(u'a'), shift_enter(), unit(u'b')})},
        {"surrogate pair", "\xF0\x9F\x98\x80", cat({unit(0xD83D), unit(0xDE00)})},
        {"controls dropped, tab kept", std::string("\x01\t\x1f\x7f\xc2\x85x", 7), cat({unit(u'\t'), unit(u'x')})},
        {"non-ASCII BMP", "ü世", cat({unit(0xFC), unit(0x4E16)})},
        {"empty", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(key_records_for_text(c.text), c.records) << c.name;
}

TEST(KeyboardTyper, SendsAtMostTwoHundredRecordsPerCall) {
    for (const auto& [chars, calls] :
         std::vector<std::pair<std::size_t, std::vector<std::size_t>>>{{100, {200}}, {101, {200, 2}}, {0, {}}}) {
        TyperRig rig;
        EXPECT_EQ(rig.deliver(std::string(chars, 'k')), std::nullopt) << chars;
        EXPECT_EQ(rig.sim->calls(), calls) << chars;
        EXPECT_EQ(rig.sim->windows()[7].text, std::string(chars, 'k'));
    }
}

TEST(KeyboardTyper, TypesUnicodeIntoTheTargetWindow) {
    TyperRig rig;
    EXPECT_EQ(rig.deliver("Grüße, 世界 😀\r\nnext"), std::nullopt);
    EXPECT_EQ(rig.sim->windows()[7].text, "Grüße, 世界 😀\nnext");
    EXPECT_EQ(rig.log, (std::vector<std::string>{"deliver: foreground=7 target=7", "deliver: typing result ok=true"}));
}

TEST(KeyboardTyper, WaitsUpToTwoSecondsForModifiersToBeReleased) {
    {
        TyperRig rig;
        rig.keys->until = std::chrono::milliseconds(1900);
        EXPECT_EQ(rig.deliver("late"), std::nullopt);
        EXPECT_EQ(rig.sim->windows()[7].text, "late");
        EXPECT_GE(rig.clock->now(), std::chrono::milliseconds(1900));
    }
    {
        TyperRig rig;
        rig.keys->until = std::chrono::hours(1);
        EXPECT_EQ(rig.deliver("never"), kModifiersHeldText);
        EXPECT_EQ(rig.sim->windows()[7].text, "");
        EXPECT_EQ(rig.log, std::vector<std::string>{"deliver: modifier keys still held"});
        EXPECT_LE(rig.clock->now(), std::chrono::milliseconds(2040));
    }
}

TEST(KeyboardTyper, RefusesAnotherWindowAndReportsABlockedOne) {
    TyperRig rig;
    rig.sim->set_foreground(8);
    EXPECT_EQ(rig.deliver("elsewhere", 7), kWindowSwitchedText);
    EXPECT_EQ(rig.log, std::vector<std::string>{"deliver: foreground=8 target=7"});
    EXPECT_EQ(rig.sim->windows()[7].text + rig.sim->windows()[8].text, "");

    rig.log.clear();
    rig.sim->set_blocked(8, true);
    EXPECT_EQ(rig.deliver("elevated", 8), kTypingBlockedText);
    EXPECT_EQ(rig.log, (std::vector<std::string>{"deliver: foreground=8 target=8", "deliver: typing result ok=false"}));
}
