// The voice subsystem's start-up steps: the live shortcut configuration, the voice runtime and its
// settings load; at exit the runtime stops.
#include "app/startup.h"
#include "input/hook_shortcuts.h"
#include "store/database_error.h"
#include "store/store_handle.h"
#include "voice/voice_runtime.h"

namespace brimvale::app {

void register_voice_startup(StartupPlan& plan) {
    // The live shortcuts, which the voice runtime loads with its settings and the commands read.
    plan.step({20, 1}, "the live shortcuts", [](SetupContext& c) -> Result<void, SetupFailure> {
        c.states.manage(std::make_shared<input::HookShortcuts>());
        return {};
    });
    // The push-to-talk watcher is not started yet: voice input has no watcher in this build.
    plan.step({20, 2}, "the voice runtime", [](SetupContext& c) -> Result<void, SetupFailure> {
        c.carried.manage(voice::build_voice_runtime(c.states.state<input::HookShortcuts>(),
                                                    [](const voice::VoiceInputSettings&) {
                                                        return std::unique_ptr<voice::VoiceInputWorker>();
                                                    }));
        return {};
    });
    plan.step({21}, "the voice settings", [](SetupContext& c) -> Result<void, SetupFailure> {
        auto loaded = voice::load_voice_settings(*c.carried.state<voice::VoiceRuntime>(),
                                                 *c.states.state<store::StoreHandle>());
        if (!loaded) return fail(setup_failure(store::database_error_to_string(std::move(loaded).error())));
        return {};
    });
    plan.step({29, 2}, "VoiceRuntime", [](SetupContext& c) -> Result<void, SetupFailure> {
        c.states.manage(c.carried.state<voice::VoiceRuntime>());
        return {};
    });
    plan.on_exit({29, 2}, "stopping the voice runtime", [](ExitContext& c) {
        if (auto voice = c.states.try_state<voice::VoiceRuntime>()) voice::stop_voice_runtime(*voice);
    });
}

}  // namespace brimvale::app
