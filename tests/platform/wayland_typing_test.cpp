// Typing dictated text in a Wayland session: through sway's virtual keyboard into a native GTK
// entry (under two session layouts, which the keyboard's own keymap makes irrelevant), and the
// choice of way when the session offers less.
#include <gtest/gtest.h>

#include <thread>

#include "platform/linux/session_choice.h"
#include "platform/linux/session_typing.h"
#include "platform/linux/typing_steps.h"
#include "platform/linux/virtual_keyboard_typing.h"
#include "platform/sim/sim_display.h"
#include "platform/sim/sim_windows.h"
#include "support/wayland_session.h"
#include "voice/keyboard_typer.h"

using namespace brimvale;
using namespace std::chrono_literals;

namespace {

struct NoKeysDown final : platform::KeyStateReader {
    bool is_key_down(std::uint32_t) const override { return false; }
};

// XWayland's typer, as far as the choice of way goes: which window is in front, what it was sent.
struct FakeX11 final : platform::SyntheticInput {
    std::int64_t front = 0;
    std::size_t sent = 0;
    std::int64_t foreground_window() override { return front; }
    std::size_t send_input(std::span<const platform::KeyRecord> records) override {
        sent += records.size();
        return records.size();
    }
};

struct RecordingTyper final : platform::StepTyper {
    std::vector<platform::TypingStep>* steps;
    explicit RecordingTyper(std::vector<platform::TypingStep>* out) : steps(out) {}
    bool type(std::span<const platform::TypingStep> s) override {
        steps->insert(steps->end(), s.begin(), s.end());
        return true;
    }
};

const std::vector<std::string> kTexts = {
    "Grüße aus Köln",
    " naïve café, déjà vu — ½ € ",
    "zY@#[]{}|\\~`^<>ß ",
    "emoji 😀🎉 ok",
};

}  // namespace

class WaylandTypingLayouts : public ::testing::TestWithParam<const char*> {};

TEST_P(WaylandTypingLayouts, TheVirtualKeyboardTypesEveryCharacterIntoAGtkEntry) {
    brimvale::testing::SwaySession sway({.xwayland = false});
    if (!sway.ok()) GTEST_SKIP() << sway.why();
    ASSERT_TRUE(sway.swaymsg({"input", "type:keyboard", "xkb_layout", GetParam()}));
    auto window = sway.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--title", "Entry"},
                             {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(window);
    ASSERT_TRUE(brimvale::testing::wait_for_line(*window, "ready", 20s));

    auto scope = sway.enter();
    const auto session = platform::wayland::probe_session();
    ASSERT_TRUE(session.wayland);
    ASSERT_TRUE(session.offers("zwp_virtual_keyboard_manager_v1"));
    auto typer = std::make_shared<voice::KeyboardTyper>(platform::make_session_synthetic_input(session, platform::fixed_portal_presence({})),
                                                        std::make_shared<NoKeysDown>());
    // Headless sway has no keyboard of its own: the seat gains one with the virtual keyboard, made by
    // the neutral key a dictation sends first, and only then does the entry get the focus.
    typer->neutral_key();
    ASSERT_TRUE(brimvale::testing::wait_for_line(*window, "focus in", 20s)) << "the entry never had the focus";
    // The window in front is the toplevel list's active one, as the dictation recorded it.
    const std::int64_t target = typer->foreground_window();
    ASSERT_NE(target, 0);
    std::string expected;
    for (const auto& text : kTexts) {
        EXPECT_EQ(voice::deliver_dictation({text, typer, target}, {}), std::nullopt) << "refused: " << text;
        expected += text;
        EXPECT_EQ(brimvale::testing::wait_for_line(*window, "text " + expected, 20s), "text " + expected)
            << "under " << GetParam();
    }
}

INSTANTIATE_TEST_SUITE_P(SessionLayouts, WaylandTypingLayouts, ::testing::Values("us", "de"));

TEST(WaylandTyping, AKeymapHoldsOneKeyPerCharacter) {
    const std::string keymap = platform::keymap_for_characters(U"a😀é");
    EXPECT_NE(keymap.find("<C11> = 11;"), std::string::npos);
    EXPECT_NE(keymap.find("key <C11> { [ a ] };"), std::string::npos);
    EXPECT_NE(keymap.find("key <C12> { [ U0001F600 ] };"), std::string::npos);
    EXPECT_NE(keymap.find("key <C13> { [ eacute ] };"), std::string::npos);
    EXPECT_NE(keymap.find("modifier_map Shift { <LFSH> };"), std::string::npos);
    // More characters than key codes: the keymap stops at the last code.
    std::u32string many;
    for (char32_t c = 0x4E00; c < 0x4E00 + 300; ++c) many.push_back(c);
    const std::string full = platform::keymap_for_characters(many);
    EXPECT_NE(full.find("<C255> = 255;"), std::string::npos);
    EXPECT_EQ(full.find("<C256>"), std::string::npos);
}

TEST(WaylandTyping, RecordsReadBackAsCharactersAcrossBatches) {
    const auto records = voice::key_records_for_text("a😀\nb");
    platform::TypingSteps steps;
    // Split inside the emoji's surrogate pair, as a batch boundary may.
    const std::span<const platform::KeyRecord> all(records);
    auto first = steps.read(all.first(4));
    auto rest = steps.read(all.subspan(4));
    first.insert(first.end(), rest.begin(), rest.end());
    using K = platform::TypingStep::Kind;
    const std::vector<platform::TypingStep> want{{K::character, U'a', 0, false}, {K::character, U'😀', 0, false},
                                                 {K::key, 0, 0x10, false},      {K::key, 0, 0x0D, false},
                                                 {K::key, 0, 0x0D, true},       {K::key, 0, 0x10, true},
                                                 {K::character, U'b', 0, false}};
    EXPECT_EQ(first, want);
    // A lone surrogate types nothing; the neutral key neither.
    const std::vector<platform::KeyRecord> odd{{0, 0xD83D, platform::kKeyRecordUnicode},
                                               {0, u'x', platform::kKeyRecordUnicode},
                                               {0xE8, 0, 0}};
    platform::TypingSteps fresh;
    EXPECT_EQ(fresh.read(odd), (std::vector<platform::TypingStep>{{K::character, U'x', 0, false}}));
}

// No virtual keyboard, no portal and a Wayland window in front (XWayland sees none of its own, and
// every Wayland window reads as 0): which window it is cannot be known, so nothing is typed and the
// dictation says the window changed instead of losing the text.
TEST(WaylandTyping, WithNoWayToTheWindowInFrontTypingIsRefused) {
    auto x11 = std::make_shared<FakeX11>();
    auto input = platform::make_wayland_synthetic_input(nullptr, {}, x11, nullptr);
    auto typer = std::make_shared<voice::KeyboardTyper>(input, std::make_shared<NoKeysDown>());
    std::vector<std::string> log;
    auto refused = voice::deliver_dictation({"hello", typer, 0}, [&](std::string_view l) { log.emplace_back(l); });
    EXPECT_EQ(refused, std::string(voice::kWindowSwitchedText));
    EXPECT_EQ(x11->sent, 0u);
    // Such a session says so on the Voice tab.
    EXPECT_EQ(input->windows_note(), platform::kUntoldWindowsNote);

    // An X11 window in front: XTest through XWayland reaches it.
    x11->front = 42;
    EXPECT_EQ(voice::deliver_dictation({"hello", typer, 42}, {}), std::nullopt);
    EXPECT_EQ(x11->sent, 10u);
}

// The window check reads the session's toplevel list: the one in front when the dictation began
// must still be in front.
TEST(WaylandTyping, TheWindowCheckUsesTheSessionsWindowInFront) {
    auto windows = std::make_shared<platform::sim::SimWindows>(std::make_shared<platform::sim::SimDisplay>());
    windows->set_windows({});
    const auto editor = windows->add_window({.id = 7, .title = "Editor"});
    std::vector<platform::TypingStep> typed;
    auto input = platform::make_wayland_synthetic_input(std::make_unique<RecordingTyper>(&typed), {},
                                                        std::make_shared<FakeX11>(), windows);
    auto typer = std::make_shared<voice::KeyboardTyper>(input, std::make_shared<NoKeysDown>());
    EXPECT_EQ(typer->foreground_window(), editor);
    EXPECT_EQ(voice::deliver_dictation({"hi", typer, editor}, {}), std::nullopt);
    EXPECT_EQ(typed.size(), 2u);

    windows->add_window({.id = 8, .title = "Chat"});
    EXPECT_EQ(voice::deliver_dictation({"hi", typer, editor}, {}), std::string(voice::kWindowSwitchedText));
    EXPECT_EQ(typed.size(), 2u);
    // A session whose toplevel list tells windows apart has nothing to say of it.
    EXPECT_EQ(input->windows_note(), "");
}

// With no active toplevel (an empty workspace, a launcher or the lock screen in front) the window
// reads as 0: at the start, at the delivery or both, the text goes nowhere and is not called typed.
TEST(WaylandTyping, WithNoActiveToplevelNothingIsTyped) {
    const struct {
        const char* name;
        bool active_at_start;
        bool active_at_delivery;
    } cases[] = {{"none at delivery", true, false}, {"none at the start", false, true}, {"none at either", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto windows = std::make_shared<platform::sim::SimWindows>(std::make_shared<platform::sim::SimDisplay>());
        std::vector<platform::TypingStep> typed;
        auto input = platform::make_wayland_synthetic_input(std::make_unique<RecordingTyper>(&typed), {},
                                                            std::make_shared<FakeX11>(), windows);
        auto typer = std::make_shared<voice::KeyboardTyper>(input, std::make_shared<NoKeysDown>());
        auto set_active = [&](bool active) {
            windows->set_windows({});
            if (active) windows->add_window({.id = 7, .title = "Editor"});
        };
        set_active(c.active_at_start);
        const std::int64_t target = typer->foreground_window();
        set_active(c.active_at_delivery);
        EXPECT_EQ(voice::deliver_dictation({"hi", typer, target}, {}), std::string(voice::kWindowSwitchedText));
        EXPECT_TRUE(typed.empty());
    }
}
