// The shortcuts through the desktop's GlobalShortcuts portal, mocked with python3-dbusmock on a
// private session bus: Activated and Deactivated of a shortcut drive the watchers as a hold of its
// keys does, the shortcuts are bound once, and a portal that will not bind them hands the keys to
// the kernel's keyboards (pipes standing in), which count only while logind (mocked on a private
// system bus) says the user's session is active.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <semaphore>
#include <thread>

#include "input/hook_shortcuts.h"
#include "platform/linux/logind_session.h"
#include "platform/linux/portal_presence.h"
#include "platform/linux/portal_shortcuts.h"
#include "platform/linux/session_keys.h"
#include "voice/commands.h"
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
    // With `start` false the bus has no portal until `start_portal`.
    explicit PortalBus(const std::string& parameters = {}, bool start = true) {
        if (const char* was = std::getenv("DBUS_SESSION_BUS_ADDRESS")) m_previous = was;
        if (!bus.ok()) return;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        m_ok = !start || start_portal(parameters);
    }
    bool start_portal(const std::string& parameters = {}) {
        return bus.start_template(DESKTOP_PORTAL_MOCK, kPortal, parameters);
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

// One keyboard: the read end of a pipe, handed out once. Each look for new keyboards the reader
// makes is counted; the test asks for one after keys it wrote, which the reader has then read.
class PipeKeyboard final : public platform::EvdevDevices {
public:
    PipeKeyboard() : m_changes(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        int fds[2] = {-1, -1};
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        m_device = platform::UniqueFd(fds[0]);
        writer = platform::UniqueFd(fds[1]);
    }
    int changes_fd() const override { return m_changes.get(); }
    void take_changes() override {
        std::uint64_t count = 0;
        (void)::read(m_changes.get(), &count, sizeof count);
    }
    Result<std::vector<platform::EvdevDevice>, platform::EvdevOpenError> open_keyboards() override {
        std::vector<platform::EvdevDevice> out;
        if (m_device) out.push_back({std::move(m_device), "pipe", false});
        ++looked;
        return out;
    }

    void key(std::uint16_t code, int value) {
        input_event records[2] = {};
        records[0].type = EV_KEY;
        records[0].code = code;
        records[0].value = value;
        records[1].type = EV_SYN;
        records[1].code = SYN_REPORT;
        ASSERT_EQ(::write(writer.get(), records, sizeof records), static_cast<ssize_t>(sizeof records));
    }
    // Returns once the reader has read everything written before.
    void settle() {
        const int before = looked.load();
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(m_changes.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
        for (int i = 0; i < 500 && looked.load() == before; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_GT(looked.load(), before);
    }

    platform::UniqueFd writer;
    std::atomic<int> looked{0};

private:
    platform::UniqueFd m_device;
    platform::UniqueFd m_changes;
};

// The pipe keyboard as the session's only keyboard; the reader owns it, the test writes to it.
std::function<std::unique_ptr<platform::EvdevDevices>()> only_keyboard(PipeKeyboard*& out) {
    return [&out] {
        auto keyboard = std::make_unique<PipeKeyboard>();
        out = keyboard.get();
        return keyboard;
    };
}

template <class F>
bool wait_until(F done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
}

input::KeyboardHookEnv hook_env(std::shared_ptr<platform::KeyboardHookSystem> hook) {
    return {std::move(hook), std::make_shared<input::DroppedKeyEventCount>(), std::make_shared<SystemMonotonicClock>(), {}};
}

// A hold of the talk key through `press` and `release`: the voice states the page was sent.
std::vector<std::string> talk_hold(std::shared_ptr<platform::KeyboardHookSystem> hook,
                                   std::shared_ptr<platform::KeyStateReader> keys, const std::function<void()>& press,
                                   const std::function<void()>& release) {
    VoiceRig rig;
    Watch w;
    std::binary_semaphore installed(0);
    auto worker = spawn_voice_input({hook_env(std::move(hook)), std::move(keys), w.clock,
                                     [&installed](bool ok) {
                                         if (ok) installed.release();
                                     }},
                                    rig.recorder, VoiceInputSettings{300, 60'000, 0xA3});
    EXPECT_TRUE(worker);
    if (!worker) return {};
    auto listening = [&] { return rig.events->current_voice_state() == VoiceState::listening(); };
    EXPECT_TRUE(installed.try_acquire_for(10s)) << "the hook was never installed";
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
        const auto session = portal.session();
        ASSERT_TRUE(session);
        // The desktop finds the shortcuts by the session's token: one that names this process
        // would be new at every start, and the user asked again.
        const std::string token = session->substr(session->rfind('/') + 1);
        EXPECT_EQ(token.find(std::to_string(::getpid())), std::string::npos) << token;
    }
    const auto bound = portal.calls_of("BindShortcuts");
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_NE(bound[0].find("'preferred_trigger': <'Control_R'>"), std::string::npos) << bound[0];
    EXPECT_NE(bound[0].find("'preferred_trigger': <'CTRL+Super_L'>"), std::string::npos) << bound[0];
    EXPECT_NE(bound[0].find("'preferred_trigger': <'CTRL+Shift_L'>"), std::string::npos) << bound[0];

    // The next run, whose bus name is new, finds them listed under the same token and asks nothing.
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

// A bind the user cancels, the portal refuses, or that answers without the shortcuts: push-to-talk
// works through the next source, and the Voice tab's note says which keys work and why.
TEST(PortalShortcuts, ABindThatIsNotGivenHandsTheKeysToTheKernelsKeyboards) {
    const struct {
        const char* parameters;
        const char* answer;
    } cases[] = {{R"({"bind_response": 1})", "cancelled by the user"},
                 {R"({"bind_response": 2})", "refused"},
                 {R"({"bind_lists_none": true})", "its answer listed none of them"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        PortalBus portal(c.parameters);
        ASSERT_TRUE(portal.ok());
        PipeKeyboard* keyboard = nullptr;
        auto keys = platform::make_wayland_session_keys({true, only_keyboard(keyboard), {}});
        EXPECT_EQ(keys.hook->key_path(), platform::KeyPath::shortcut_portal);
        keys.hook->watch_shortcuts([] { return input::shortcut_keys_of({}); });
        ASSERT_TRUE(wait_until([&] { return keys.hook->key_path() == platform::KeyPath::kernel_keyboards; }));
        EXPECT_EQ(portal.calls_of("BindShortcuts").size(), 1u);
        EXPECT_EQ(keys.hook->portal_refusal(), c.answer);
        const std::string note = voice::keys_note_for(keys.hook->key_path(), keys.hook->portal_refusal());
        EXPECT_NE(note.find(c.answer), std::string::npos) << note;
        EXPECT_NE(note.find("read from the keyboards directly"), std::string::npos) << note;

        ASSERT_NE(keyboard, nullptr);
        const auto by_keyboard = talk_hold(
            keys.hook, keys.state, [&] { keyboard->key(KEY_RIGHTCTRL, 1); }, [&] { keyboard->key(KEY_RIGHTCTRL, 0); });
        EXPECT_FALSE(by_keyboard.empty());
    }
}

// With no keyboard to read, the portal's refusal leaves XWayland's hook, and the note says both.
TEST(PortalShortcuts, WithNoKeyboardToReadARefusalLeavesTheX11Hook) {
    PortalBus portal(R"({"bind_response": 2})");
    ASSERT_TRUE(portal.ok());
    auto keys = platform::make_wayland_session_keys({true, {}, {}});
    keys.hook->watch_shortcuts([] { return input::shortcut_keys_of({}); });
    ASSERT_TRUE(wait_until([&] { return keys.hook->key_path() == platform::KeyPath::x11_windows_only; }));
    const std::string note = voice::keys_note_for(keys.hook->key_path(), keys.hook->portal_refusal());
    EXPECT_NE(note.find("refused"), std::string::npos) << note;
    EXPECT_NE(note.find("only while an X11 app is in front"), std::string::npos) << note;
}

// A portal that goes (a crash, an upgrade) hands the keys to the kernel's keyboards, and the note
// says so; one that comes back is bound again in the same session, so the desktop asks nothing new.
TEST(PortalShortcuts, APortalThatRestartsIsFollowed) {
    PortalBus portal;
    ASSERT_TRUE(portal.ok());
    auto presence = platform::watch_portal_presence();
    ASSERT_TRUE(presence);
    ASSERT_TRUE(presence->wait_first(Deadline(5s)).global_shortcuts);
    PipeKeyboard* keyboard = nullptr;
    auto keys = platform::make_wayland_session_keys({true, only_keyboard(keyboard), {}, presence});
    std::atomic<int> told{0};
    keys.hook->on_path_changed([&] { ++told; });
    keys.hook->watch_shortcuts([] { return input::shortcut_keys_of({}); });
    const auto first = portal.session();
    ASSERT_TRUE(first);

    portal.bus.stop_template(DESKTOP_PORTAL_MOCK);
    ASSERT_TRUE(wait_until([&] { return keys.hook->key_path() == platform::KeyPath::kernel_keyboards; }));
    EXPECT_GE(told.load(), 1);
    const std::string note = voice::keys_note_for(keys.hook->key_path(), keys.hook->portal_refusal());
    EXPECT_EQ(note, "The desktop's shortcut portal stopped, so the voice shortcuts are read from the keyboards "
                    "directly and work everywhere.");
    ASSERT_NE(keyboard, nullptr);
    EXPECT_FALSE(talk_hold(
                     keys.hook, keys.state, [&] { keyboard->key(KEY_RIGHTCTRL, 1); },
                     [&] { keyboard->key(KEY_RIGHTCTRL, 0); })
                     .empty());

    ASSERT_TRUE(portal.start_portal());
    const auto back = std::chrono::steady_clock::now();
    std::optional<std::string> again;
    while (!(again = portal.session()) || keys.hook->key_path() != platform::KeyPath::shortcut_portal) {
        ASSERT_LT(std::chrono::steady_clock::now() - back, 3s) << "not bound through the new portal";
    }
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(portal.calls_of("CreateSession").size(), 1u);
    EXPECT_EQ(portal.calls_of("BindShortcuts").size(), 1u);
    EXPECT_EQ(voice::keys_note_for(keys.hook->key_path(), keys.hook->portal_refusal()), "");
    EXPECT_FALSE(talk_hold(
                     keys.hook, keys.state, [&] { portal.emit("Activated", *again, "talk"); },
                     [&] { portal.emit("Deactivated", *again, "talk"); })
                     .empty());
}

// A portal that starts after the program (a slow login) takes the keys over from the kernel's
// keyboards, and its typing is offered from then on.
TEST(PortalShortcuts, APortalThatComesLaterTakesTheKeysOver) {
    PortalBus portal({}, false);
    ASSERT_TRUE(portal.bus.ok());
    auto presence = platform::watch_portal_presence();
    ASSERT_TRUE(presence);
    EXPECT_EQ(presence->wait_first(Deadline(5s)), platform::PortalOffers{});
    PipeKeyboard* keyboard = nullptr;
    auto keys = platform::make_wayland_session_keys({false, only_keyboard(keyboard), {}, presence});
    keys.hook->watch_shortcuts([] { return input::shortcut_keys_of({}); });
    ASSERT_EQ(keys.hook->key_path(), platform::KeyPath::kernel_keyboards);

    ASSERT_TRUE(portal.start_portal());
    ASSERT_TRUE(wait_until([&] { return !portal.calls_of("BindShortcuts").empty(); }));
    EXPECT_EQ(keys.hook->key_path(), platform::KeyPath::shortcut_portal);
    EXPECT_EQ(presence->offers(), (platform::PortalOffers{true, true}));
    const auto session = portal.session();
    ASSERT_TRUE(session);
    const auto by_portal = talk_hold(
        keys.hook, keys.state, [&] { portal.emit("Activated", *session, "talk"); },
        [&] { portal.emit("Deactivated", *session, "talk"); });
    EXPECT_FALSE(by_portal.empty());
    EXPECT_EQ(portal.calls_of("BindShortcuts").size(), 1u);
}

namespace {

// The private system bus with logind's mock, one session of ours in it, named in XDG_SESSION_ID.
class LogindBus {
public:
    LogindBus() {
        if (const char* was = std::getenv("XDG_SESSION_ID")) m_previous = was;
        ::setenv("XDG_SESSION_ID", "c7", 1);
        if (!bus.start_template("logind", "org.freedesktop.login1")) return;
        auto added = bus.call("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                              "AddSession", g_variant_new("(ssusb)", "c7", "seat0", 1000u, "someone", TRUE));
        m_ok = added.has_value();
    }
    ~LogindBus() {
        if (m_previous)
            ::setenv("XDG_SESSION_ID", m_previous->c_str(), 1);
        else
            ::unsetenv("XDG_SESSION_ID");
    }
    bool ok() const { return m_ok; }
    void set_active(bool active) {
        auto set = bus.call("org.freedesktop.login1", "/org/freedesktop/login1/session/c7",
                            "org.freedesktop.DBus.Properties", "Set",
                            g_variant_new("(ssv)", "org.freedesktop.login1.Session", "Active", g_variant_new_boolean(active)));
        ASSERT_TRUE(set) << set.error().message;
    }

    brimvale::testing::PrivateSystemBus bus;

private:
    bool m_ok = false;
    std::optional<std::string> m_previous;
};

// The turns the session watch reported, for the test to wait on.
struct Turns {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> seen;
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return seen.size() >= count; });
    }
};

struct RecordedKeys {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;  // message, vk
    static void proc(void* self, int code, std::uint32_t message, const platform::KeyHookRecord* record) noexcept {
        if (code < 0 || !record) return;
        static_cast<RecordedKeys*>(self)->seen.emplace_back(message, record->vk);
    }
};

}  // namespace

// Keys on the lock screen, or while another user's session has the seat, start nothing: the
// kernel's keyboards count only while logind says the session is active.
TEST(SessionKeys, KernelKeyboardsCountOnlyWhileTheSessionIsActive) {
    LogindBus logind;
    ASSERT_TRUE(logind.ok());
    Turns turns;
    PipeKeyboard* keyboard = nullptr;
    auto keys = platform::make_wayland_session_keys(
        {false, only_keyboard(keyboard), [&](platform::SessionActivityChanged changed) {
             return platform::watch_logind_session([&turns, changed](bool active) {
                 changed(active);
                 std::lock_guard lock(turns.mutex);
                 turns.seen.push_back(active);
                 turns.changed.notify_all();
             });
         }});
    ASSERT_EQ(keys.hook->key_path(), platform::KeyPath::kernel_keyboards);
    ASSERT_NE(keyboard, nullptr);
    auto queue = keys.hook->open_queue();
    RecordedKeys recorded;
    ASSERT_TRUE(queue->install_hook(&RecordedKeys::proc, &recorded));
    const std::pair<std::uint32_t, std::uint32_t> down{platform::key_message_down, 0xA3};
    const std::pair<std::uint32_t, std::uint32_t> up{platform::key_message_up, 0xA3};

    keyboard->key(KEY_RIGHTCTRL, 1);
    keyboard->settle();
    (void)queue->pump();
    EXPECT_EQ(recorded.seen, (std::vector{down}));

    // The session goes to the background with the key held: it goes up, and keys count no more.
    logind.set_active(false);
    ASSERT_TRUE(turns.wait_for(1));
    keyboard->key(KEY_RIGHTCTRL, 0);
    keyboard->key(KEY_RIGHTCTRL, 1);
    keyboard->settle();
    (void)queue->pump();
    EXPECT_EQ(recorded.seen, (std::vector{down, up}));
    EXPECT_FALSE(keys.state->is_key_down(0xA3));

    // Active again: the next press counts.
    logind.set_active(true);
    ASSERT_TRUE(turns.wait_for(2));
    keyboard->key(KEY_RIGHTCTRL, 0);
    keyboard->key(KEY_RIGHTCTRL, 1);
    keyboard->settle();
    (void)queue->pump();
    EXPECT_EQ(recorded.seen, (std::vector{down, up, up, down}));
    EXPECT_TRUE(keys.state->is_key_down(0xA3));
    EXPECT_EQ(turns.seen, (std::vector{false, true}));
}
