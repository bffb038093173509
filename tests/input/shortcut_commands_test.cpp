#include "input/shortcut_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brimvale::input {
namespace {

using namespace std::chrono_literals;
using Write = std::pair<std::string, std::string>;

// The settings table as far as shortcuts go; can refuse, or hold the first write until released.
class FakeSettings final : public ShortcutSettingsWriter {
public:
    Result<void, std::string> set_value(std::string_view key, std::string_view value) override {
        std::unique_lock lock(m_mutex);
        if (m_hold_first && !m_first_taken) {
            m_first_taken = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return !m_hold_first; });
        }
        if (fail_writes) return fail(std::string("disk I/O error"));
        writes.emplace_back(key, value);
        return {};
    }

    void hold_first_write() { m_hold_first = true; }
    void wait_first_write_started() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_first_taken; });
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_hold_first = false;
        m_changed.notify_all();
    }

    bool fail_writes = false;
    std::vector<Write> writes;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold_first = false;
    bool m_first_taken = false;
};

class ShortcutsTest : public ::testing::Test {
protected:
    ShortcutsTest() {
        sinks.set_talk_key = [this](std::uint8_t key) { talk_keys_set.push_back(key); };
        sinks.emit = [this](std::string_view name, const nlohmann::ordered_json& payload) {
            std::lock_guard lock(events_mutex);
            events.emplace_back(std::string(name), payload);
        };
    }

    Result<ShortcutConfig, std::string> set(std::string_view action, std::string_view choice) {
        return shortcuts_set(live, settings, sinks, action, choice);
    }

    HookShortcuts live;
    FakeSettings settings;
    ShortcutChangeSinks sinks;
    std::vector<std::uint8_t> talk_keys_set;
    std::mutex events_mutex;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
};

TEST_F(ShortcutsTest, GetWithNothingStoredGivesTheDefaultsAndEveryOptionInOrder) {
    auto config = shortcuts_get(live);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(nlohmann::ordered_json(*config).dump(),
              R"({"talk":{"id":"right_ctrl","label":"Right Ctrl"},)"
              R"("dictation":{"id":"ctrl+win","label":"Ctrl + Win"},)"
              R"("region":{"id":"ctrl+shift","label":"Ctrl + Shift"},)"
              R"("talk_options":[{"id":"right_ctrl","label":"Right Ctrl"},{"id":"right_alt","label":"Right Alt"},)"
              R"({"id":"right_shift","label":"Right Shift"},{"id":"left_alt","label":"Left Alt"}],)"
              R"("chord_options":[{"id":"ctrl+win","label":"Ctrl + Win"},{"id":"ctrl+shift","label":"Ctrl + Shift"},)"
              R"({"id":"ctrl+alt","label":"Ctrl + Alt"},{"id":"alt+shift","label":"Alt + Shift"},)"
              R"({"id":"alt+win","label":"Alt + Win"},{"id":"shift+win","label":"Shift + Win"}]})");
}

TEST_F(ShortcutsTest, RefusedChangesLeaveEverythingAsItWas) {
    struct Case {
        std::string_view action;
        std::string_view choice;
        std::string_view message;
    };
    const Case cases[] = {
        {"region", "win+ctrl", shortcut_not_a_choice_text},  // the other order
        {"region", "Ctrl+Win", shortcut_not_a_choice_text},
        {"region", "ctrl + win", shortcut_not_a_choice_text},
        {"region", "", shortcut_not_a_choice_text},
        {"Talk", "right_alt", shortcut_not_a_choice_text},
        {"talk", "Right_Ctrl", shortcut_not_a_choice_text},
        {"talk", "ctrl+alt", shortcut_not_a_choice_text},
        {"dictation", "left_alt", shortcut_not_a_choice_text},
        {"volume", "ctrl+alt", shortcut_not_a_choice_text},
        {"dictation", "ctrl+shift", shortcut_same_keys_text},  // region's chord
        {"region", "ctrl+win", shortcut_same_keys_text},       // dictation's chord
    };
    for (const auto& c : cases) {
        auto result = set(c.action, c.choice);
        ASSERT_FALSE(result.has_value()) << c.action << " " << c.choice;
        EXPECT_EQ(result.error(), c.message) << c.action << " " << c.choice;
    }
    EXPECT_EQ(live.read(), ShortcutSelection{});
    EXPECT_TRUE(settings.writes.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(talk_keys_set.empty());
}

TEST_F(ShortcutsTest, AWriteThatFailsChangesNothing) {
    settings.fail_writes = true;
    auto result = set("talk", "right_alt");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), shortcut_not_saved_text);
    EXPECT_EQ(live.read(), ShortcutSelection{});
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(talk_keys_set.empty());
}

TEST_F(ShortcutsTest, AChordChangeIsStoredAppliedAndAnnounced) {
    auto result = set("region", "alt+shift");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->region, (ShortcutChoice{"alt+shift", "Alt + Shift"}));
    EXPECT_EQ(settings.writes, (std::vector<Write>{{"shortcut_region", "alt+shift"}}));
    EXPECT_EQ(live.read().region, (ShortcutChord{1, 2}));
    EXPECT_EQ(shortcuts_get(live), result);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "shortcuts-changed");
    EXPECT_EQ(events[0].second, nlohmann::ordered_json(*result));
    EXPECT_TRUE(talk_keys_set.empty());
}

TEST_F(ShortcutsTest, TheTalkKeyGoesToTheVoiceRuntimeOnlyWhenItChanges) {
    // Left Alt may sit beside a chord that uses Alt.
    ASSERT_TRUE(set("dictation", "alt+win").has_value());
    auto changed = set("talk", "left_alt");
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->talk, (ShortcutChoice{"left_alt", "Left Alt"}));
    EXPECT_EQ(talk_keys_set, (std::vector<std::uint8_t>{3}));

    // The same key again is written and announced again, but the watcher is left alone.
    ASSERT_TRUE(set("talk", "left_alt").has_value());
    EXPECT_EQ(talk_keys_set, (std::vector<std::uint8_t>{3}));
    EXPECT_EQ(events.size(), 3u);
    EXPECT_EQ(settings.writes, (std::vector<Write>{{"shortcut_dictation", "alt+win"},
                                                   {"shortcut_talk", "left_alt"},
                                                   {"shortcut_talk", "left_alt"}}));
}

TEST_F(ShortcutsTest, OverlappingChangesCannotGiveBothChordsTheSameKeys) {
    // The first change is held inside its database write while the second one starts.
    settings.hold_first_write();
    auto first = std::async(std::launch::async, [&] { return set("dictation", "alt+shift"); });
    settings.wait_first_write_started();
    auto second = std::async(std::launch::async, [&] { return set("region", "alt+shift"); });
    // Room for the second to overtake if it could; it must wait for the first instead.
    second.wait_for(50ms);
    settings.release();

    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a.has_value());
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error(), shortcut_same_keys_text);
    auto now = live.read();
    EXPECT_EQ(now.dictation, (ShortcutChord{1, 2}));
    EXPECT_EQ(now.region, (ShortcutChord{0, 2}));
    EXPECT_EQ(settings.writes, (std::vector<Write>{{"shortcut_dictation", "alt+shift"}}));
}

TEST(ShortcutSelectionTest, StoredTextsFallBackToTheirDefaults) {
    using Texts = std::optional<std::string_view>;
    struct Case {
        Texts talk, dictation, region;
        ShortcutSelection expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, {0, {0, 3}, {0, 2}}},
        {"left_alt", "alt+win", "shift+win", {3, {1, 3}, {2, 3}}},
        {"LEFT_ALT", "win+ctrl", "alt+shift", {0, {0, 3}, {1, 2}}},
        {"right_shift", "ctrl+alt", "ctrl+alt", {2, {0, 3}, {0, 2}}},  // equal chords: both defaults
        {"right_alt", "ctrl+shift", std::nullopt, {1, {0, 3}, {0, 2}}},  // equal to the default region
    };
    for (const auto& c : cases)
        EXPECT_EQ(shortcut_selection_from_settings(c.talk, c.dictation, c.region), c.expected)
            << c.talk.value_or("-") << " " << c.dictation.value_or("-") << " " << c.region.value_or("-");
}

}  // namespace
}  // namespace brimvale::input
