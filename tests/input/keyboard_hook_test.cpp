#include "input/keyboard_hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/key_fan_out.h"
#include "platform/sim/sim_keyboard.h"

// Counts the allocations of the calling thread, so a test can show that a path makes none.
namespace {
thread_local std::size_t t_allocations = 0;
}
void* operator new(std::size_t size) {
    ++t_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// This replacement pair allocates with malloc, so free is the matching release; optimised GCC 12
// cannot see that through the replaced operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace brimvale::input {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimKeyboard;

constexpr std::uint32_t vk_a = 0x41, vk_b = 0x42, vk_f4 = 0x73, vk_left_alt = 0xA4;

class KeyboardHookTest : public ::testing::Test {
protected:
    KeyboardHookEnv env(KeyboardHookTimings timings = {}) { return {sim, dropped, clock, timings}; }

    // Waits until the hook thread has handled every key pressed so far.
    void settle() {
        ASSERT_TRUE(sim->wait_until([](const SimKeyboard& s) { return s.undelivered_keys() == 0; }));
    }

    static std::vector<KeyEvent> drain(KeyEventReceiver& rx) {
        std::vector<KeyEvent> events;
        while (auto event = rx.try_recv()) events.push_back(*event);
        return events;
    }

    std::shared_ptr<SimKeyboard> sim = SimKeyboard::create();
    std::shared_ptr<DroppedKeyEventCount> dropped = std::make_shared<DroppedKeyEventCount>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(KeyboardHookTest, ForwardsEveryTransitionAsItCame) {
    auto [tx, rx] = key_event_channel(push_to_talk_key_slots);
    auto hook = spawn_keyboard_hook_thread(env(), std::move(tx));
    ASSERT_TRUE(hook.has_value());

    sim->press(vk_a);
    sim->repeat(vk_a, 2);  // held: auto-repeat downs
    sim->release(vk_a);
    sim->press(vk_left_alt);  // Alt and Alt+F4 come as system-key messages
    sim->press(vk_f4);
    sim->release(vk_f4);
    sim->release(vk_left_alt);
    sim->press(vk_b, /*injected=*/true);
    sim->release(vk_b, /*injected=*/true);
    settle();
    hook->stop();

    std::vector<KeyEvent> expected{
        {vk_a, false, false}, {vk_a, false, false}, {vk_a, false, false}, {vk_a, true, false},
        {vk_left_alt, false, false}, {vk_f4, false, false}, {vk_f4, true, false}, {vk_left_alt, true, false},
        {vk_b, false, true}, {vk_b, true, true},
    };
    EXPECT_EQ(drain(rx), expected);
    EXPECT_EQ(dropped->value(), 0u);
    EXPECT_TRUE(rx.senders_gone());
}

TEST(KeyRecordTest, OnlyKeyMessagesWithAValidCodeAreForwarded) {
    struct Case {
        int code;
        std::uint32_t message;
        std::uint32_t flags;
        bool null_record;
        std::optional<KeyEvent> forwarded;
    };
    const Case cases[] = {
        {0, 0x100, 0x00, false, KeyEvent{vk_a, false, false}},
        {0, 0x101, 0x80, false, KeyEvent{vk_a, true, false}},
        {0, 0x104, 0x20, false, KeyEvent{vk_a, false, false}},
        {0, 0x105, 0x10, false, KeyEvent{vk_a, true, true}},
        {0, 0x100, 0x11, false, KeyEvent{vk_a, false, true}},  // extended and injected
        {-1, 0x100, 0x00, false, std::nullopt},                 // not for us
        {0, 0x102, 0x00, false, std::nullopt},                  // a character, not a transition
        {0, 0x100, 0x00, true, std::nullopt},
    };
    for (const auto& c : cases) {
        auto [tx, rx] = key_event_channel(1);
        DroppedKeyEventCount dropped;
        platform::KeyHookRecord record{vk_a, 30, c.flags};
        forward_key_record(c.code, c.message, c.null_record ? nullptr : &record, &tx, dropped);
        EXPECT_EQ(rx.try_recv(), c.forwarded) << "code " << c.code << " message " << c.message;
        EXPECT_EQ(dropped.value(), 0u);
    }
}

TEST(KeyRecordTest, ForwardingNeverAllocates) {
    auto [tx, rx] = key_event_channel(chord_key_slots);
    DroppedKeyEventCount dropped;
    platform::KeyHookRecord record{vk_a, 30, 0};
    const auto before = t_allocations;
    // Through a filling channel, then a full one.
    for (int i = 0; i < 200; ++i) forward_key_record(0, platform::key_message_down, &record, &tx, dropped);
    EXPECT_EQ(t_allocations, before);
    EXPECT_EQ(rx.pending(), chord_key_slots);
    EXPECT_EQ(dropped.value(), 200u - chord_key_slots);
}

TEST(KeyChannelTest, EventsArriveInOrderAcrossThreadsThenTheEnd) {
    constexpr std::uint32_t total = 100'000;
    auto [tx, rx] = key_event_channel(push_to_talk_key_slots);
    std::thread producer([&, tx = std::move(tx)]() mutable {
        for (std::uint32_t i = 0; i < total; ++i)
            while (tx.try_send(KeyEvent{i, false, false}) != SendStatus::sent) std::this_thread::yield();
        tx.reset();
    });
    std::uint32_t expected = 0;
    bool in_order = true;
    KeyEvent event;
    while (true) {
        const auto status = rx.recv_for(10s, event);
        if (status != RecvStatus::value) {
            EXPECT_EQ(status, RecvStatus::closed);
            break;
        }
        in_order = in_order && event.vk == expected;
        ++expected;
    }
    producer.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(expected, total);
    // The end stays seen, and a receiver that left refuses further sends.
    EXPECT_EQ(rx.recv_for(0ms, event), RecvStatus::closed);
    EXPECT_EQ(rx.recv(), std::nullopt);
    EXPECT_TRUE(rx.senders_gone());
    auto [tx2, rx2] = key_event_channel(1);
    EXPECT_EQ(rx2.recv_for(1ms, event), RecvStatus::timeout);
    rx2.close();
    EXPECT_EQ(tx2.try_send(KeyEvent{}), SendStatus::closed);
    EXPECT_TRUE(tx2.is_closed());
}

// A nudge ends one wait, at once and with no event; nudges that come before it is taken are one,
// events keep their order around it, and the end still comes after all of them.
TEST(KeyChannelTest, ANudgeEndsOneWaitWithoutAnEvent) {
    auto [tx, rx] = key_event_channel(chord_key_slots);
    const auto waker = rx.waker();
    KeyEvent event;
    auto quick = [&](RecvStatus want) {
        const auto start = std::chrono::steady_clock::now();
        const auto got = rx.recv_for(10s, event);
        return got == want && std::chrono::steady_clock::now() - start < 5s;
    };
    tx.nudge();
    waker.wake();
    tx.nudge();
    EXPECT_TRUE(quick(RecvStatus::timeout));
    EXPECT_EQ(rx.recv_for(50ms, event), RecvStatus::timeout) << "three nudges, one wake";

    ASSERT_EQ(tx.try_send(KeyEvent{1, false, false}), SendStatus::sent);
    waker.wake();
    ASSERT_EQ(tx.try_send(KeyEvent{2, false, false}), SendStatus::sent);
    EXPECT_TRUE(quick(RecvStatus::value));
    EXPECT_EQ(event.vk, 1u);
    EXPECT_EQ(rx.try_recv(), (KeyEvent{2, false, false}));
    EXPECT_TRUE(quick(RecvStatus::timeout));
    EXPECT_EQ(rx.pending(), 0u);

    waker.wake();
    tx.reset();
    EXPECT_TRUE(quick(RecvStatus::timeout));
    EXPECT_TRUE(quick(RecvStatus::closed));
    EXPECT_EQ(rx.recv(), std::nullopt);
    waker.wake();  // nudges for an ended channel change nothing
    EXPECT_EQ(rx.recv(), std::nullopt) << "a blocking receive does not end on a nudge, only on the end";
}

// A key source that finds, on a read of its own, keys its events missed: the held keys become those,
// and every hook's watcher is woken once to read them; a read that finds nothing new wakes nobody.
TEST(KeyFanOutTest, AResyncThatMendsTheKeysWakesEveryWatcher) {
    auto fan_out = std::make_shared<platform::KeyFanOut>();
    KeyboardHookEnv env{platform::make_fan_out_hook_system(fan_out, {}), std::make_shared<DroppedKeyEventCount>(),
                        std::make_shared<ManualClock>(), {}};
    auto keys = platform::make_fan_out_key_state(fan_out);
    auto [tx1, rx1] = key_event_channel(chord_key_slots);
    auto [tx2, rx2] = key_event_channel(chord_key_slots);
    auto hook1 = spawn_keyboard_hook_thread(env, std::move(tx1));
    auto hook2 = spawn_keyboard_hook_thread(env, std::move(tx2));
    ASSERT_TRUE(hook1 && hook2);

    fan_out->publish({vk_a, 38, false, false});
    KeyEvent event;
    ASSERT_EQ(rx1.recv_for(10s, event), RecvStatus::value);
    ASSERT_EQ(rx2.recv_for(10s, event), RecvStatus::value);

    // The release of A was lost; B is down unheard.
    EXPECT_TRUE(fan_out->resync({{56, vk_b}}));
    EXPECT_FALSE(keys->is_key_down(vk_a));
    EXPECT_TRUE(keys->is_key_down(vk_b));
    for (auto* rx : {&rx1, &rx2}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(rx->recv_for(10s, event), RecvStatus::timeout);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the watcher was not woken";
        EXPECT_EQ(rx->pending(), 0u) << "no key event was made up";
    }
    EXPECT_FALSE(fan_out->resync({{56, vk_b}}));
    // Transitions after the mend build on it.
    fan_out->publish({vk_b, 56, true, false});
    EXPECT_FALSE(keys->is_key_down(vk_b));
    EXPECT_FALSE(fan_out->any_down());
}

TEST_F(KeyboardHookTest, InstallFailureGivesNotInstalledAndLeavesNothing) {
    sim->set_fail_installs(true);
    auto [tx, rx] = key_event_channel(chord_key_slots);
    auto hook = spawn_keyboard_hook_thread(env(), std::move(tx));
    ASSERT_FALSE(hook.has_value());
    EXPECT_EQ(hook.error(), KeyboardHookError::not_installed);
    EXPECT_EQ(sim->open_queues(), 0u);
    EXPECT_TRUE(rx.senders_gone());
}

// The starter gives up when its time limit passes, or at once when the program quits while it
// waits (a limit of 10 s stands for one that a quit must not wait out).
TEST_F(KeyboardHookTest, AHookInstalledAfterTheStarterGaveUpRemovesItself) {
    for (const bool quit_while_waiting : {false, true}) {
        SCOPED_TRACE(quit_while_waiting ? "a quit while it waits" : "its time passed");
        sim->set_hold_installs(true);
        auto [tx, rx] = key_event_channel(chord_key_slots);
        KeyboardHookTimings timings;
        timings.report_limit = quit_while_waiting ? 10s : 0ms;
        std::stop_source quit;
        std::jthread asker;
        if (quit_while_waiting)
            asker = std::jthread([&] {
                if (sim->wait_until([](const SimKeyboard& s) { return s.held_installs() == 1; })) quit.request_stop();
            });
        auto hook_env = env(timings);
        hook_env.quit = quit.get_token();
        const auto started = std::chrono::steady_clock::now();
        auto hook = spawn_keyboard_hook_thread(hook_env, std::move(tx));
        if (quit_while_waiting) {
            EXPECT_LT(std::chrono::steady_clock::now() - started, timings.report_limit);
        }
        ASSERT_FALSE(hook.has_value());
        EXPECT_EQ(hook.error(), KeyboardHookError::not_installed);

        // The thread is still inside its install; let it succeed now, late.
        ASSERT_TRUE(sim->wait_until([](const SimKeyboard& s) { return s.held_installs() == 1; }));
        const auto done_before = sim->installs_done();
        sim->set_hold_installs(false);
        ASSERT_TRUE(sim->wait_until(
            [done_before](const SimKeyboard& s) { return s.installs_done() == done_before + 1 && s.open_queues() == 0; }));
        EXPECT_EQ(sim->installed_hooks(), 0u);

        sim->press(vk_a);
        sim->release(vk_a);
        EXPECT_EQ(dropped->value(), 0u);
    }
}

TEST_F(KeyboardHookTest, StopWakesTheWaitingThread) {
    // With a wait this long, only the wake-up can end the thread in time for the test to finish.
    KeyboardHookTimings timings;
    timings.wait = std::chrono::hours(24);
    {
        auto [tx, rx] = key_event_channel(chord_key_slots);
        auto hook = spawn_keyboard_hook_thread(env(timings), std::move(tx));
        ASSERT_TRUE(hook.has_value());
        hook->stop();
        EXPECT_FALSE(hook->running());
        EXPECT_EQ(sim->installed_hooks(), 0u);
        EXPECT_TRUE(rx.senders_gone());
    }
    {
        auto [tx, rx] = key_event_channel(chord_key_slots);
        auto hook = spawn_keyboard_hook_thread(env(timings), std::move(tx));
        ASSERT_TRUE(hook.has_value());
    }  // dropping the handle stops it the same way
    EXPECT_EQ(sim->open_queues(), 0u);
}

TEST_F(KeyboardHookTest, AFullChannelKeepsTheFirstEventsAndCountsTheRest) {
    struct Case {
        std::size_t slots;
        std::size_t pressed;
    };
    for (const Case c : {Case{push_to_talk_key_slots, 257}, Case{chord_key_slots, 65}, Case{chord_key_slots, 70}}) {
        auto before = dropped->value();
        auto [tx, rx] = key_event_channel(c.slots);
        auto hook = spawn_keyboard_hook_thread(env(), std::move(tx));
        ASSERT_TRUE(hook.has_value());
        for (std::size_t i = 0; i < c.pressed; ++i) sim->press(static_cast<std::uint32_t>(0x100 + i));
        settle();
        hook->stop();

        auto events = drain(rx);
        ASSERT_EQ(events.size(), c.slots);
        EXPECT_EQ(events.front().vk, 0x100u);
        EXPECT_EQ(events.back().vk, 0x100u + c.slots - 1);
        EXPECT_EQ(dropped->value() - before, c.pressed - c.slots);
    }
}

TEST_F(KeyboardHookTest, EventsForAWatcherThatLeftAreCounted) {
    auto [tx, rx] = key_event_channel(chord_key_slots);
    auto hook = spawn_keyboard_hook_thread(env(), std::move(tx));
    ASSERT_TRUE(hook.has_value());
    rx.close();
    sim->press(vk_a);
    sim->release(vk_a);
    settle();
    hook->stop();
    EXPECT_EQ(dropped->value(), 2u);
}

TEST_F(KeyboardHookTest, TheHookIsRenewedEveryFiveMinutesWithoutLosingKeys) {
    auto [tx, rx] = key_event_channel(push_to_talk_key_slots);
    auto hook = spawn_keyboard_hook_thread(env(), std::move(tx));
    ASSERT_TRUE(hook.has_value());

    sim->press(0x01);
    clock->advance(299s);
    sim->press(0x02);
    clock->advance(1s);
    sim->press(0x03);  // wakes the thread, which now renews
    // The fresh hook in place and the old one gone.
    ASSERT_TRUE(sim->wait_until([](const SimKeyboard& s) { return s.installs_done() == 2 && s.installed_hooks() == 1; }));
    sim->press(0x04);

    // A renewal that fails keeps the old hook and is tried again.
    sim->fail_next_installs(1);
    clock->advance(300s);
    sim->press(0x05);
    sim->press(0x06);
    ASSERT_TRUE(sim->wait_until([](const SimKeyboard& s) { return s.installs_done() == 3; }));
    sim->press(0x07);
    settle();
    hook->stop();

    std::vector<std::uint32_t> seen;
    for (const auto& event : drain(rx)) seen.push_back(event.vk);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(dropped->value(), 0u);
}

TEST_F(KeyboardHookTest, NoRenewalWhileTheWatcherHoldsItOff) {
    auto [tx, rx] = key_event_channel(push_to_talk_key_slots);
    auto hook = spawn_keyboard_hook_thread(env(), std::move(tx));
    ASSERT_TRUE(hook.has_value());
    hook->set_refresh_allowed(false);
    clock->advance(600s);
    sim->press(vk_a);
    // Longer than one message wait, so at least one pass has looked at the age.
    EXPECT_FALSE(sim->wait_until([](const SimKeyboard& s) { return s.installs_done() > 1; }, 700ms));
    hook->set_refresh_allowed(true);
    EXPECT_TRUE(sim->wait_until([](const SimKeyboard& s) { return s.installs_done() == 2; }));
    settle();
    hook->stop();
    EXPECT_EQ(drain(rx).size(), 1u);
}

}  // namespace
}  // namespace brimvale::input
