// The shortcuts through the desktop's GlobalShortcuts portal, mocked with python3-dbusmock on a
// private session bus: Activated and Deactivated of a shortcut drive the watchers as a hold of its
// keys does, and the shortcuts are bound once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include "input/hook_shortcuts.h"
#include "platform/linux/portal_shortcuts.h"
#include "platform/sim/sim_keyboard.h"
#include "support/private_system_bus.h"
#include "voice/dictation_shortcut.h"
#include "voice/push_to_talk.h"
#include "voice_rig.h"

using namespace brimvale;
using namespace brimvale::voice;
using namespace std::chrono_literals;
using voice::test::FakeDictation;
using voice::test::VoiceRig;

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// The private bus as this process's session bus, with the portal mock on it.
class PortalBus {
public:
    PortalBus() {
        if (const char* was = std::getenv("DBUS_SESSION_BUS_ADDRESS")) m_previous = was;
        if (!bus.ok()) return;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        m_ok = bus.start_template(DESKTOP_PORTAL_MOCK, kPortal);
    }
    ~PortalBus() {
        if (m_previous)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", m_previous->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    bool ok() const { return m_ok; }

    std::vector<std::string> calls_of(const std::string& method) {
        std::vector<std::string> out;
        for (const auto& call : bus.calls(kPortal, kPath))
            if (call.method == method) out.push_back(call.args);
        return out;
    }
    // The session the source bound its shortcuts in.
    std::optional<std::string> session() {
        static const std::regex path("/org/freedesktop/portal/desktop/session/[A-Za-z0-9_/]+");
        for (int i = 0; i < 500; ++i) {
            const auto calls = calls_of("BindShortcuts");
            std::smatch match;
            if (!calls.empty() && std::regex_search(calls.back(), match, path)) return match.str();
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    void emit(const std::string& signal, const std::string& session, const std::string& id) {
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&args, "v", g_variant_new_object_path(session.c_str()));
        g_variant_builder_add(&args, "v", g_variant_new_string(id.c_str()));
        g_variant_builder_add(&args, "v", g_variant_new_uint64(0));
        g_variant_builder_add(&args, "v", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
        auto sent = bus.call(kPortal, kPath, "org.freedesktop.DBus.Mock", "EmitSignal",
                             g_variant_new("(sssav)", platform::kGlobalShortcutsInterface, signal.c_str(), "osta{sv}", &args));
        ASSERT_TRUE(sent) << sent.error().message;
    }

    brimvale::testing::PrivateSystemBus bus;

private:
    bool m_ok = false;
    std::optional<std::string> m_previous;
};

struct Watch {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    bool advance_until(const std::function<bool()>& done, int steps = 400) {
        for (int i = 0; i < steps; ++i) {
            if (done()) return true;
            clock->advance(25ms);
            std::this_thread::sleep_for(5ms);
        }
        return done();
    }
};

input::KeyboardHookEnv hook_env(std::shared_ptr<platform::KeyboardHookSystem> hook) {
    return {std::move(hook), std::make_shared<input::DroppedKeyEventCount>(), std::make_shared<SystemMonotonicClock>(), {}};
}

// A hold of the talk key through `press` and `release`: the voice states the page was sent.
std::vector<std::string> talk_hold(std::shared_ptr<platform::KeyboardHookSystem> hook,
                                   std::shared_ptr<platform::KeyStateReader> keys, const std::function<void()>& press,
                                   const std::function<void()>& release) {
    VoiceRig rig;
    Watch w;
    auto worker = spawn_voice_input({hook_env(std::move(hook)), std::move(keys), w.clock}, rig.recorder,
                                    VoiceInputSettings{300, 60'000, 0xA3});
    EXPECT_TRUE(worker);
    if (!worker) return {};
    auto listening = [&] { return rig.events->current_voice_state() == VoiceState::listening(); };
    std::this_thread::sleep_for(50ms);  // the hook is in place
    press();
    EXPECT_TRUE(w.advance_until(listening));
    release();
    EXPECT_TRUE(w.advance_until([&] { return !listening() && rig.events->last_clip_summary(); }));
    worker.reset();
    auto clip = rig.events->last_clip_summary();
    EXPECT_TRUE(clip && clip->outcome == ClipOutcome::recorded);
    return rig.page->named("voice-state");
}

}  // namespace

TEST(PortalShortcuts, TheTalkShortcutHoldsAsTheTalkKeyDoes) {
    PortalBus portal;
    ASSERT_TRUE(portal.ok());
    auto keys = platform::make_portal_shortcut_keys();
    EXPECT_EQ(keys.hook->key_path(), platform::KeyPath::shortcut_portal);
    keys.hook->watch_shortcuts([] { return input::shortcut_keys_of({}); });
    const auto session = portal.session();
    ASSERT_TRUE(session);

    const auto by_portal = talk_hold(
        keys.hook, keys.state, [&] { portal.emit("Activated", *session, "talk"); },
        [&] { portal.emit("Deactivated", *session, "talk"); });
    auto keyboard = platform::sim::SimKeyboard::create();
    const auto by_key = talk_hold(keyboard, keyboard, [&] { keyboard->press(0xA3); }, [&] { keyboard->release(0xA3); });
    EXPECT_FALSE(by_portal.empty());
    EXPECT_EQ(by_portal, by_key);
}

TEST(PortalShortcuts, TheDictationShortcutStartsAfterTheChordHoldAndStopsAtItsRelease) {
    PortalBus portal;
    ASSERT_TRUE(portal.ok());
    auto keys = platform::make_portal_shortcut_keys();
    keys.hook->watch_shortcuts([] { return input::shortcut_keys_of({}); });
    const auto session = portal.session();
    ASSERT_TRUE(session);
    VoiceRig rig;
    rig.runtime->dictation.set(std::make_shared<FakeDictation>());
    Watch w;
    auto shortcut = spawn_dictation_shortcut({hook_env(keys.hook), keys.state, w.clock, {}}, rig.runtime);
    ASSERT_TRUE(shortcut);
    auto listening = [&] { return rig.events->current_voice_state() == VoiceState::listening(); };
    std::this_thread::sleep_for(50ms);

    // A press let go before the chord's hold time does nothing, as with the keys.
    portal.emit("Activated", *session, "dictation");
    ASSERT_TRUE(w.advance_until([&] { return keys.state->is_key_down(0xA2) && keys.state->is_key_down(0x5B); }, 50));
    portal.emit("Deactivated", *session, "dictation");
    ASSERT_TRUE(w.advance_until([&] { return !keys.state->is_key_down(0xA2); }, 50));
    EXPECT_FALSE(listening());

    portal.emit("Activated", *session, "dictation");
    ASSERT_TRUE(w.advance_until(listening));
    portal.emit("Deactivated", *session, "dictation");
    ASSERT_TRUE(w.advance_until([&] { return !listening(); }));
    shortcut.reset();
    EXPECT_NE(std::find(rig.log.begin(), rig.log.end(), "shortcut stop pending=true state=Listening"), rig.log.end());
}

TEST(PortalShortcuts, TheShortcutsAreBoundOnceWithTheChosenKeysAsTriggers) {
    PortalBus portal;
    ASSERT_TRUE(portal.ok());
    {
        auto keys = platform::make_portal_shortcut_keys();
        keys.hook->watch_shortcuts([] { return input::shortcut_keys_of({}); });
        ASSERT_TRUE(portal.session());
    }
    const auto bound = portal.calls_of("BindShortcuts");
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_NE(bound[0].find("'preferred_trigger': <'Control_R'>"), std::string::npos) << bound[0];
    EXPECT_NE(bound[0].find("'preferred_trigger': <'CTRL+Super_L'>"), std::string::npos) << bound[0];
    EXPECT_NE(bound[0].find("'preferred_trigger': <'CTRL+Shift_L'>"), std::string::npos) << bound[0];

    // The next run finds them listed and asks nothing.
    auto again = platform::make_portal_shortcut_keys();
    again.hook->watch_shortcuts([] { return input::shortcut_keys_of({}); });
    for (int i = 0; i < 500 && portal.calls_of("ListShortcuts").size() < 2; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(portal.calls_of("ListShortcuts").size(), 2u);
    EXPECT_EQ(portal.calls_of("BindShortcuts").size(), 1u);
}

// An activation of another session's shortcut, or of an id that is none of ours, presses nothing.
TEST(PortalShortcuts, ForeignActivationsAreIgnored) {
    PortalBus portal;
    ASSERT_TRUE(portal.ok());
    auto keys = platform::make_portal_shortcut_keys();
    keys.hook->watch_shortcuts([] { return input::shortcut_keys_of({}); });
    const auto session = portal.session();
    ASSERT_TRUE(session);
    portal.emit("Activated", "/org/freedesktop/portal/desktop/session/1_1/other", "talk");
    portal.emit("Activated", *session, "launch-rockets");
    portal.emit("Activated", *session, "region");  // a marker that the two before were handled
    for (int i = 0; i < 500 && !keys.state->is_key_down(0xA0); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(keys.state->is_key_down(0xA0));
    EXPECT_FALSE(keys.state->is_key_down(0xA3));
}

TEST(PortalShortcuts, TriggersAndTheKeysOfEachShortcut) {
    EXPECT_EQ(platform::shortcut_trigger_for_key(0xA5), "Alt_R");
    EXPECT_EQ(platform::shortcut_trigger_for_chord({0xA4, 0xA0}), "ALT+Shift_L");
    EXPECT_EQ(platform::shortcut_trigger_for_chord({0xA0, 0x5B}), "SHIFT+Super_L");
    EXPECT_EQ(platform::shortcut_trigger_for_key(0x41), "");

    // Left Alt talks and Ctrl + Alt dictates: the chord's Alt is the right one, never the talk key.
    input::ShortcutSelection selection;
    selection.talk = 3;
    selection.dictation = {0, 1};
    const auto keys = input::shortcut_keys_of(selection);
    EXPECT_EQ(keys.talk_vk, 0xA4u);
    EXPECT_EQ(keys.dictation_vks, (std::array<std::uint32_t, 2>{0xA2, 0xA5}));
    EXPECT_EQ(keys.region_vks, (std::array<std::uint32_t, 2>{0xA2, 0xA0}));
}
