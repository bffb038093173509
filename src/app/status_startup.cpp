// Start-up steps of power, media, wallpaper, statistics, the speed test and the weather. The
// power gate is the store's; these follow it.
#include "app/startup.h"
#include "controls/media.h"
#include "controls/speed_test.h"
#include "controls/stats.h"
#include "controls/wallpaper.h"
#include "controls/weather.h"

namespace brimvale::app {

void register_status_startup(StartupPlan& plan) {
    // First readings right after the database, so the first sample's rates cover the time since.
    plan.step({5}, "StatsCollector", [](SetupContext& c) -> Result<void, SetupFailure> {
        c.states.manage(std::make_shared<controls::StatsCollector>(c.facilities.system_info,
                                                                   std::make_shared<SystemMonotonicClock>()));
        return {};
    });
    plan.step({7}, "WeatherService", [](SetupContext& c) -> Result<void, SetupFailure> {
        const auto& services = *c.facilities.outside_services;
        auto weather = controls::WeatherService::create(services, services.clock.clock);
        if (!weather) return fail(fatal_failure(weather.error()));
        c.states.manage(std::move(*weather));
        // The speed test builds a client of its own for every run.
        c.states.manage(std::make_shared<controls::SpeedTest>(controls::SpeedTestSetup{
            services.endpoints.speed_test, services.tls, services.clock, c.facilities.wall_clock}));
        return {};
    });
    plan.step({10}, "MediaControl and WallpaperService", [](SetupContext& c) -> Result<void, SetupFailure> {
        c.states.manage(std::make_shared<controls::MediaControl>(c.facilities.media_sessions, c.facilities.wall_clock));
        c.states.manage(std::make_shared<controls::WallpaperService>(c.facilities.wallpaper));
        return {};
    });
}

}  // namespace brimvale::app
