#pragma once
// Set-up and exit as numbered steps that each subsystem registers for itself. `setup` runs the
// start-up steps in number order; the exit path sets the quit flag (the stop signal every
// long-lived loop polls) and then runs the exit steps from the highest number down, so what
// started last stops first. A subsystem adds `app/<subsystem>_startup.cpp` with one registration
// function and names it in `build_startup_plan`; it never edits another subsystem's steps.
#include <compare>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"
#include "platform/facilities.h"
#include "shell/app.h"
#include "shell/state_registry.h"

namespace brimvale::app {

// Why set-up stopped. The shell ends the program with "Failed to setup app: " and the text; a fatal
// failure ends it with its own text alone. Either way the exit status is 101.
struct SetupFailure {
    std::string text;
    bool fatal = false;
};
inline SetupFailure setup_failure(std::string text) { return {std::move(text), false}; }
inline SetupFailure fatal_failure(std::string text) { return {std::move(text), true}; }

// What every step sees.
struct SetupContext {
    shell::AppHandle& app;
    shell::StateRegistry& states;  // the managed state, which commands take by type
    const platform::Facilities& facilities;
    const std::shared_ptr<Runtime>& runtime;
    // Objects one step builds for later steps of other subsystems without registering them (the
    // shared Protector, the voice runtime until its registration). Steps of one subsystem share
    // their own objects through what their registration function captures.
    shell::StateRegistry& carried;
    // Requested once the program is asked to quit, at any moment of the start: a step that waits
    // stops waiting, and the steps after it are left (see run_setup).
    std::stop_token quit = {};
};

// The per-user data folder, carried from the first steps to the store's.
struct DataFolder {
    std::filesystem::path path;
};

// What every exit step sees. Steps look up what they stop with optional lookups: after a failed
// set-up only part of it exists.
struct ExitContext {
    shell::AppHandle& app;
    shell::StateRegistry& states;
    // The async runtime, stopped before the store closes; absent where no runtime runs.
    Runtime* runtime = nullptr;
};

// A step's place: its number in the set-up order, and its place among the steps that share the
// number (one numbered step may build objects of several subsystems).
struct StepNumber {
    int step = 0;
    int part = 0;
    friend auto operator<=>(const StepNumber&, const StepNumber&) = default;
};
std::string to_string(StepNumber number);

using StartupFn = std::function<Result<void, SetupFailure>(SetupContext&)>;
using ExitFn = std::function<void(ExitContext&)>;

class StartupPlan {
public:
    struct Step {
        StepNumber number;
        std::string what;
        StartupFn run;
    };
    struct Exit {
        StepNumber number;
        std::string what;
        ExitFn run;
    };

    void step(StepNumber number, std::string what, StartupFn run);
    // The undoing of the start-up step `number`; runs in reverse number order at exit.
    void on_exit(StepNumber number, std::string what, ExitFn run);

    // Start-up steps in number order; exit steps from the highest number down.
    std::vector<const Step*> steps() const;
    std::vector<const Exit*> exits() const;
    // Numbers used twice; a plan with any is a wiring fault.
    std::vector<std::string> faults() const;

    // Runs every step in order and stops at the first failure. A quit asked meanwhile ends it after
    // the step under way, with success: the exit path that the quit set going runs every exit step,
    // each stopping what of its own had started.
    Result<void, SetupFailure> run_setup(SetupContext& context) const;
    // Sets the quit flag when registered, then runs every exit step.
    void run_exit(ExitContext& context) const;

private:
    std::vector<Step> m_steps;
    std::vector<Exit> m_exits;
};

// Each subsystem's registration, in app/<subsystem>_startup.cpp.
void register_core_startup(StartupPlan& plan);
void register_store_startup(StartupPlan& plan);
void register_clipboard_startup(StartupPlan& plan);
void register_island_startup(StartupPlan& plan);
void register_tasks_startup(StartupPlan& plan);
void register_voice_startup(StartupPlan& plan);
void register_launcher_startup(StartupPlan& plan);
void register_dictation_startup(StartupPlan& plan);
void register_assistant_startup(StartupPlan& plan);
void register_controls_startup(StartupPlan& plan);
void register_status_startup(StartupPlan& plan);
void register_tools_startup(StartupPlan& plan);
void register_region_startup(StartupPlan& plan);

// A fresh plan with every subsystem's steps (each run gets its own: registrations keep the objects
// their steps share).
StartupPlan build_startup_plan();

}  // namespace brimvale::app
