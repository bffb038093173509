#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "clipboard/image.h"
#include "launcher/icon_image.h"
#include "launcher/icons.h"
#include "launcher_rig.h"

using namespace brimvale;
using namespace brimvale::launcher;
using namespace std::chrono_literals;

namespace {

platform::ShellBitmap solid(int side, std::array<std::uint8_t, 4> bgra) {
    platform::ShellBitmap bitmap{side, side, {}};
    for (int i = 0; i < side * side; ++i) bitmap.bgra.insert(bitmap.bgra.end(), bgra.begin(), bgra.end());
    return bitmap;
}

clipboard::RgbaPicture decode_url(const std::string& url) {
    const std::string prefix = "data:image/png;base64,";
    EXPECT_TRUE(url.starts_with(prefix));
    auto png = base64_decode_strict(url.substr(prefix.size()));
    return *clipboard::decode_picture(*png);
}

TEST(IconImage, PixelsAndSizes) {
    EXPECT_EQ(unpremultiply_bgra({16, 32, 64, 128, 9, 9, 9, 0}),
              (std::vector<std::uint8_t>{128, 64, 32, 128, 0, 0, 0, 0}));
    EXPECT_EQ(unpremultiply_bgra({1, 2, 3, 0, 4, 5, 6, 0}), (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));

    auto big = clipboard::decode_picture(*icon_png_from_bitmap(solid(256, {0, 0, 200, 200}), 64));
    EXPECT_EQ(big->width, 64u);
    EXPECT_EQ(big->height, 64u);
    auto small = clipboard::decode_picture(*icon_png_from_bitmap(solid(48, {0, 0, 200, 200}), 64));
    EXPECT_EQ(small->width, 48u);
    EXPECT_EQ(small->pixels[0], 255);
    platform::ShellBitmap wide = solid(40, {1, 1, 1, 255});
    wide.width = 80;
    wide.height = 20;
    EXPECT_EQ(clipboard::decode_picture(*icon_png_from_bitmap(wide, 64))->height, 64u);

    EXPECT_FALSE(icon_png_from_bitmap(solid(513, {0, 0, 0, 255}), 64));
    EXPECT_FALSE(icon_png_from_bitmap({0, 0, {}}, 64));
    EXPECT_FALSE(icon_png_from_bitmap({4, 4, std::vector<std::uint8_t>(10)}, 64));
    EXPECT_EQ(clamp_icon_size(0), 16u);
    EXPECT_EQ(clamp_icon_size(17), 17u);
    EXPECT_EQ(clamp_icon_size(900), 256u);
}

TEST(Icons, RequestLimits) {
    EXPECT_TRUE(check_icon_ids({}));
    EXPECT_TRUE(check_icon_ids(std::vector<std::string>(48, "a")));
    EXPECT_EQ(check_icon_ids(std::vector<std::string>(49, "a")).error(), "too many icons requested");
    EXPECT_TRUE(check_icon_ids({std::string(32, 'a')}));
    EXPECT_EQ(check_icon_ids({std::string(33, 'a')}).error(), "too many icons requested");
}

TEST(Icons, DrawnOnceAndCachedWhileCatalogued) {
    test::LauncherRig rig;
    EXPECT_EQ(launcher_icon_urls(*rig.launcher, {"anything"}).dump(), "{}");  // before the first rebuild
    EXPECT_EQ(rig.launcher->icon_cache_size(), 0u);

    rig.set_apps({{"Mail", "mail"}, {"Plain", "plain"}});
    rig.shell->set_icon("shell:AppsFolder\\mail", solid(256, {10, 20, 40, 255}));
    rig.rebuild();
    const auto mail = rig.id_of("Mail"), plain = rig.id_of("Plain");
    const auto answer = launcher_icon_urls(*rig.launcher, {mail, plain, mail, "ffffffffffffffff"});
    ASSERT_EQ(answer.size(), 1u);
    const auto picture = decode_url(answer[mail]);
    EXPECT_EQ(picture.width, 64u);
    EXPECT_EQ((std::vector<int>{picture.pixels[0], picture.pixels[1], picture.pixels[2], picture.pixels[3]}),
              (std::vector<int>{40, 20, 10, 255}));
    EXPECT_EQ(rig.launcher->icon_cache_size(), 2u);  // the unknown id is not cached

    launcher_icon_urls(*rig.launcher, {mail, plain});
    EXPECT_EQ(rig.shell->calls(),
              (std::vector<std::string>{"list", "icon:shell:AppsFolder\\mail", "icon:shell:AppsFolder\\plain"}));

    rig.set_apps({{"Plain", "plain"}});
    rig.rebuild();
    EXPECT_EQ(launcher_icon_urls(*rig.launcher, {mail}).dump(), "{}");
}

// A job that hangs on the catalogue thread, with the reply wait measured on a test clock.
class Worker : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<platform::sim::SimAppCatalog> shell = std::make_shared<platform::sim::SimAppCatalog>();
    std::shared_ptr<AppCatalog> catalog = spawn_app_catalog(shell, {.clock = clock, .poll = 1ms});

    void wait_for_calls(std::size_t n) {
        while (shell->calls().size() < n) std::this_thread::sleep_for(1ms);
    }
};

TEST_F(Worker, GivesUpAfterTwentySecondsAndTheQueueWaitsBehindTheJob) {
    shell->set_apps(std::vector<platform::ShellApp>{{"A", "shell:AppsFolder\\a"}});
    shell->set_icon("t", solid(16, {0, 0, 0, 255}));
    shell->hold(true);
    auto listing = std::async(std::launch::async, [&] { return catalog->list_shell_apps(); });
    wait_for_calls(1);
    auto icon = std::async(std::launch::async, [&] { return catalog->render_icon("t", 64); });
    clock->advance(19s);
    EXPECT_EQ(listing.wait_for(50ms), std::future_status::timeout);
    clock->advance(1s);
    // Its caller may have read the clock for its deadline only after the moves above.
    while (listing.wait_for(1ms) != std::future_status::ready) clock->advance(1s);
    EXPECT_FALSE(listing.get());
    // The icon job waits behind the hung listing and its caller gives up on its own wait.
    while (icon.wait_for(1ms) != std::future_status::ready) clock->advance(1s);
    EXPECT_FALSE(icon.get());
    EXPECT_EQ(shell->calls(), std::vector<std::string>{"list"});
    shell->hold(false);
    wait_for_calls(2);
    EXPECT_TRUE(catalog->list_shell_apps());
    EXPECT_TRUE(catalog->render_icon("t", 64));
}

TEST_F(Worker, ListingStopsAtTheCap) {
    std::vector<platform::ShellApp> many(2100, {"A", "shell:AppsFolder\\a"});
    shell->set_apps(many);
    EXPECT_EQ(catalog->list_shell_apps()->size(), 2000u);
}

TEST(WorkerNotStarted, AnswersNothingAtOnce) {
    auto clock = std::make_shared<ManualClock>();
    auto shell = std::make_shared<platform::sim::SimAppCatalog>();
    shell->set_apps(std::vector<platform::ShellApp>{});
    auto catalog = spawn_app_catalog(shell, {.clock = clock, .fail_to_start = true});
    EXPECT_FALSE(catalog->list_shell_apps());  // the clock never moves: no wait happened
    EXPECT_FALSE(catalog->render_icon("t", 64));
    EXPECT_TRUE(shell->calls().empty());
}

}  // namespace
