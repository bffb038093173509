#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>
#include <cstdio>
#include <expected>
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
    // Two blocking threads at most, and the task pool's and the timer lane's standing threads.
    EXPECT_LE(rt->pool_threads(), 4u);
}

TEST(Runtime, IdlePoolThreadsEndDownToOneEachAndComeBackOnDemand) {
    auto rt = Runtime::create({.workers = 1, .idle_timeout = 20ms});
    std::atomic<int> done{0};
    for (int i = 0; i < 8; ++i) rt->spawn([&] {
        (void)rt->run_blocking([] { std::this_thread::sleep_for(5ms); });
        ++done;
    });
    ASSERT_TRUE(eventually([&] { return done == 8; }));
    // Each pool keeps the thread it started with: the task pool, the blocking pool, the timer lane.
    EXPECT_TRUE(eventually([&] { return rt->pool_threads() == 3; })) << rt->pool_threads();
    EXPECT_EQ(rt->run_blocking([] { return 7; }).value_or(0), 7);
    auto name = rt->run_blocking([] { return current_thread_name(); });
    EXPECT_TRUE(name.value_or("").starts_with("rt-blocking-")) << name.value_or("");
}

// After a burst, the threads that end are joined without waiting for a new thread to start.
TEST(Runtime, ThreadsEndedAfterABurstAreJoinedWithNoNewStart) {
    auto starts = std::make_shared<std::atomic<int>>(0);
    auto rt = Runtime::create({
        .workers = 1,
        .idle_timeout = 20ms,
        .start_thread = [starts](std::string_view, std::function<void()> body) -> std::expected<std::thread, std::error_code> {
            ++*starts;
            return std::thread(std::move(body));
        },
    });
    Gate gate;
    std::atomic<int> holding{0}, done{0};
    constexpr int kBurst = 64;
    for (int i = 0; i < kBurst; ++i) rt->spawn([&] {
        ++holding;
        gate.wait();
        ++done;
    });
    ASSERT_TRUE(eventually([&] { return holding == kBurst; }));
    const int started = starts->load();
    gate.open();
    ASSERT_TRUE(eventually([&] { return done == kBurst && rt->pool_threads() == 3; })) << rt->pool_threads();
    EXPECT_TRUE(eventually([&] { return rt->unjoined_threads() == 0; })) << rt->unjoined_threads();
    EXPECT_EQ(starts->load(), started);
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

namespace {

// A thread starter that refuses the starts `refuses` picks (by the thread's name and the start's
// number), as a pids limit or a full address space does, and counts what it was asked.
struct RefusingStarter {
    std::function<bool(std::string_view name, int start)> refuses;
    std::shared_ptr<std::atomic<int>> starts = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> refused = std::make_shared<std::atomic<int>>(0);

    ThreadStarter starter() const {
        return [refuses = refuses, starts = starts, refused = refused](
                   std::string_view name, std::function<void()> body) -> std::expected<std::thread, std::error_code> {
            if (refuses(name, starts->fetch_add(1))) {
                ++*refused;
                return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            return std::thread(std::move(body));
        };
    }
};

struct LogLines {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    std::function<void(std::string_view)> sink() const {
        return [mutex = mutex, lines = lines](std::string_view line) {
            std::lock_guard lock(*mutex);
            lines->emplace_back(line);
        };
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(*mutex);
        return *lines;
    }
};

}  // namespace

TEST(Runtime, EveryJobRunsOnceWhenEverySecondThreadCannotStart) {
    RefusingStarter refusing{[](std::string_view, int start) { return start % 2 == 1; }};
    LogLines log;
    auto rt = Runtime::create({.workers = 2, .start_thread = refusing.starter(), .log = log.sink()});
    constexpr int kSpawns = 200, kSteps = 200, kTimers = 50;
    std::vector<std::atomic<int>> spawned(kSpawns), stepped(kSteps), timed(kTimers);
    Gate gate;
    // Tasks that wait, so that the pools keep asking for threads.
    for (int i = 0; i < kSpawns; ++i) rt->spawn([&, i] {
        gate.wait();
        ++spawned[i];
    });
    std::vector<std::future<Result<std::monostate, RuntimeError>>> submitted;
    for (int i = 0; i < kSteps / 2; ++i) submitted.push_back(rt->submit_blocking([&, i] {
        gate.wait();
        ++stepped[i];
    }));
    std::vector<std::thread> waiting;
    std::atomic<int> waited_ok{0};
    for (int i = kSteps / 2; i < kSteps; ++i) waiting.emplace_back([&, i] {
        if (rt->run_blocking([&, i] {
                gate.wait();
                ++stepped[i];
            }))
            ++waited_ok;
    });
    for (int i = 0; i < kTimers; ++i) ASSERT_TRUE(rt->call_after(std::chrono::milliseconds(i % 5), [&, i] {
        gate.wait();
        ++timed[i];
    }));
    ASSERT_TRUE(eventually([&] { return refusing.refused->load() > 20; }));
    gate.open();
    for (auto& f : submitted) EXPECT_TRUE(f.get());
    for (auto& t : waiting) t.join();
    EXPECT_EQ(waited_ok.load(), kSteps / 2);
    auto all_once = [](const std::vector<std::atomic<int>>& hits) {
        return std::all_of(hits.begin(), hits.end(), [](const std::atomic<int>& n) { return n.load() == 1; });
    };
    EXPECT_TRUE(eventually([&] { return all_once(spawned) && all_once(timed); }));
    EXPECT_TRUE(all_once(stepped));
    rt->shutdown();
    for (const auto* hits : {&spawned, &stepped, &timed})
        for (const auto& n : *hits) EXPECT_EQ(n.load(), 1);
    // A pool whose first start was refused says so, once.
    const auto lines = log.all();
    EXPECT_LE(lines.size(), 3u);
    for (const auto& line : lines) EXPECT_NE(line.find("has no thread and cannot start one"), std::string::npos) << line;
}

TEST(Runtime, APoolThatCanStartNoThreadSaysSoOnceAndItsWorkWaits) {
    RefusingStarter refusing{[](std::string_view name, int) { return name.starts_with("rt-blocking-"); }};
    LogLines log;
    auto rt = Runtime::create({.workers = 1, .start_thread = refusing.starter(), .log = log.sink()});
    std::vector<std::future<Result<int, RuntimeError>>> steps;
    for (int i = 0; i < 5; ++i) steps.push_back(rt->submit_blocking([i] { return i; }));
    // The other pools go on.
    std::atomic<bool> timer_ran{false};
    ASSERT_TRUE(rt->call_after(1ms, [&] { timer_ran = true; }));
    EXPECT_TRUE(eventually([&] { return timer_ran.load(); }));
    EXPECT_EQ(steps[0].wait_for(10ms), std::future_status::timeout);
    const auto lines = log.all();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("blocking pool"), std::string::npos) << lines[0];
    rt->shutdown();
    for (auto& f : steps) {
        auto r = f.get();
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message.ends_with(" was cancelled")) << r.error().message;
    }
}

// Every start refused while the runtime is made, and the first try after it too: timers armed
// meanwhile wait, and run once a later timer gets a worker started; the pools start theirs on demand.
TEST(Runtime, TimersFireAfterAStartInWhichNoThreadCouldBeMade) {
    auto refusing_now = std::make_shared<std::atomic<bool>>(true);
    RefusingStarter refusing{[refusing_now](std::string_view, int) { return refusing_now->load(); }};
    LogLines log;
    auto rt = Runtime::create({.workers = 2, .start_thread = refusing.starter(), .log = log.sink()});
    ASSERT_EQ(rt->pool_threads(), 0u);
    std::promise<std::string> first, second;
    // Still refused: armed, with no worker to run it yet.
    ASSERT_TRUE(rt->call_after(1ms, [&] { first.set_value(current_thread_name()); }));
    refusing_now->store(false);
    ASSERT_TRUE(rt->call_after(1ms, [&] { second.set_value(current_thread_name()); }));
    auto first_ran = first.get_future(), second_ran = second.get_future();
    ASSERT_EQ(first_ran.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(second_ran.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(first_ran.get().starts_with("rt-timer-"));
    EXPECT_TRUE(second_ran.get().starts_with("rt-timer-"));
    EXPECT_EQ(rt->block_on([] { return current_thread_name(); }).substr(0, 10), "rt-worker-");
    rt->shutdown();
    // Each pool and the workers said so once at the start; the refused retry once more.
    const auto lines = log.all();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("runtime: no worker thread"); }),
              1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("runtime: still no worker thread"); }),
              1);
}

// Thread starts refused until the first timer was armed (its own try refused too): the timer still
// fires once starts are allowed, on a retry of the runtime's own when a pool thread stands, and on
// the next command when no thread of the runtime could start at all.
TEST(Runtime, ATimerArmedWhileNoWorkerCanStartFiresOnceStartsAreAllowed) {
    struct Case {
        const char* what;
        bool pools_refused;
    };
    for (const Case& c : {Case{"workers alone refused", false}, Case{"every thread refused", true}}) {
        SCOPED_TRACE(c.what);
        auto refusing_now = std::make_shared<std::atomic<bool>>(true);
        RefusingStarter refusing{[refusing_now, pools = c.pools_refused](std::string_view name, int) {
            return refusing_now->load() && (pools || name.starts_with("rt-worker-"));
        }};
        LogLines log;
        auto rt = Runtime::create({.workers = 2, .start_thread = refusing.starter(), .log = log.sink()});
        std::promise<void> fired;
        ASSERT_TRUE(rt->call_after(20ms, [&] { fired.set_value(); }));
        refusing_now->store(false);
        if (c.pools_refused) rt->spawn([] {});
        EXPECT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);
        rt->shutdown();
    }
}

namespace {

// The task pool's threads of this process by id, each with its scheduler state: 'R' running or
// ready, 'S' asleep, ...
std::map<pid_t, char> task_thread_states() {
    std::map<pid_t, char> states;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (!name.starts_with("rt-task-")) continue;
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size()) continue;
        states[static_cast<pid_t>(std::stol(task.path().filename().string()))] = line[close + 2];
    }
    return states;
}

}  // namespace

// Task threads idle, one still awake looking for work and the others asleep: new work goes to the
// one awake, which takes it without a wake-up.
TEST(Runtime, APostGoesToTheThreadLookingForWorkBeforeOneAsleep) {
    // Long enough that the first thread to go idle is still looking when the post comes.
    auto rt = Runtime::create({.workers = 1, .idle_spin = std::chrono::seconds(30)});
    Gate gates[2];
    std::atomic<int> started{0}, ended{0};
    for (Gate& gate : gates) rt->spawn([&] {
        ++started;
        gate.wait();
        ++ended;
    });
    ASSERT_TRUE(eventually([&] { return started == 2; }));
    // One after the other, so that one goes idle while the other still runs.
    gates[0].open();
    ASSERT_TRUE(eventually([&] { return ended == 1; }));
    gates[1].open();
    ASSERT_TRUE(eventually([&] { return ended == 2; }));
    pid_t awake = 0;
    ASSERT_TRUE(eventually([&] {
        const auto states = task_thread_states();
        const auto running = std::count_if(states.begin(), states.end(), [](const auto& s) { return s.second == 'R'; });
        const auto asleep = std::count_if(states.begin(), states.end(), [](const auto& s) { return s.second == 'S'; });
        if (running != 1 || asleep < 1) return false;
        awake = std::find_if(states.begin(), states.end(), [](const auto& s) { return s.second == 'R'; })->first;
        return true;
    }, 5s));
    std::promise<pid_t> ran_on;
    rt->spawn([&] { ran_on.set_value(::gettid()); });
    EXPECT_EQ(ran_on.get_future().get(), awake);
    rt->shutdown();
}

TEST(Runtime, TimersNeverQueueBehindCommandTasks) {
    auto rt = Runtime::create({.workers = 1, .task_threads = 4});
    Gate gate;
    std::atomic<int> ran{0};
    // Far more waiting tasks than the task pool takes: most of them queue.
    for (int i = 0; i < 40; ++i) rt->spawn([&] {
        gate.wait();
        ++ran;
    });
    std::promise<std::string> fired;
    ASSERT_TRUE(rt->call_after(1ms, [&] { fired.set_value(current_thread_name()); }));
    auto lane = fired.get_future();
    ASSERT_EQ(lane.wait_for(10s), std::future_status::ready) << "the timer waited behind the tasks";
    EXPECT_TRUE(lane.get().starts_with("rt-timer-"));
    EXPECT_EQ(ran.load(), 0);
    gate.open();
    // Each queued task runs once, in its turn.
    EXPECT_TRUE(eventually([&] { return ran == 40; }));
}

TEST(Runtime, ShutdownLeavesAStalledStepBehindAfterItsBound) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    std::atomic<bool> step_ended{false};
    LogLines log;
    auto rt = Runtime::create({.workers = 1, .shutdown_wait = 200ms, .log = log.sink()});
    std::atomic<bool> in_step{false};
    // A step blocked on a pipe nobody writes, as a read on a hung mount is.
    auto stalled = rt->submit_blocking([&, fd = pipe_fds[0]] {
        in_step = true;
        char byte = 0;
        (void)::read(fd, &byte, 1);
        step_ended = true;
    });
    ASSERT_TRUE(eventually([&] { return in_step.load(); }));
    std::atomic<bool> quit{false};
    std::thread stopper([&] {
        rt->shutdown();
        quit = true;
    });
    const bool returned = eventually([&] { return quit.load(); }, 2s);
    if (!returned) {
        // Joining would hang the whole test program.
        ADD_FAILURE() << "shutdown did not return";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    stopper.join();
    EXPECT_FALSE(step_ended.load());
    EXPECT_EQ(log.all(), std::vector<std::string>{"runtime: 1 busy threads left behind at shutdown"});
    EXPECT_EQ(rt->pool_threads(), 1u);
    ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
    EXPECT_TRUE(stalled.get());
    EXPECT_TRUE(eventually([&] { return rt->pool_threads() == 0; }));
    // The runtime may go before a thread left behind ends; that thread still ends cleanly.
    auto second = Runtime::create({.workers = 1, .shutdown_wait = 50ms, .log = log.sink()});
    std::atomic<bool> second_in{false}, second_ended{false};
    second->spawn([&, fd = pipe_fds[0]] {
        second_in = true;
        char byte = 0;
        (void)::read(fd, &byte, 1);
        second_ended = true;
    });
    ASSERT_TRUE(eventually([&] { return second_in.load(); }));
    second.reset();
    ASSERT_EQ(::write(pipe_fds[1], "y", 1), 1);
    EXPECT_TRUE(eventually([&] { return second_ended.load(); }));
    std::this_thread::sleep_for(20ms);  // the thread's own end, after the flag
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

namespace {

// How often each pool thread of this process has gone to sleep so far, by thread id.
std::map<std::string, long> pool_thread_sleeps() {
    std::map<std::string, long> sleeps;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (!name.starts_with("rt-task-") && !name.starts_with("rt-blocking-") && !name.starts_with("rt-timer-")) continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            constexpr std::string_view key = "voluntary_ctxt_switches:";
            if (line.starts_with(key)) sleeps[task.path().filename().string()] = std::stol(line.substr(key.size()));
        }
    }
    return sleeps;
}

}  // namespace

TEST(Runtime, PoolThreadsLeftStandingAtRestNeverWake) {
    auto rt = Runtime::create({.workers = 1, .idle_timeout = 5ms});
    std::atomic<int> done{0};
    for (int i = 0; i < 6; ++i) rt->spawn([&] {
        (void)rt->run_blocking([] { std::this_thread::sleep_for(5ms); });
        ++done;
    });
    ASSERT_TRUE(eventually([&] { return done == 6 && rt->pool_threads() == 3; }));
    // The threads that ended are joined and gone from the process.
    ASSERT_TRUE(eventually([&] { return rt->unjoined_threads() == 0 && pool_thread_sleeps().size() == 3; }))
        << pool_thread_sleeps().size();
    std::this_thread::sleep_for(50ms);  // the standing threads' last timed waits run out
    const auto before = pool_thread_sleeps();
    ASSERT_EQ(before.size(), 3u);
    // Forty idle time-outs' worth of rest.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(pool_thread_sleeps(), before);
    // And they still take work at once.
    EXPECT_EQ(rt->run_blocking([] { return 5; }).value_or(0), 5);
    std::atomic<bool> ran{false};
    rt->spawn([&] { ran = true; });
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(Runtime, WorkHandedToThreadsWhoseIdleWaitIsRunningOutRunsOnceEach) {
    auto rt = Runtime::create({.workers = 1, .idle_timeout = 1ms});
    constexpr int kRounds = 300, kPerRound = 4;
    std::vector<std::atomic<int>> ran(kRounds * kPerRound);
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kPerRound; ++i) rt->spawn([&, at = round * kPerRound + i] { ++ran[at]; });
        // About the idle time-out, so that posts meet threads just as their waits run out.
        std::this_thread::sleep_for(std::chrono::microseconds(700 + 100 * (round % 7)));
    }
    auto all_once = [&] {
        return std::all_of(ran.begin(), ran.end(), [](const std::atomic<int>& n) { return n.load() == 1; });
    };
    EXPECT_TRUE(eventually(all_once));
    rt->shutdown();
    EXPECT_TRUE(all_once());
}
