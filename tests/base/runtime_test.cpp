#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "base/channel.h"
#include "base/clock.h"
#include "base/handoff.h"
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
    EXPECT_TRUE(aborted.error().message.ends_with(" panicked with message \"boom \\\"x\\\"\\n\""))
        << aborted.error().message;

    auto silent = rt->run_blocking([]() -> int { throw 7; });
    ASSERT_FALSE(silent);
    EXPECT_TRUE(silent.error().message.ends_with(" panicked")) << silent.error().message;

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

namespace {

// A gate that stalled steps wait at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened_cv;
    bool opened = false;
    void wait() {
        std::unique_lock lock(mutex);
        opened_cv.wait(lock, [&] { return opened; });
    }
    void open() {
        {
            std::lock_guard lock(mutex);
            opened = true;
        }
        opened_cv.notify_all();
    }
};

template <class P>
bool eventually(P done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

TEST(Runtime, TasksWaitingOnStalledStepsHoldNoWorker) {
    auto rt = Runtime::create({.workers = 1});
    Gate gate;
    std::atomic<int> stalled{0}, finished{0};
    for (int i = 0; i < 16; ++i) {
        rt->spawn([&] {
            ++stalled;
            if (rt->run_blocking([&] { gate.wait(); })) ++finished;
        });
    }
    ASSERT_TRUE(eventually([&] { return stalled == 16; }));
    // The one worker, the timers and new tasks all go on while sixteen tasks wait.
    EXPECT_EQ(rt->block_on([] { return current_thread_name(); }).substr(0, 10), "rt-worker-");
    std::atomic<bool> timer_ran{false}, task_ran{false};
    ASSERT_TRUE(rt->call_after(1ms, [&] { timer_ran = true; }));
    rt->spawn([&] { task_ran = rt->run_blocking([] { return 1; }).value_or(0) == 1; });
    EXPECT_TRUE(eventually([&] { return timer_ran && task_ran; }));
    EXPECT_EQ(finished.load(), 0);
    gate.open();
    EXPECT_TRUE(eventually([&] { return finished == 16; }));
}

TEST(Runtime, StepsAskedForInsideAStepNeverWaitForAThreadThePoolCannotGive) {
    auto rt = Runtime::create({.workers = 1, .blocking_threads = 2});
    auto outer = rt->run_blocking([&] {
        const std::string here = current_thread_name();
        // In place: the nested step runs on this very thread.
        auto nested = rt->run_blocking([] { return current_thread_name(); });
        // Three at once with one thread left: what the pool cannot take runs here.
        std::vector<std::future<Result<int, RuntimeError>>> side;
        for (int i = 0; i < 3; ++i) side.push_back(rt->submit_blocking([i] { return i; }));
        int sum = 0;
        for (auto& f : side) sum += f.get().value_or(100);
        return std::pair{nested.value_or("") == here, sum};
    });
    ASSERT_TRUE(outer);
    EXPECT_TRUE(outer->first);
    EXPECT_EQ(outer->second, 3);
    EXPECT_LE(rt->pool_threads(), 3u);  // two blocking threads at most, one task thread
}

TEST(Runtime, IdlePoolThreadsEndAndComeBackOnDemand) {
    auto rt = Runtime::create({.workers = 1, .idle_timeout = 20ms});
    std::atomic<int> done{0};
    for (int i = 0; i < 8; ++i) rt->spawn([&] {
        (void)rt->run_blocking([] { std::this_thread::sleep_for(5ms); });
        ++done;
    });
    ASSERT_TRUE(eventually([&] { return done == 8; }));
    EXPECT_TRUE(eventually([&] { return rt->pool_threads() == 0; })) << rt->pool_threads();
    EXPECT_EQ(rt->run_blocking([] { return 7; }).value_or(0), 7);
    auto name = rt->run_blocking([] { return current_thread_name(); });
    EXPECT_TRUE(name.value_or("").starts_with("rt-blocking-")) << name.value_or("");
}

TEST(Handoff, WaitEndsAtADeadlineOnAMovedClockOrWhenTheValueComes) {
    auto clock = std::make_shared<ManualClock>();
    {
        auto handoff = Handoff<int>::create();
        // An hour of test time passes at once when the clock is moved; nothing polls for it.
        std::thread mover([&] {
            std::this_thread::sleep_for(20ms);
            clock->advance(1h);
        });
        EXPECT_EQ(handoff->wait_until(*clock, clock->now() + 30min), std::nullopt);
        mover.join();
    }
    {
        auto handoff = Handoff<int>::create();
        std::thread giver([&] { handoff->put(5); });
        EXPECT_EQ(handoff->wait_until(*clock, clock->now() + 30min), 5);
        giver.join();
    }
}
