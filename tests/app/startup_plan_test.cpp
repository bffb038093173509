// The start-up plan: every subsystem's steps in their fixed order, set-up stopping at the first
// failure or at a quit asked meanwhile, and the exit path stopping things in reverse after the
// quit flag.
#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "shell/quit_flag.h"

using namespace brimvale;
using namespace brimvale::app;

namespace {

TEST(StartupPlan, RunsEverySubsystemsStepsInTheirFixedOrder) {
    auto plan = build_startup_plan();
    EXPECT_TRUE(plan.faults().empty());
    std::vector<std::string> order;
    for (const auto* s : plan.steps()) order.push_back(to_string(s->number) + " " + s->what);
    const std::vector<std::string> expected = {
        "1 the data folder",
        "2 creating the data folder",
        "4 StoreHandle",
        "5 StatsCollector",
        "6 PowerGate",
        "7 WeatherService",
        "8 ShellOpener",
        "8.1 AudioEndpoint",
        "8.2 ThemeControl",
        "8.3 RadioControl",
        "9 Controls",
        "10 MediaControl and WallpaperService",
        "11 Launcher",
        "12 the first catalogue rebuild",
        "13.1 the shared Protector",
        "13.2 SnippetStore",
        "14.1 SecretStore",
        "14.2 ClipboardHistory",
        "14.3 ClipboardWriter",
        "15 the clipboard capture threads",
        "16 the scheduler",
        "17.1 ClipboardRecorder",
        "18.1 HitAreaStore",
        "18.2 AssistantStateCell",
        "18.3 QuitFlag",
        "19 RegionService and the region-shortcut thread",
        "20.1 the live shortcuts",
        "20.2 the voice events and level sink",
        "20.3 the audio-engine thread",
        "20.4 the voice recorder",
        "20.5 the voice runtime",
        "21 the voice settings",
        "22.1 WebSearchSwitch",
        "22.2 MemoryStore",
        "22.3 the web-search client",
        "22.4 the key check",
        "23 the tool host",
        "24 the assistant service",
        "25.1 attaching the assistant to the voice runtime",
        "25.2 attaching the region service to the voice runtime",
        "26 the dictation service",
        "27 the dictation-shortcut thread",
        "28 the saved assistant voice",
        "29.1 AssistantService",
        "29.2 VoiceRuntime",
        "30 finding the island window",
        "31 sizing the island window",
        "32 the island mover",
        "33 IslandMover",
        "34 showing the island",
        "35 the click-through thread",
        "36 the tray",
    };
    EXPECT_EQ(order, expected);

    std::vector<std::string> exits;
    for (const auto* e : plan.exits()) exits.push_back(to_string(e->number));
    EXPECT_EQ(exits, (std::vector<std::string>{"35", "34", "33", "27", "24", "21", "20.3", "19", "15", "4"}));
}

struct Log {
    std::vector<std::string> lines;
};

TEST(StartupPlan, StopsAtTheFirstFailureAndExitsInReverseAfterTheQuitFlag) {
    auto log = std::make_shared<Log>();
    StartupPlan plan;
    // Registered out of order on purpose: the numbers decide.
    plan.step({3}, "third", [log](SetupContext&) -> Result<void, SetupFailure> {
        log->lines.push_back("step 3");
        return fail(setup_failure("no room"));
    });
    plan.step({9}, "never", [log](SetupContext&) -> Result<void, SetupFailure> {
        log->lines.push_back("step 9");
        return {};
    });
    plan.step({1, 2}, "second", [log](SetupContext& c) -> Result<void, SetupFailure> {
        c.states.manage(std::make_shared<shell::QuitFlag>());
        log->lines.push_back("step 1.2");
        return {};
    });
    plan.step({1, 1}, "first", [log](SetupContext&) -> Result<void, SetupFailure> {
        log->lines.push_back("step 1.1");
        return {};
    });
    plan.on_exit({1, 1}, "undo first", [log](ExitContext& c) {
        log->lines.push_back(std::string("exit 1.1, quit ") + (c.states.state<shell::QuitFlag>()->is_set() ? "set" : "unset"));
    });
    plan.on_exit({3}, "undo third", [log](ExitContext&) { log->lines.push_back("exit 3"); });

    shell::StateRegistry states, carried;
    platform::Facilities facilities;
    std::shared_ptr<Runtime> runtime;
    shell::AppHandle app(nullptr);
    SetupContext setup{app, states, facilities, runtime, carried};
    auto done = plan.run_setup(setup);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text, "no room");
    EXPECT_FALSE(done.error().fatal);

    ExitContext exit{app, states};
    plan.run_exit(exit);
    EXPECT_EQ(log->lines, (std::vector<std::string>{"step 1.1", "step 1.2", "step 3", "exit 3", "exit 1.1, quit set"}));
}

// A quit asked while a step waits (as the key hook's starter waits for its thread) ends that wait
// through the context's token; the steps after it never run, and every exit step does, each for
// what of its own exists. A quit asked before set-up starts runs no step at all.
TEST(StartupPlan, AQuitAskedWhileAStepWaitsEndsTheStartAfterThatStep) {
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> lines;
        std::latch waiting{1};
        void add(std::string line) {
            std::lock_guard lock(mutex);
            lines.push_back(std::move(line));
        }
    };
    auto log = std::make_shared<Shared>();
    StartupPlan plan;
    plan.step({1}, "first", [log](SetupContext& c) -> Result<void, SetupFailure> {
        c.states.manage(std::make_shared<shell::QuitFlag>());
        log->add("step 1");
        return {};
    });
    plan.step({2}, "waits", [log](SetupContext& c) -> Result<void, SetupFailure> {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        log->waiting.count_down();
        // Nothing else ends this wait.
        const bool released = never.wait(lock, c.quit, [] { return false; });
        log->add(released ? "step 2 released" : "step 2 quit");
        return {};
    });
    plan.step({3}, "never", [log](SetupContext&) -> Result<void, SetupFailure> {
        log->add("step 3");
        return {};
    });
    for (int n : {1, 2, 3})
        plan.on_exit({n}, "undo", [log, n](ExitContext& c) {
            log->add("exit " + std::to_string(n) + (c.states.try_state<shell::QuitFlag>() ? "" : ", nothing started"));
        });

    platform::Facilities facilities;
    std::shared_ptr<Runtime> runtime;
    shell::AppHandle app(nullptr);
    {
        shell::StateRegistry states, carried;
        std::stop_source quit;
        std::jthread asker([&] {
            log->waiting.wait();
            quit.request_stop();
        });
        SetupContext setup{app, states, facilities, runtime, carried, quit.get_token()};
        EXPECT_TRUE(plan.run_setup(setup));
        ExitContext exit{app, states};
        plan.run_exit(exit);
        EXPECT_EQ(log->lines, (std::vector<std::string>{"step 1", "step 2 quit", "exit 3", "exit 2", "exit 1"}));
    }
    log->lines.clear();
    {
        shell::StateRegistry states, carried;
        std::stop_source quit;
        quit.request_stop();
        SetupContext setup{app, states, facilities, runtime, carried, quit.get_token()};
        EXPECT_TRUE(plan.run_setup(setup));
        ExitContext exit{app, states};
        plan.run_exit(exit);
        EXPECT_EQ(log->lines, (std::vector<std::string>{"exit 3, nothing started", "exit 2, nothing started",
                                                        "exit 1, nothing started"}));
    }
}

TEST(StartupPlan, ANumberUsedTwiceIsAFault) {
    StartupPlan plan;
    auto ok = [](SetupContext&) -> Result<void, SetupFailure> { return {}; };
    plan.step({5}, "one", ok);
    plan.step({5}, "other", ok);
    plan.step({5, 1}, "fine", ok);
    EXPECT_EQ(plan.faults(), (std::vector<std::string>{"start-up step 5 is both one and other"}));
}

}  // namespace
