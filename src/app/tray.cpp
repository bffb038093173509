#include "app/tray.h"

#include "region/region_service.h"

namespace brimvale::app {

void show_island(shell::AppHandle& app) {
    if (auto window = app.window(kIslandLabel)) (void)window->show();
}

void open_island_panel(shell::AppHandle& app) {
    show_island(app);
    app.emit(kIslandOpenEvent, nullptr);
}

void on_second_instance(shell::AppHandle& app, std::vector<std::string>, std::string) { show_island(app); }

void handle_tray_menu(shell::AppHandle& app, const std::string& id) {
    if (id == "show") {
        // The island is always on the screen: showing alone would change nothing the user sees.
        open_island_panel(app);
    } else if (id == "quit") {
        app.exit(0);
    } else if (id == "region") {
        // The page learns the outcome from "region-state".
        if (auto service = app.registry().try_state<region::RegionService>()) (void)service->region_start();
    }
}

Result<void, std::string> build_tray(shell::AppHandle& app) {
    shell::TrayItem show{"show", "Show Brimvale"};
    shell::TrayItem quit{"quit", "Quit Brimvale"};
    shell::TrayItem region{"region", "Select screen region"};
    return app.build_tray(shell::TrayConfig{"Brimvale", {show, region, quit}});
}

}  // namespace brimvale::app
