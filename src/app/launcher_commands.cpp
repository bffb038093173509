// Commands of the app launcher: the view, launching, stars, icons and the rebuild on demand.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_modules.h"
#include "app/launcher_wiring.h"
#include "launcher/icons.h"
#include "launcher/launch.h"
#include "launcher/search.h"

namespace brimvale::app {

void register_launcher_commands(CommandTable& table) {
    using launcher::Launcher;
    using store::StoreHandle;
    auto pool = [] { return state<StoreHandle>("pool"); };
    auto apps = [] { return state<Launcher>("launcher"); };
    using Json = Result<nlohmann::ordered_json, std::string>;

    table.add(command(
        "launcher_view", Mode::async,
        [](const StoreHandle& s, const Launcher& l, const std::string& query) -> Json {
            BRIMVALE_TRY(auto view, launcher::launcher_view(l, s, query));
            return launcher::serialize_launcher_view(view);
        },
        pool(), apps(), arg<std::string>("query")));
    table.add(command(
        "launcher_launch", Mode::async,
        [](const StoreHandle& s, const Launcher& l, const LaunchClock& clock, const std::string& id) {
            return launcher::launch_app(l, s, id, clock.now_utc());
        },
        pool(), apps(), internal_state<LaunchClock>("clock"), arg<std::string>("id")));
    table.add(command(
        "launcher_star", Mode::async,
        [](const StoreHandle& s, const Launcher& l, const std::string& id, bool starred) {
            return launcher::launcher_star(l, s, id, starred);
        },
        pool(), apps(), arg<std::string>("id"), arg<bool>("starred")));
    table.add(command(
        "launcher_icons", Mode::async,
        [](Runtime& runtime, std::shared_ptr<Launcher> l, const std::vector<std::string>& ids) -> Json {
            BRIMVALE_TRY_VOID(launcher::check_icon_ids(ids));
            // Each icon may wait 20 seconds for the catalogue thread: never on an async worker.
            auto urls = runtime.run_blocking([l, ids] { return launcher::launcher_icon_urls(*l, ids); });
            if (!urls) return fail(runtime_error_to_string(std::move(urls).error()));
            return std::move(*urls);
        },
        runtime(), apps(), arg<std::vector<std::string>>("ids")));
    table.add(command(
        "launcher_refresh", Mode::async,
        [](Runtime& runtime, std::shared_ptr<Launcher> l) -> Result<std::uint64_t, std::string> {
            auto count = runtime.run_blocking([l] { return launcher::build_launcher_index(*l); });
            if (!count) return fail(runtime_error_to_string(std::move(count).error()));
            return static_cast<std::uint64_t>(*count);
        },
        runtime(), apps()));
}

}  // namespace brimvale::app
