// The launcher's start-up steps: the "app-catalog" thread and the shared Launcher, then a one-shot
// thread that builds the first catalogue while set-up goes on. Neither thread is waited for: the
// catalogue thread ends when the Launcher goes, the one-shot thread when its rebuild is done.
#include <system_error>

#include "app/launcher_wiring.h"
#include "app/startup.h"
#include "base/thread.h"
#include "launcher/app_catalog.h"
#include "launcher/catalogue_follow.h"
#include "launcher/launch.h"

namespace brimvale::app {

Result<std::string, std::string> LauncherAppStarter::start_app(const std::string& app_id, std::int64_t now_utc) {
    auto name = launcher::launch_app(*m_launcher, m_store, app_id, now_utc);
    if (!name) return fail(name.error().message());
    return std::move(*name);
}

void register_launcher_startup(StartupPlan& plan) {
    plan.step({11}, "Launcher", [](SetupContext& c) -> Result<void, SetupFailure> {
        auto backend = c.facilities.app_catalog;
        auto launcher = launcher::launcher_new(c.facilities.shell_opener(), launcher::spawn_app_catalog(backend));
        launcher->set_start_menu_roots([backend] { return backend->start_menu_roots(); });
        // Apps installed or removed while the program runs come and go without a restart.
        launcher::follow_installed_apps(launcher, *backend, [runtime = c.runtime](std::function<void()> job) {
            runtime->spawn_blocking(std::move(job));
        });
        c.states.manage(launcher);
        c.states.manage(std::make_shared<LaunchClock>(LaunchClock{c.facilities.wall_clock}));
        c.carried.manage<tasks::AppStarter>(
            std::make_shared<LauncherAppStarter>(launcher, *c.states.state<store::StoreHandle>()));
        return {};
    });
    plan.step({12}, "the first catalogue rebuild", [](SetupContext& c) -> Result<void, SetupFailure> {
        try {
            NamedThread("launcher-index", [launcher = c.states.state<launcher::Launcher>()](std::stop_token) {
                launcher::build_launcher_index(*launcher);
            }).detach();
        } catch (const std::system_error&) {
            return fail(fatal_failure("failed to spawn thread"));
        }
        return {};
    });
}

}  // namespace brimvale::app
