#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "base/channel.h"
#include "base/runtime.h"
#include "base/thread.h"

using namespace brimvale;
using namespace std::chrono_literals;

TEST(Runtime, BlockingStepReturnsItsValue) {
    auto rt = Runtime::create();
    auto r = rt->run_blocking([] { return 41 + 1; });
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 42);
    auto v = rt->run_blocking([] {});
    EXPECT_TRUE(v);
}

TEST(Runtime, JoinFailureTexts) {
    auto rt = Runtime::create();
    auto aborted = rt->run_blocking([]() -> int { throw std::runtime_error("boom \"x\"\n"); });
    ASSERT_FALSE(aborted);
    EXPECT_TRUE(aborted.error().message.starts_with("task "));
    EXPECT_TRUE(aborted.error().message.ends_with(" aborted with message \"boom \\\"x\\\"\\n\""))
        << aborted.error().message;

    auto silent = rt->run_blocking([]() -> int { throw 7; });
    ASSERT_FALSE(silent);
    EXPECT_TRUE(silent.error().message.ends_with(" aborted")) << silent.error().message;

    rt->shutdown();
    auto cancelled = rt->run_blocking([] { return 1; });
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().message.ends_with(" was cancelled")) << cancelled.error().message;
    EXPECT_EQ(runtime_error_to_string(shell_runtime_error("window not found")), "runtime error: window not found");
}

TEST(Runtime, TaskIdsAreDistinctAndDecimal) {
    auto rt = Runtime::create();
    auto a = rt->run_blocking([]() -> int { throw std::runtime_error("a"); });
    auto b = rt->run_blocking([]() -> int { throw std::runtime_error("b"); });
    EXPECT_NE(a.error().message, b.error().message);
    EXPECT_EQ(cancelled_task_text(12), "task 12 was cancelled");
}

TEST(Runtime, QueuedStepIsCancelledAtShutdown) {
    auto rt = Runtime::create({.workers = 1, .blocking_threads = 1});
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    std::thread first([&] {
        (void)rt->run_blocking([&] {
            started = true;
            while (!release) std::this_thread::sleep_for(1ms);
        });
    });
    while (!started) std::this_thread::sleep_for(1ms);
    Result<int, RuntimeError> queued = 0;
    std::thread second([&] { queued = rt->run_blocking([] { return 5; }); });
    std::this_thread::sleep_for(20ms);
    std::thread stopper([&] { rt->shutdown(); });
    std::this_thread::sleep_for(20ms);
    release = true;
    stopper.join();
    first.join();
    second.join();
    ASSERT_FALSE(queued);
    EXPECT_TRUE(queued.error().message.ends_with(" was cancelled")) << queued.error().message;
}

TEST(Runtime, ShutdownReturnsWhileWorkersLoopOnBlockingSteps) {
    auto rt = Runtime::create({.workers = 4, .blocking_threads = 2});
    std::atomic<int> looping{0};
    for (int i = 0; i < 4; ++i) {
        rt->spawn([&] {
            ++looping;
            while (rt->run_blocking([] { std::this_thread::sleep_for(1ms); })) {
            }
        });
    }
    while (looping < 4) std::this_thread::sleep_for(1ms);
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        rt->shutdown();
        done = true;
    });
    for (int i = 0; i < 10'000 && !done; ++i) std::this_thread::sleep_for(1ms);
    if (!done) {
        // Joining would hang the whole test program.
        ADD_FAILURE() << "shutdown did not return";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    stopper.join();
    EXPECT_TRUE(rt->is_shut_down());
}

TEST(Runtime, SpawnAndBlockOnRunOnWorkers) {
    auto rt = Runtime::create();
    auto name = rt->block_on([] { return current_thread_name(); });
    EXPECT_TRUE(name.starts_with("rt-worker-")) << name;
    std::atomic<int> hits{0};
    for (int i = 0; i < 10; ++i) rt->spawn([&] { ++hits; });
    rt->block_on([] { return 0; });
    for (int i = 0; i < 200 && hits < 10; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(hits.load(), 10);
}

TEST(Channel, FullChannelRefusesWithoutBlocking) {
    auto [tx, rx] = make_channel<int>(2);
    EXPECT_EQ(tx.try_send(1), SendStatus::sent);
    EXPECT_EQ(tx.try_send(2), SendStatus::sent);
    EXPECT_EQ(tx.try_send(3), SendStatus::full);
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(tx.try_send(4), SendStatus::sent);
    EXPECT_EQ(rx.pending(), 2u);
}

TEST(Channel, ClosesWhenLastSenderOrReceiverGoes) {
    {
        auto [tx, rx] = make_channel<int>(4);
        auto tx2 = tx;
        tx.try_send(7);
        tx.reset();
        EXPECT_FALSE(rx.senders_gone());
        tx2.reset();
        EXPECT_EQ(rx.recv(), 7);  // drained before it reports closed
        EXPECT_EQ(rx.recv(), std::nullopt);
    }
    {
        auto [tx, rx] = make_channel<int>(4);
        rx.close();
        EXPECT_EQ(tx.try_send(1), SendStatus::closed);
        EXPECT_TRUE(tx.is_closed());
    }
}

TEST(Channel, RecvForTimesOutThenWakesOnSend) {
    auto [tx, rx] = make_channel<int>(1);
    int out = 0;
    EXPECT_EQ(rx.recv_for(1ms, out), RecvStatus::timeout);
    std::thread t([tx = tx] { tx.try_send(9); });
    EXPECT_EQ(rx.recv_for(5s, out), RecvStatus::value);
    EXPECT_EQ(out, 9);
    t.join();
    tx.reset();
    EXPECT_EQ(rx.recv_for(5s, out), RecvStatus::closed);
}
