#include "island/settings_spot_store.h"

#include <gtest/gtest.h>

#include "store/migrations.h"
#include "store/settings.h"
#include "store/temp_dir.h"

namespace brimvale::island {
namespace {

TEST(SettingsSpotStore, SavesThroughTheRuntimeAndReadsBackAtStartup) {
    test::TempDir dir;
    auto opened = store::open_store(dir / "brimvale.db");
    ASSERT_TRUE(opened);
    // One worker runs tasks in order, so a task queued after the save sees it done.
    auto runtime = Runtime::create({.workers = 1, .blocking_threads = 1});
    SettingsSpotStore spots(*opened, runtime);

    EXPECT_EQ(*spots.load_island_spot(), std::optional<std::string>{""});
    EXPECT_EQ(startup_island_spot(spots), std::nullopt);

    spots.save_island_spot("1920,0,top_right");
    runtime->block_on([] {});
    EXPECT_EQ(*store::settings_get_value(*opened, "island_spot"), std::optional<std::string>{"1920,0,top_right"});
    EXPECT_EQ(startup_island_spot(spots), (IslandSpot{1920, 0, IslandDock::top_right}));
    runtime->shutdown();
}

}  // namespace
}  // namespace brimvale::island
