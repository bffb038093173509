#include <gtest/gtest.h>

#include <algorithm>

#include "launcher/catalogue.h"
#include "launcher/catalogue_follow.h"
#include "launcher_rig.h"

using namespace brimvale;
using namespace brimvale::launcher;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names(const std::vector<AppRecord>& apps) {
    std::vector<std::string> out;
    for (const auto& app : apps) out.push_back(app.name);
    return out;
}

TEST(AppIds, DependOnTheTargetAloneIgnoringCase) {
    EXPECT_EQ(app_id_for_target("shell:AppsFolder\\Sample.Notes!App"), "e312629afd1fe752");
    EXPECT_EQ(app_id_for_target("SHELL:APPSFOLDER\\SAMPLE.NOTES!APP"), "e312629afd1fe752");
    // Full case mapping, and a path that is not UTF-8 hashes as its repaired text.
    EXPECT_EQ(app_id_for_target("\xC3\x84pp"), app_id_for_target("\xC3\xA4pp"));
    EXPECT_EQ(app_id_for_target("/a/\xFF.lnk"), app_id_for_target("/a/\xEF\xBF\xBD.lnk"));
    const std::string empty = app_id_for_target("");
    EXPECT_EQ(empty.size(), 16u);
    EXPECT_EQ(empty.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(AppNames, Exclusions) {
    const std::pair<const char*, bool> cases[] = {
        {"Uninstall Foo", true}, {"Foo ReadMe", true}, {"Remove Foo", true}, {"REMOVE foo", true},
        {"Foo UNINSTALLER", true}, {"Removed Items", false}, {"Foo (remove)", false}, {"Remove", false},
        {"Notes", false},
    };
    for (const auto& [name, excluded] : cases) EXPECT_EQ(is_excluded_app_name(name), excluded) << name;
}

TEST(StartMenu, FoldersFromTheRootsThatAreSet) {
    EXPECT_TRUE(start_menu_folders({}).empty());
    auto both = start_menu_folders({fs::path("/u"), fs::path("/all")});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0], fs::path("/u/Microsoft/Windows/Start Menu/Programs"));
    EXPECT_EQ(start_menu_folders({std::nullopt, fs::path("/all")}).front(),
              fs::path("/all/Microsoft/Windows/Start Menu/Programs"));
}

class Catalogue : public ::testing::Test {
protected:
    test::LauncherRig rig;
    fs::path user = rig.dir / "user";
    fs::path all = rig.dir / "all";
};

TEST_F(Catalogue, StartMenuWalkKeepsShortcutsOnly) {
    for (const char* file : {"Uninstall Foo.lnk", "Foo ReadMe.lnk", "Remove Foo.lnk", "Removed Items.lnk",
                             "Foo (remove).lnk", "App.LNK", "Web.url", "Odd.lnk2", " Spaced .lnk", "Notes.lnk",
                             "Tools/Deep.lnk"})
        test::touch(user / file);
    test::touch(all / "NOTES.lnk");
    test::touch(all / "Shared.lnk");
    // Six levels below a programs folder is read; seven is not.
    test::touch(user / "1/2/3/4/5/6/Six.lnk");
    test::touch(user / "1/2/3/4/5/6/7/Seven.lnk");
    // A linked folder is not entered.
    test::touch(rig.dir / "elsewhere/Linked.lnk");
    fs::create_directory_symlink(rig.dir / "elsewhere", user / "link");

    rig.shell->set_apps(std::nullopt);
    EXPECT_EQ(rig.rebuild({user, all}), 8u);
    const auto apps = rig.launcher->apps_snapshot();
    EXPECT_EQ(names(apps), (std::vector<std::string>{" Spaced ", "App", "Deep", "Foo (remove)", "Notes",
                                                     "Removed Items", "Shared", "Six"}));
    // The user's folder wins over all users' for one name.
    auto notes = std::find_if(apps.begin(), apps.end(), [](const auto& a) { return a.name == "Notes"; });
    EXPECT_EQ(notes->target, (user / "Notes.lnk").string());
    EXPECT_EQ(notes->id, app_id_for_target((user / "Notes.lnk").string()));
}

TEST_F(Catalogue, AppsFolderNamesTrimmedFilteredAndFirstOneWins) {
    test::touch(user / "FromStartMenu.lnk");
    rig.set_apps({{"  Mail  ", "mail!App"}, {"   ", "blank!App"}, {"Site", "https://example.com"},
                  {"Uninstall Mail", "u!App"}, {"MAIL", "second.mail!App"}, {"banana", "b!App"}, {"Apple", "a!App"}});
    EXPECT_EQ(rig.rebuild({user}), 3u);
    const auto apps = rig.launcher->apps_snapshot();
    EXPECT_EQ(names(apps), (std::vector<std::string>{"Apple", "banana", "Mail"}));
    EXPECT_EQ(apps[2].target, "shell:AppsFolder\\mail!App");
    EXPECT_EQ(rig.shell->calls(), std::vector<std::string>{"list"});
}

TEST_F(Catalogue, StartMenuOnlyWhenTheAppsFolderYieldsNoApp) {
    test::touch(user / "Calc.lnk");
    const std::optional<std::vector<platform::ShellApp>> yields_nothing[] = {
        std::nullopt, std::vector<platform::ShellApp>{},
        std::vector<platform::ShellApp>{{"Remove Me", "shell:AppsFolder\\r"}, {" ", "shell:AppsFolder\\s"}}};
    for (const auto& listing : yields_nothing) {
        rig.shell->set_apps(listing);
        EXPECT_EQ(rig.rebuild({user}), 1u);
        EXPECT_EQ(rig.launcher->apps_snapshot().front().name, "Calc");
    }
    // No source at all: an empty catalogue, and the icon cache with it.
    rig.launcher->store_icon("x", std::nullopt);
    rig.shell->set_apps(std::nullopt);
    EXPECT_EQ(rig.rebuild({}), 0u);
    EXPECT_EQ(rig.launcher->icon_cache_size(), 0u);
}

TEST_F(Catalogue, RebuildDropsTheIconsOfAppsThatLeft) {
    rig.set_apps({{"Mail", "mail"}, {"Notes", "notes"}});
    rig.rebuild();
    rig.launcher->store_icon(rig.id_of("Mail"), "data:image/png;base64,AA==");
    rig.launcher->store_icon(rig.id_of("Notes"), std::nullopt);
    const std::string notes = rig.id_of("Notes");
    rig.set_apps({{"Notes", "notes"}});
    rig.rebuild();
    EXPECT_EQ(rig.launcher->icon_cache_size(), 1u);
    EXPECT_TRUE(rig.launcher->cached_icon(notes).has_value());
}

TEST(CatalogueWithoutWorker, GoesStraightToTheStartMenu) {
    test::TempDir dir;
    test::touch(dir / "Only.lnk");
    auto launcher = launcher_new(std::make_shared<platform::sim::RecordingOpener>(
                                     std::make_shared<platform::sim::OpenerLog>()),
                                 nullptr);
    EXPECT_EQ(rebuild_catalog(*launcher, {dir.path()}), 1u);
}

// Changes reported while a rebuild runs fold into one more rebuild after it; a change after that
// starts a new one.
TEST(RebuildQueue, FoldsChangesDuringARebuildIntoOneMore) {
    std::vector<std::function<void()>> started;
    int rebuilds = 0;
    std::shared_ptr<RebuildQueue> queue;
    queue = std::make_shared<RebuildQueue>([&](std::function<void()> job) { started.push_back(std::move(job)); },
                                           [&] {
                                               if (++rebuilds == 1) {
                                                   queue->request();
                                                   queue->request();
                                               }
                                           });
    queue->request();
    queue->request();
    ASSERT_EQ(started.size(), 1u);
    started[0]();
    EXPECT_EQ(rebuilds, 2);
    queue->request();
    ASSERT_EQ(started.size(), 2u);
    started[1]();
    EXPECT_EQ(rebuilds, 3);
}

}  // namespace
