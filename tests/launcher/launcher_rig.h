#pragma once
// A launcher over the simulated apps folder, a recording opener and a real database file.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "launcher/app_catalog.h"
#include "launcher/catalogue.h"
#include "platform/sim/recording_opener.h"
#include "platform/sim/sim_app_catalog.h"
#include "store/migrations.h"
#include "temp_dir.h"

namespace brimvale::test {

struct LauncherRig {
    TempDir dir;
    store::StoreHandle pool = *store::open_store(dir / "brimvale.db");
    std::shared_ptr<platform::sim::OpenerLog> opened = std::make_shared<platform::sim::OpenerLog>();
    std::shared_ptr<platform::sim::SimAppCatalog> shell = std::make_shared<platform::sim::SimAppCatalog>();
    std::shared_ptr<launcher::Launcher> launcher = launcher::launcher_new(
        std::make_shared<platform::sim::RecordingOpener>(opened), launcher::spawn_app_catalog(shell));

    void set_apps(const std::vector<std::pair<std::string, std::string>>& name_and_parsing_name) {
        std::vector<platform::ShellApp> apps;
        for (const auto& [name, parsing] : name_and_parsing_name)
            apps.push_back({name, std::string(platform::kAppsFolderPrefix) + parsing});
        shell->set_apps(apps);
    }
    std::size_t rebuild(const std::vector<std::filesystem::path>& folders = {}) {
        return launcher::rebuild_catalog(*launcher, folders);
    }
    std::string id_of(const std::string& name) const {
        for (const auto& app : launcher->apps_snapshot())
            if (app.name == name) return app.id;
        return "";
    }
    std::string sql(const std::string& statement) const { return sqlite3_cli(dir / "brimvale.db", statement); }
};

inline void touch(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

}  // namespace brimvale::test
