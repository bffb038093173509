#include "island/settings_spot_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "store/migrations.h"
#include "store/settings.h"
#include "store/temp_dir.h"

namespace brimvale::island {
namespace {

TEST(SettingsSpotStore, SavesThroughTheRuntimeAndReadsBackAtStartup) {
    test::TempDir dir;
    auto opened = store::open_store(dir / "brimvale.db");
    ASSERT_TRUE(opened);
    auto runtime = Runtime::create();
    SettingsSpotStore spots(*opened, runtime);

    EXPECT_EQ(*spots.load_island_spot(), std::optional<std::string>{""});
    EXPECT_EQ(startup_island_spot(spots), std::nullopt);

    spots.save_island_spot("1920,0,top_right");
    // The save runs as a task of its own; nobody waits for it.
    const std::optional<std::string> saved{"1920,0,top_right"};
    for (int i = 0; i < 500 && *store::settings_get_value(*opened, "island_spot") != saved; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(*store::settings_get_value(*opened, "island_spot"), saved);
    EXPECT_EQ(startup_island_spot(spots), (IslandSpot{1920, 0, IslandDock::top_right}));
    runtime->shutdown();
}

}  // namespace
}  // namespace brimvale::island
