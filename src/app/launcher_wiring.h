#pragma once
// What the launcher's start-up steps hand its commands and the task executor: the clock a launch
// is counted at, and the app starter that scheduled "open app" tasks go through.
#include <memory>
#include <string>

#include "base/clock.h"
#include "launcher/catalogue.h"
#include "store/store_handle.h"
#include "tasks/executor.h"

namespace brimvale::app {

// "Now" for a counted launch: the system's time, or in the harness the test clock.
struct LaunchClock {
    std::shared_ptr<const WallClock> clock;
    std::int64_t now_utc() const { return clock->now_utc(); }
};

// A scheduled task starts its app like the Apps tab does: found in the catalogue, opened through the
// launcher's opener and counted.
class LauncherAppStarter final : public tasks::AppStarter {
public:
    LauncherAppStarter(std::shared_ptr<launcher::Launcher> launcher, store::StoreHandle store)
        : m_launcher(std::move(launcher)), m_store(std::move(store)) {}
    Result<std::string, std::string> start_app(const std::string& app_id, std::int64_t now_utc) override;

private:
    std::shared_ptr<launcher::Launcher> m_launcher;
    store::StoreHandle m_store;
};

}  // namespace brimvale::app
