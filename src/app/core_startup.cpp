// The application core's start-up steps: the data folder, the shell opener, the assistant state,
// the quit flag and the tray.
#include "app/event_sinks.h"
#include "app/startup.h"
#include "app/tray.h"
#include "platform/shell_opener.h"
#include "shell/quit_flag.h"
#include "store/private_files.h"

namespace brimvale::app {

void register_core_startup(StartupPlan& plan) {
    plan.step({1}, "the data folder", [](SetupContext& c) -> Result<void, SetupFailure> {
        auto dir = c.app.app_data_dir();
        if (!dir) return fail(setup_failure(std::move(dir).error()));
        c.carried.manage(std::make_shared<DataFolder>(DataFolder{std::move(*dir)}));
        return {};
    });
    plan.step({2}, "creating the data folder", [](SetupContext& c) -> Result<void, SetupFailure> {
        // Only its user may read what the program keeps.
        if (auto made = store::make_private_folder(c.carried.state<DataFolder>()->path); !made)
            return fail(setup_failure(std::move(made).error()));
        return {};
    });
    plan.step({8}, "ShellOpener", [](SetupContext& c) -> Result<void, SetupFailure> {
        c.states.manage<platform::ShellOpener>(c.facilities.shell_opener());
        return {};
    });
    plan.step({18, 2}, "AssistantStateCell", [](SetupContext& c) -> Result<void, SetupFailure> {
        c.states.manage(std::make_shared<AssistantStateCell>());
        return {};
    });
    plan.step({18, 3}, "QuitFlag", [](SetupContext& c) -> Result<void, SetupFailure> {
        c.states.manage(std::make_shared<shell::QuitFlag>());
        return {};
    });
    plan.step({36}, "the tray", [](SetupContext& c) -> Result<void, SetupFailure> {
        if (auto built = build_tray(c.app); !built) return fail(setup_failure(std::move(built).error()));
        return {};
    });
}

}  // namespace brimvale::app
