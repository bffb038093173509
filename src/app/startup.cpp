#include "app/startup.h"

#include <algorithm>
#include <map>

#include "shell/quit_flag.h"

namespace brimvale::app {

std::string to_string(StepNumber number) {
    return std::to_string(number.step) + (number.part ? "." + std::to_string(number.part) : "");
}

void StartupPlan::step(StepNumber number, std::string what, StartupFn run) {
    m_steps.push_back({number, std::move(what), std::move(run)});
}

void StartupPlan::on_exit(StepNumber number, std::string what, ExitFn run) {
    m_exits.push_back({number, std::move(what), std::move(run)});
}

std::vector<const StartupPlan::Step*> StartupPlan::steps() const {
    std::vector<const Step*> out;
    for (const auto& s : m_steps) out.push_back(&s);
    std::ranges::stable_sort(out, {}, &Step::number);
    return out;
}

std::vector<const StartupPlan::Exit*> StartupPlan::exits() const {
    std::vector<const Exit*> out;
    for (const auto& e : m_exits) out.push_back(&e);
    std::ranges::stable_sort(out, std::greater<>{}, &Exit::number);
    return out;
}

std::vector<std::string> StartupPlan::faults() const {
    std::vector<std::string> out;
    std::map<StepNumber, const std::string*> seen;
    for (const auto& s : m_steps)
        if (auto [it, fresh] = seen.try_emplace(s.number, &s.what); !fresh)
            out.push_back("start-up step " + to_string(s.number) + " is both " + *it->second + " and " + s.what);
    seen.clear();
    for (const auto& e : m_exits)
        if (auto [it, fresh] = seen.try_emplace(e.number, &e.what); !fresh)
            out.push_back("exit step " + to_string(e.number) + " is both " + *it->second + " and " + e.what);
    return out;
}

Result<void, SetupFailure> StartupPlan::run_setup(SetupContext& context) const {
    for (const auto* s : steps()) {
        if (context.quit.stop_requested()) return {};
        BRIMVALE_TRY_VOID(s->run(context));
    }
    return {};
}

void StartupPlan::run_exit(ExitContext& context) const {
    if (auto flag = context.states.try_state<shell::QuitFlag>()) flag->set();
    for (const auto* e : exits()) e->run(context);
}

StartupPlan build_startup_plan() {
    StartupPlan plan;
    register_core_startup(plan);
    register_store_startup(plan);
    register_clipboard_startup(plan);
    register_tasks_startup(plan);
    register_island_startup(plan);
    register_voice_startup(plan);
    register_launcher_startup(plan);
    register_dictation_startup(plan);
    register_assistant_startup(plan);
    register_controls_startup(plan);
    register_status_startup(plan);
    register_tools_startup(plan);
    register_region_startup(plan);
    return plan;
}

}  // namespace brimvale::app
