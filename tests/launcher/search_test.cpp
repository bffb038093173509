#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "launcher/launch.h"
#include "launcher/search.h"
#include "launcher_rig.h"

using namespace brimvale;
using namespace brimvale::launcher;

namespace {

std::vector<AppRecord> catalogue(const std::vector<std::string>& names) {
    std::vector<AppRecord> apps;
    for (const auto& name : names) {
        const std::string target = "shell:AppsFolder\\" + name;
        apps.push_back({app_id_for_target(target), name, target, to_lower_full(name)});
    }
    return apps;
}

std::vector<std::string> found(const std::vector<AppRecord>& apps, const UsageMap& usage, std::string_view query,
                               std::size_t limit = 40) {
    std::vector<std::string> out;
    for (const auto* app : search_apps(apps, usage, query, limit)) out.push_back(app->name);
    return out;
}

TEST(Search, Scores) {
    const std::tuple<const char*, const char*, std::optional<int>> cases[] = {
        {"Note", "note", 0},         {"Notes", "note", 1},          {"Sticky Notes", "note", 2},
        {"Denote", "note", 3},       {"Nothing", "note", std::nullopt}, {"Sticky Notes", "sticky no", 1},
        {"Sticky Notes", "y no", 3}, {"Anything", "   ", 3},         {"Sticky Notes", "  NOTE ", 2},
        {"Paint-3D", "3d", 2},       {"Ünïcode Tool", "ÜNÏ", 1}, {"x", "xy", std::nullopt},
        {"My Sticky Notes", "sticky no", 3}, {"Bar Ölmühle", "ölm", 2}, {"x·Notes", "notes", 2},
        {"Caféteria", "teria", 3},
        // Words starting past the first 64 bytes of a name.
        {"A name long enough that its last words start well past the sixty-fourth byte: Sticky Notes", "notes", 2},
        {"A name long enough that its last words start well past the sixty-fourth byte: Sticky Notes", "otes", 3},
    };
    for (const auto& [name, query, score] : cases) EXPECT_EQ(score_app(name, query), score) << name << "/" << query;
}

TEST(Search, RanksByScoreStarLaunchesThenName) {
    const auto apps = catalogue({"Nothing", "Denote", "Sticky Notes", "Notes", "Note"});
    EXPECT_EQ(found(apps, {}, "note"), (std::vector<std::string>{"Note", "Notes", "Sticky Notes", "Denote"}));
    EXPECT_EQ(found(apps, {}, "  NOTE "), found(apps, {}, "note"));
    EXPECT_EQ(found(apps, {}, "note", 2), (std::vector<std::string>{"Note", "Notes"}));
    EXPECT_TRUE(found(apps, {}, "note", 0).empty());

    const auto ties = catalogue({"Banana", "cherry", "apple", "Date"});
    UsageMap usage;
    usage[ties[1].id] = {ties[1].id, 5, 10, false};  // cherry: most launches
    usage[ties[3].id] = {ties[3].id, 0, 0, true};    // Date: starred
    EXPECT_EQ(found(ties, usage, ""), (std::vector<std::string>{"Date", "cherry", "apple", "Banana"}));
}

TEST(View, BlankQueryFillsStarredAndRecent) {
    const auto apps = catalogue({"A1", "A2", "A3", "A4", "A5", "A6", "A7", "Zed"});
    UsageMap usage;
    for (int i = 0; i < 7; ++i) usage[apps[i].id] = {apps[i].id, 1, 100 + i, false};
    usage[apps[7].id] = {apps[7].id, 0, 0, true};  // starred, never launched
    usage["0123456789abcdef"] = {"0123456789abcdef", 9, 999, true};  // no longer catalogued
    const auto json = serialize_launcher_view(build_launcher_view(apps, usage, "  ")).dump();
    const auto view = nlohmann::ordered_json::parse(json);
    EXPECT_EQ(view["starred"].dump(), R"([{"id":")" + apps[7].id + R"(","name":"Zed","starred":true,"launches":0}])");
    std::vector<std::string> recent;
    for (const auto& app : view["recent"]) recent.push_back(app["name"]);
    EXPECT_EQ(recent, (std::vector<std::string>{"A7", "A6", "A5", "A4", "A3", "A2"}));
    EXPECT_EQ(view["results"].size(), 8u);
    EXPECT_EQ(view["results"][0]["name"], "Zed");
    EXPECT_EQ(view["total_apps"], 8);
    EXPECT_TRUE(json.starts_with(R"({"starred":[)"));
    EXPECT_NE(json.find(R"(],"recent":[)"), std::string::npos);
}

TEST(View, TwoEntriesSharingAnIdShowTheLaterInTheLists) {
    auto apps = catalogue({"Old", "Other"});
    apps.push_back(apps[0]);
    apps.back().name = "New";
    apps.back().name_key = "new";
    const UsageMap usage{{apps[0].id, {apps[0].id, 2, 50, true}}};
    const auto view = build_launcher_view(apps, usage, "");
    ASSERT_EQ(view.starred.size(), 1u);
    EXPECT_EQ(view.starred[0].name, "New");
    ASSERT_EQ(view.recent.size(), 1u);
    EXPECT_EQ(view.recent[0].name, "New");
    ASSERT_EQ(view.results.size(), 3u);  // the search still ranks every entry
    EXPECT_EQ(view.results[2].name, "Other");
}

TEST(View, QueryEmptiesTheListsAndCapsResults) {
    std::vector<std::string> names;
    for (int i = 0; i < 45; ++i) names.push_back("App " + std::to_string(i));
    const auto apps = catalogue(names);
    UsageMap usage{{apps[0].id, {apps[0].id, 3, 50, true}}};
    const auto view = build_launcher_view(apps, usage, "app");
    EXPECT_TRUE(view.starred.empty());
    EXPECT_TRUE(view.recent.empty());
    EXPECT_EQ(view.results.size(), 40u);
    EXPECT_EQ(view.total_apps, 45u);
    EXPECT_TRUE(build_launcher_view({}, {}, "").results.empty());
}

class Usage : public ::testing::Test {
protected:
    void SetUp() override {
        rig.set_apps({{"Notes", "notes"}, {"Mail", "mail"}});
        rig.rebuild();
        notes = rig.id_of("Notes");
    }
    std::string row() const {
        return rig.sql("SELECT launches, last_launch_utc, starred FROM launcher_usage WHERE app_id = '" + notes + "'");
    }
    test::LauncherRig rig;
    std::string notes;
};

TEST_F(Usage, LaunchesAreCountedInTheTable) {
    EXPECT_EQ(*launch_app(*rig.launcher, rig.pool, notes, 1000), "Notes");
    EXPECT_EQ(row(), "1|1000|0\n");
    EXPECT_EQ(*launch_app(*rig.launcher, rig.pool, notes, 2000), "Notes");
    EXPECT_EQ(row(), "2|2000|0\n");
    ASSERT_EQ(rig.opened->entries().size(), 2u);
    EXPECT_EQ(rig.opened->entries()[0].target, "shell:AppsFolder\\notes");
}

TEST_F(Usage, AStarSurvivesTheFirstLaunch) {
    ASSERT_TRUE(launcher_star(*rig.launcher, rig.pool, notes, true));
    EXPECT_EQ(row(), "0|0|1\n");
    ASSERT_TRUE(launch_app(*rig.launcher, rig.pool, notes, 7));
    EXPECT_EQ(row(), "1|7|1\n");
    ASSERT_TRUE(launcher_star(*rig.launcher, rig.pool, notes, false));
    EXPECT_EQ(row(), "1|7|0\n");
}

TEST_F(Usage, Failures) {
    std::string upper = notes;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(launch_app(*rig.launcher, rig.pool, upper, 1).error().message(), "unknown app");
    EXPECT_EQ(launcher_star(*rig.launcher, rig.pool, "ffffffffffffffff", true).error().message(), "unknown app");
    EXPECT_TRUE(rig.opened->entries().empty());
    EXPECT_EQ(rig.sql("SELECT count(*) FROM launcher_usage"), "0\n");

    rig.opened->set_failing(true);
    EXPECT_EQ(launch_app(*rig.launcher, rig.pool, notes, 1).error().message(), "could not open the app");
    EXPECT_EQ(rig.sql("SELECT count(*) FROM launcher_usage"), "0\n");
    rig.opened->set_failing(false);

    // The count fails after the app was started.
    rig.sql("DROP TABLE launcher_usage");
    EXPECT_EQ(launch_app(*rig.launcher, rig.pool, notes, 1).error().message(), "database error");
    EXPECT_EQ(rig.opened->entries().back().target, "shell:AppsFolder\\notes");
    EXPECT_EQ(launcher_star(*rig.launcher, rig.pool, notes, true).error().message(), "database error");
    EXPECT_NE(launcher_view(*rig.launcher, rig.pool, "").error().find("launcher_usage"), std::string::npos);
}

TEST_F(Usage, QueryLengthCountsCharacters) {
    std::string hundred = "  ";
    for (int i = 0; i < 98; ++i) hundred += "\u00e9";
    EXPECT_TRUE(launcher_view(*rig.launcher, rig.pool, hundred));
    EXPECT_EQ(launcher_view(*rig.launcher, rig.pool, hundred + " ").error(), "query too long");
    EXPECT_EQ(launcher_view(*rig.launcher, rig.pool, std::string(101, ' ')).error(), "query too long");
}

}  // namespace
