// The shortcut watchers fed by the kernel's keyboards: key records written into a pipe, which the
// evdev reader takes as a keyboard device, reach the dictation chord and push-to-talk watchers
// through the one fan-out of that reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/key_fan_out.h"
#include "platform/linux/evdev_keys.h"
#include "support/read_counting_clock.h"
#include "voice/dictation_shortcut.h"
#include "voice/push_to_talk.h"
#include "voice_rig.h"

using namespace brimvale;
using namespace brimvale::voice;
using namespace std::chrono_literals;
using voice::test::FakeDictation;
using voice::test::VoiceRig;

namespace {

// Hands out the read ends of pipes as keyboards, once each. With `tell_changes`, a keyboard added
// is announced on a descriptor, as the device folder's watch announces one.
class PipeKeyboards final : public platform::EvdevDevices {
public:
    explicit PipeKeyboards(bool tell_changes = false) {
        if (tell_changes) m_changes.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    }
    int changes_fd() const override { return m_changes.get(); }
    void take_changes() override {
        std::uint64_t count = 0;
        (void)::read(m_changes.get(), &count, sizeof count);
        ++taken;
    }
    void announce() {
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(m_changes.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
    std::atomic<int> taken{0};

    int add() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        std::lock_guard lock(m_mutex);
        m_waiting.push_back({platform::UniqueFd(fds[0]), "pipe" + std::to_string(m_next++), false});
        return fds[1];
    }
    Result<std::vector<platform::EvdevDevice>, platform::EvdevOpenError> open_keyboards() override {
        std::lock_guard lock(m_mutex);
        if (m_waiting.empty() && m_next == 0) return fail(platform::EvdevOpenError::not_permitted);
        return std::move(m_waiting);
    }

private:
    std::mutex m_mutex;
    std::vector<platform::EvdevDevice> m_waiting;
    int m_next = 0;
    platform::UniqueFd m_changes;
};

void write_key(int fd, std::uint16_t code, int value) {
    input_event records[2] = {};
    records[0].type = EV_KEY;
    records[0].code = code;
    records[0].value = value;
    records[1].type = EV_SYN;
    records[1].code = SYN_REPORT;
    ASSERT_EQ(::write(fd, records, sizeof records), static_cast<ssize_t>(sizeof records));
}

// The hooks of a hook system, counting the key records they have handed on: once a record is
// counted it waits in its watcher's channel.
class CountingHooks final : public platform::KeyboardHookSystem {
public:
    explicit CountingHooks(std::shared_ptr<platform::KeyboardHookSystem> inner) : m_inner(std::move(inner)) {}
    platform::KeyPath key_path() const override { return m_inner->key_path(); }
    std::unique_ptr<platform::KeyHookQueue> open_queue() override {
        return std::make_unique<Queue>(m_inner->open_queue(), *this);
    }
    bool post(std::uint32_t thread_id, platform::ThreadMessage message) override {
        return m_inner->post(thread_id, message);
    }
    // False when fewer than `n` records were handed on within 10 s.
    bool wait_handed_on(std::uint64_t n) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_handed_on >= n; });
    }

private:
    class Queue final : public platform::KeyHookQueue {
    public:
        Queue(std::unique_ptr<platform::KeyHookQueue> inner, CountingHooks& owner)
            : m_inner(std::move(inner)), m_owner(owner) {}
        std::uint32_t thread_id() const override { return m_inner->thread_id(); }
        Result<platform::KeyHookId, std::string> install_hook(platform::KeyHookProc proc, void* context) override {
            m_proc = proc;
            m_context = context;
            return m_inner->install_hook(&Queue::forward, this);
        }
        bool remove_hook(platform::KeyHookId id) override { return m_inner->remove_hook(id); }
        void wait(std::chrono::milliseconds timeout) override { m_inner->wait(timeout); }
        platform::PumpResult pump() override { return m_inner->pump(); }

    private:
        static void forward(void* context, int code, std::uint32_t message,
                            const platform::KeyHookRecord* record) noexcept {
            auto* self = static_cast<Queue*>(context);
            self->m_proc(self->m_context, code, message, record);
            if (!record) return;
            {
                std::lock_guard lock(self->m_owner.m_mutex);
                ++self->m_owner.m_handed_on;
            }
            self->m_owner.m_changed.notify_all();
        }
        std::unique_ptr<platform::KeyHookQueue> m_inner;
        CountingHooks& m_owner;
        platform::KeyHookProc m_proc = nullptr;
        void* m_context = nullptr;
    };

    std::shared_ptr<platform::KeyboardHookSystem> m_inner;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_handed_on = 0;
};

// Key records in one write, which the reader takes in one read.
void write_keys(int fd, const std::vector<std::pair<std::uint16_t, int>>& keys) {
    std::vector<input_event> records;
    for (auto [code, value] : keys) {
        input_event key{};
        key.type = EV_KEY;
        key.code = code;
        key.value = value;
        input_event report{};
        report.type = EV_SYN;
        report.code = SYN_REPORT;
        records.push_back(key);
        records.push_back(report);
    }
    const auto bytes = static_cast<ssize_t>(records.size() * sizeof(input_event));
    ASSERT_EQ(::write(fd, records.data(), static_cast<std::size_t>(bytes)), bytes);
}

struct EvdevRig {
    std::unique_ptr<PipeKeyboards> owned = std::make_unique<PipeKeyboards>();
    PipeKeyboards* keyboards = owned.get();
    platform::UniqueFd writer{keyboards->add()};
    std::shared_ptr<platform::KeyFanOut> fan_out = std::make_shared<platform::KeyFanOut>();
    std::shared_ptr<platform::EvdevKeyReader> reader;
    std::shared_ptr<platform::KeyboardHookSystem> hook;
    std::shared_ptr<platform::KeyStateReader> keys = platform::make_fan_out_key_state(fan_out);
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();

    EvdevRig() {
        auto started = platform::EvdevKeyReader::start(std::move(owned), fan_out, 50ms);
        if (started) reader = *started;
        hook = platform::make_fan_out_hook_system(fan_out, {platform::KeyPath::kernel_keyboards, reader, {}});
    }
    input::KeyboardHookEnv hook_env() const {
        return {hook, std::make_shared<input::DroppedKeyEventCount>(), std::make_shared<SystemMonotonicClock>(), {}};
    }
    bool advance_until(const std::function<bool()>& done, int steps = 600) {
        for (int i = 0; i < steps; ++i) {
            if (done()) return true;
            clock->advance(10ms);
            std::this_thread::sleep_for(10ms);
        }
        return done();
    }
    bool wait_for(const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
        return done();
    }
};

}  // namespace

TEST(EvdevKeys, TheDictationChordHeldOnAKeyboardStartsAndItsReleaseStops) {
    EvdevRig e;
    ASSERT_TRUE(e.reader);
    VoiceRig rig;
    auto dictation = std::make_shared<FakeDictation>();
    rig.runtime->dictation.set(dictation);
    auto shortcut = spawn_dictation_shortcut({e.hook_env(), e.keys, e.clock, {}}, rig.runtime);
    ASSERT_TRUE(shortcut);
    // The watcher installs its hook on its own thread: keys before that are not its to hear.
    ASSERT_TRUE(e.wait_for([&] { return e.fan_out->subscribers() == 1; }));
    auto listening = [&] { return rig.events->current_voice_state() == VoiceState::listening(); };

    // Ctrl + Win, the default chord.
    write_key(e.writer.get(), KEY_LEFTCTRL, 1);
    write_key(e.writer.get(), KEY_LEFTMETA, 1);
    ASSERT_TRUE(e.advance_until(listening));
    write_key(e.writer.get(), KEY_LEFTMETA, 2);  // auto-repeat neither spoils nor ends it
    write_key(e.writer.get(), KEY_LEFTMETA, 0);
    ASSERT_TRUE(e.advance_until([&] { return !listening(); }));
    write_key(e.writer.get(), KEY_LEFTCTRL, 0);
    shortcut.reset();
    EXPECT_NE(std::find(rig.log.begin(), rig.log.end(), "shortcut stop pending=true state=Listening"), rig.log.end());
}

// Another key pressed while a watcher's keys are held keeps it from starting, however the events
// reach the watcher: in one batch with the chord's last key, or after a pass saw the chord. The
// watcher's clock stands still until it has taken every key, so only their order decides.
TEST(EvdevKeys, AnotherKeyDuringTheChordSpoilsItAsOnTheDesktop) {
    using Spawn = std::function<std::shared_ptr<void>(VoiceRig&, const input::KeyboardHookEnv&,
                                                      std::shared_ptr<platform::KeyStateReader>,
                                                      std::shared_ptr<const MonotonicClock>)>;
    const Spawn dictation = [](VoiceRig& rig, const input::KeyboardHookEnv& hook, auto keys, auto clock) {
        rig.runtime->dictation.set(std::make_shared<FakeDictation>());
        return std::shared_ptr<void>(spawn_dictation_shortcut({hook, std::move(keys), std::move(clock), {}}, rig.runtime));
    };
    const Spawn push_to_talk = [](VoiceRig& rig, const input::KeyboardHookEnv& hook, auto keys, auto clock) {
        VoiceInputEnv env{hook, std::move(keys), std::move(clock)};
        return std::shared_ptr<void>(spawn_voice_input(env, rig.recorder, VoiceInputSettings{300, 60'000, 0xA3}));
    };
    struct Case {
        const char* name;
        Spawn spawn;
        std::vector<std::uint16_t> held;
        bool seen_before_the_other_key;
    };
    const Case cases[] = {
        {"dictation, Ctrl + Win + D in one batch", dictation, {KEY_LEFTCTRL, KEY_LEFTMETA}, false},
        {"dictation, D after a pass saw Ctrl + Win", dictation, {KEY_LEFTCTRL, KEY_LEFTMETA}, true},
        {"push-to-talk, Right Ctrl + D in one batch", push_to_talk, {KEY_RIGHTCTRL}, false},
        {"push-to-talk, D after a pass saw Right Ctrl", push_to_talk, {KEY_RIGHTCTRL}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EvdevRig e;
        ASSERT_TRUE(e.reader);
        VoiceRig rig;
        auto hooks = std::make_shared<CountingHooks>(e.hook);
        input::KeyboardHookEnv hook_env = e.hook_env();
        hook_env.system = hooks;
        auto clock = std::make_shared<brimvale::testing::ReadCountingClock>(e.clock);
        auto watcher = c.spawn(rig, hook_env, e.keys, clock);
        ASSERT_TRUE(watcher);
        // The watcher installs its hook on its own thread: keys before that are not its to hear.
        ASSERT_TRUE(e.wait_for([&] { return e.fan_out->subscribers() == 1; }));
        // Passes made after the hook handed on `records`: enough for a watcher that takes one key a
        // pass and reads its clock twice a pass to have taken them all.
        std::uint64_t handed_on = 0;
        auto taken = [&](std::size_t records) {
            handed_on += records;
            return hooks->wait_handed_on(handed_on) && clock->wait_for_reads(clock->reads() + 8);
        };
        std::vector<std::pair<std::uint16_t, int>> batch;
        for (auto code : c.held) batch.emplace_back(code, 1);
        if (c.seen_before_the_other_key) {
            write_keys(e.writer.get(), batch);
            ASSERT_TRUE(taken(batch.size()));
            batch.clear();
        }
        batch.insert(batch.end(), {{KEY_D, 1}, {KEY_D, 0}});
        write_keys(e.writer.get(), batch);
        ASSERT_TRUE(taken(batch.size()));
        // Past the hold, in two steps that are no stall, each read by a few passes.
        for (int step = 0; step < 2; ++step) {
            e.clock->advance(400ms);
            ASSERT_TRUE(clock->wait_for_reads(clock->reads() + 8));
        }
        EXPECT_NE(rig.events->current_voice_state(), VoiceState::listening()) << "the other key did not spoil the hold";
        batch.clear();
        for (auto code : c.held) batch.emplace_back(code, 0);
        write_keys(e.writer.get(), batch);
    }
}

TEST(EvdevKeys, HoldingTheTalkKeyRecordsAndTheReleaseSends) {
    EvdevRig e;
    ASSERT_TRUE(e.reader);
    VoiceRig rig;
    VoiceInputEnv env{e.hook_env(), e.keys, e.clock};
    auto worker = spawn_voice_input(env, rig.recorder, VoiceInputSettings{300, 60'000, 0xA3});
    ASSERT_TRUE(worker);
    ASSERT_TRUE(e.wait_for([&] { return e.fan_out->subscribers() == 1; }));
    auto listening = [&] { return rig.events->current_voice_state() == VoiceState::listening(); };

    write_key(e.writer.get(), KEY_RIGHTCTRL, 1);
    ASSERT_TRUE(e.advance_until(listening));
    write_key(e.writer.get(), KEY_RIGHTCTRL, 0);
    ASSERT_TRUE(e.advance_until([&] { return !listening() && rig.events->last_clip_summary(); }));
    EXPECT_EQ(rig.events->last_clip_summary()->outcome, ClipOutcome::recorded);
}

// A keyboard that goes away while a key is down lets go of it: nothing stays held for ever.
TEST(EvdevKeys, AKeyboardThatGoesAwayReleasesItsKeys) {
    EvdevRig e;
    ASSERT_TRUE(e.reader);
    write_key(e.writer.get(), KEY_RIGHTCTRL, 1);
    ASSERT_TRUE(e.wait_for([&] { return e.keys->is_key_down(0xA3); }));
    e.writer.reset();
    EXPECT_TRUE(e.wait_for([&] { return !e.keys->is_key_down(0xA3) && e.reader->device_count() == 0; }));
}

// Two keyboards holding the same key: it is down until both let go. A keyboard plugged in later is
// found at the next look.
TEST(EvdevKeys, KeysOfTwoKeyboardsAreHeldApart) {
    EvdevRig e;
    ASSERT_TRUE(e.reader);
    platform::UniqueFd second(e.keyboards->add());
    ASSERT_TRUE(e.wait_for([&] { return e.reader->device_count() == 2; }));
    write_key(e.writer.get(), KEY_LEFTSHIFT, 1);
    write_key(second.get(), KEY_LEFTSHIFT, 1);
    write_key(e.writer.get(), KEY_LEFTSHIFT, 0);
    write_key(second.get(), KEY_A, 1);
    ASSERT_TRUE(e.wait_for([&] { return e.keys->is_key_down(0x41); }));
    EXPECT_TRUE(e.keys->is_key_down(0xA0));
    write_key(second.get(), KEY_LEFTSHIFT, 0);
    EXPECT_TRUE(e.wait_for([&] { return !e.keys->is_key_down(0xA0); }));
}

// Records split across writes, and the kernel's overflow notice: what was held before the loss is
// let go, as a pipe cannot be asked for its keys.
TEST(EvdevKeys, SplitRecordsAndDroppedEvents) {
    EvdevRig e;
    ASSERT_TRUE(e.reader);
    input_event press{};
    press.type = EV_KEY;
    press.code = KEY_RIGHTALT;
    press.value = 1;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&press);
    ASSERT_EQ(::write(e.writer.get(), bytes, 5), 5);
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(::write(e.writer.get(), bytes + 5, sizeof press - 5), static_cast<ssize_t>(sizeof press - 5));
    ASSERT_TRUE(e.wait_for([&] { return e.keys->is_key_down(0xA5); }));

    input_event records[3] = {};
    records[0].type = EV_SYN;
    records[0].code = SYN_DROPPED;
    records[1].type = EV_KEY;  // inside the lost stretch: not taken
    records[1].code = KEY_B;
    records[1].value = 1;
    records[2].type = EV_SYN;
    records[2].code = SYN_REPORT;
    ASSERT_EQ(::write(e.writer.get(), records, sizeof records), static_cast<ssize_t>(sizeof records));
    EXPECT_TRUE(e.wait_for([&] { return !e.keys->is_key_down(0xA5); }));
    EXPECT_FALSE(e.keys->is_key_down(0x42));
}

// Devices that tell of changes are looked at only then: a keyboard announced is taken at once,
// though the time-out between looks would be an hour.
TEST(EvdevKeys, AnAnnouncedKeyboardIsTakenAtOnceWithoutLookingOnATimer) {
    auto owned = std::make_unique<PipeKeyboards>(true);
    PipeKeyboards* keyboards = owned.get();
    platform::UniqueFd first(keyboards->add());
    auto fan_out = std::make_shared<platform::KeyFanOut>();
    auto started = platform::EvdevKeyReader::start(std::move(owned), fan_out, std::chrono::hours(1));
    ASSERT_TRUE(started);
    auto reader = *started;
    auto keys = platform::make_fan_out_key_state(fan_out);
    platform::UniqueFd second(keyboards->add());
    keyboards->announce();
    auto wait_for = [](const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
        return done();
    };
    ASSERT_TRUE(wait_for([&] { return reader->device_count() == 2; }));
    EXPECT_EQ(keyboards->taken.load(), 1);
    write_key(second.get(), KEY_LEFTALT, 1);
    EXPECT_TRUE(wait_for([&] { return keys->is_key_down(0xA4); }));
}

// The device folder's watch: a node that appears, or whose mode changes, makes it readable, and
// taking the changes empties it.
TEST(EvdevKeys, TheDeviceFolderTellsOfNodesThatAppearOrChange) {
    const auto dir = std::filesystem::temp_directory_path() / ("brimvale-input-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto devices = platform::make_dev_input_devices(dir);
    const int fd = devices->changes_fd();
    ASSERT_GE(fd, 0);
    auto readable = [fd](int timeout_ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, timeout_ms) == 1;
    };
    EXPECT_FALSE(readable(0));
    std::ofstream(dir / "event7").put('x');
    EXPECT_TRUE(readable(5000));
    devices->take_changes();
    EXPECT_FALSE(readable(0));
    std::filesystem::permissions(dir / "event7", std::filesystem::perms::owner_read);
    EXPECT_TRUE(readable(5000));
    devices->take_changes();
    // Not a device node: no keyboard, and no fault.
    EXPECT_FALSE(devices->open_keyboards());
    std::filesystem::remove_all(dir);
}

TEST(EvdevKeys, KernelCodesAsKeys) {
    struct Case {
        std::uint16_t code;
        std::uint32_t vk;
    };
    for (const auto& c : {Case{KEY_A, 0x41}, Case{KEY_Z, 0x5A}, Case{KEY_1, 0x31}, Case{KEY_LEFTCTRL, 0xA2},
                          Case{KEY_RIGHTCTRL, 0xA3}, Case{KEY_LEFTSHIFT, 0xA0}, Case{KEY_RIGHTSHIFT, 0xA1},
                          Case{KEY_LEFTALT, 0xA4}, Case{KEY_RIGHTALT, 0xA5}, Case{KEY_LEFTMETA, 0x5B},
                          Case{KEY_RIGHTMETA, 0x5C}, Case{KEY_ESC, 0x1B}, Case{KEY_F5, 0x74}, Case{BTN_LEFT, 0xFF}})
        EXPECT_EQ(platform::vk_from_evdev_code(c.code), c.vk) << c.code;
}

TEST(EvdevKeys, OnlyDevicesWithLettersAreKeyboards) {
    auto bits_of = [](std::initializer_list<unsigned> codes) {
        std::vector<unsigned char> bits((KEY_CNT + 7) / 8);
        for (auto code : codes) bits[code / 8] |= static_cast<unsigned char>(1u << (code % 8));
        return bits;
    };
    EXPECT_TRUE(platform::evdev_is_keyboard(bits_of({KEY_A, KEY_Z, KEY_SPACE, KEY_ENTER, KEY_LEFTCTRL})));
    EXPECT_FALSE(platform::evdev_is_keyboard(bits_of({KEY_POWER, KEY_SLEEP})));  // a power button
    EXPECT_FALSE(platform::evdev_is_keyboard(bits_of({KEY_VOLUMEUP, KEY_VOLUMEDOWN, KEY_MUTE})));
}

TEST(EvdevKeys, AnUnreadableDeviceFolderFallsBackQuietly) {
    auto reader = platform::EvdevKeyReader::start(platform::make_dev_input_devices("/nonexistent-input"),
                                                  std::make_shared<platform::KeyFanOut>());
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), platform::EvdevOpenError::no_keyboards);
}
