// The launcher through the whole program: the catalogue the simulated desktop lists, searched,
// starred, launched and drawn over the page bridge, and the control operations that drive it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "base/base64.h"
#include "support/harness.h"
#include "temp_dir.h"

namespace brimvale {
namespace {

using nlohmann::json;
using testing::Harness;

constexpr const char* kNotes = "e312629afd1fe752";

std::string summary(const std::string& id, const std::string& name, bool starred, int launches) {
    return R"({"id":")" + id + R"(","name":")" + name + R"(","starred":)" + (starred ? "true" : "false") +
           R"(,"launches":)" + std::to_string(launches) + "}";
}

class HarnessLauncher : public ::testing::Test {
protected:
    test::TempDir m_dir;
    Harness m_harness{m_dir.path(), {"TZ=UTC"}};
    int m_id = 0;

    // The reply as sent, less its leading id.
    std::string call_text(const std::string& cmd, json args = json::object()) {
        const int id = ++m_id;
        auto text = m_harness.call_text(id, cmd, std::move(args));
        const std::string prefix = R"({"id":)" + std::to_string(id) + ",";
        EXPECT_TRUE(text.starts_with(prefix)) << text;
        return text.starts_with(prefix) ? "{" + text.substr(prefix.size()) : text;
    }
    // The reply of a call that succeeds: its value.
    json value(const std::string& cmd, json args = json::object()) {
        auto reply = json::parse(call_text(cmd, std::move(args)));
        EXPECT_TRUE(reply.value("ok", false)) << cmd << " " << reply.dump();
        return reply["value"];
    }
    static std::string ok_text(const std::string& value_text) { return R"({"ok":true,"value":)" + value_text + "}"; }
    static std::string error_text(const std::string& error) {
        return R"({"ok":false,"error":)" + json(error).dump() + "}";
    }

    // The start-up rebuild runs beside set-up: wait for it before changing what it reads.
    std::map<std::string, std::string> wait_for_catalogue() {
        for (int i = 0; i < 1000; ++i) {
            auto view = value("launcher_view", {{"query", ""}});
            if (view["total_apps"].get<int>() > 0) {
                std::map<std::string, std::string> ids;
                for (const auto& app : view["results"]) ids[app["name"]] = app["id"];
                return ids;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the start-up catalogue never came";
        return {};
    }
};

TEST_F(HarnessLauncher, AppsAreSearchedStarredAndLaunchedThroughTheBridge) {
    ASSERT_TRUE(m_harness.ready());
    auto ids = wait_for_catalogue();
    ASSERT_EQ(ids.size(), 5u);
    ASSERT_EQ(ids["Notes"], kNotes);

    EXPECT_EQ(call_text("launcher_view", {{"query", "  NOTES "}}),
              ok_text(R"({"starred":[],"recent":[],"results":[)" + summary(kNotes, "Notes", false, 0) +
                      R"(],"total_apps":5})"));

    EXPECT_EQ(call_text("launcher_star", {{"id", kNotes}, {"starred", true}}), ok_text("null"));
    EXPECT_EQ(call_text("launcher_launch", {{"id", ids["Mail"]}}), ok_text(R"("Mail")"));
    m_harness.control({{"op", "clock_advance"}, {"seconds", 10}});
    EXPECT_EQ(call_text("launcher_launch", {{"id", kNotes}}), ok_text(R"("Notes")"));
    auto opened = m_harness.control({{"op", "opener_log"}});
    ASSERT_EQ(opened.size(), 2u) << opened.dump();
    EXPECT_EQ(opened[0]["target"], "shell:AppsFolder\\Sample.Mail!App");
    EXPECT_EQ(opened[1]["target"], "shell:AppsFolder\\Sample.Notes!App");

    // Starred first, then by launches, then by name; the latest launch leads the recent list.
    const auto notes = summary(kNotes, "Notes", true, 1);
    const auto mail = summary(ids["Mail"], "Mail", false, 1);
    EXPECT_EQ(call_text("launcher_view", {{"query", "   "}}),
              ok_text(R"({"starred":[)" + notes + R"(],"recent":[)" + notes + "," + mail + R"(],"results":[)" + notes +
                      "," + mail + "," + summary(ids["Calculator"], "Calculator", false, 0) + "," +
                      summary(ids["Photos"], "Photos", false, 0) + "," + summary(ids["Terminal"], "Terminal", false, 0) +
                      R"(],"total_apps":5})"));

    // A launch the desktop refuses is not counted.
    m_harness.control({{"op", "opener_fail"}, {"failing", true}});
    EXPECT_EQ(call_text("launcher_launch", {{"id", ids["Mail"]}}), error_text("could not open the app"));
    m_harness.control({{"op", "opener_fail"}, {"failing", false}});
    EXPECT_EQ(value("launcher_view", {{"query", "mail"}})["results"][0]["launches"], 1);

    const struct {
        std::string cmd;
        json args;
        std::string error;
    } refusals[] = {
        {"launcher_launch", {{"id", "E312629AFD1FE752"}}, "unknown app"},
        {"launcher_star", {{"id", "0000000000000000"}, {"starred", true}}, "unknown app"},
        {"launcher_view", {{"query", std::string(101, ' ')}}, "query too long"},
        {"launcher_launch", json::object(),
         "invalid args `id` for command `launcher_launch`: command launcher_launch missing required key id"},
        {"launcher_star", {{"id", kNotes}, {"starred", "yes"}},
         "invalid args `starred` for command `launcher_star`: invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& r : refusals) EXPECT_EQ(call_text(r.cmd, r.args), error_text(r.error)) << r.cmd << r.args.dump();
    EXPECT_EQ(value("launcher_view", {{"query", std::string(100, 'x')}})["results"].size(), 0u);
}

TEST_F(HarnessLauncher, IconsAreDrawnOnceAndSentAtMostSixtyFourPixels) {
    ASSERT_TRUE(m_harness.ready());
    const std::string big_target = "shell:AppsFolder\\Sample.Big!App";
    m_harness.control({{"op", "apps_set"}, {"apps", {{{"name", "Notes"}, {"target", "shell:AppsFolder\\Sample.Notes!App"}},
                                                     {{"name", "Big"}, {"target", big_target}},
                                                     {{"name", "Plain"}, {"target", "shell:AppsFolder\\Plain"}}}}});
    m_harness.control({{"op", "app_icon_set"}, {"target", big_target}, {"width", 256}, {"height", 256},
                       {"fill", {10, 20, 30, 255}}});
    wait_for_catalogue();
    EXPECT_EQ(value("launcher_refresh").get<int>(), 3);
    auto ids = wait_for_catalogue();

    auto icons = value("launcher_icons", {{"ids", {ids["Big"], ids["Plain"], "ffffffffffffffff", ids["Big"], kNotes}}});
    ASSERT_EQ(icons.size(), 2u) << icons.dump();
    const std::string prefix = "data:image/png;base64,";
    ASSERT_TRUE(icons[ids["Big"]].get<std::string>().starts_with(prefix));
    auto png = base64_decode_strict(icons[ids["Big"]].get<std::string>().substr(prefix.size()));
    ASSERT_TRUE(png);
    ASSERT_GE(png->size(), 24u);
    auto be32 = [&](std::size_t at) {
        return ((*png)[at] << 24) | ((*png)[at + 1] << 16) | ((*png)[at + 2] << 8) | (*png)[at + 3];
    };
    EXPECT_EQ(be32(16), 64) << "width";
    EXPECT_EQ(be32(20), 64) << "height";
    EXPECT_TRUE(icons.contains(kNotes));

    // Answered from the cache: the desktop draws each icon once, a missing one included.
    value("launcher_icons", {{"ids", {ids["Big"], ids["Plain"]}}});
    int drawn = 0;
    for (const auto& call : m_harness.control({{"op", "app_catalog_calls"}}))
        drawn += call.get<std::string>().starts_with("icon:");
    EXPECT_EQ(drawn, 3);

    EXPECT_EQ(call_text("launcher_icons", {{"ids", json::array()}}), ok_text("{}"));
    EXPECT_EQ(call_text("launcher_icons", {{"ids", std::vector<std::string>(49, kNotes)}}),
              error_text("too many icons requested"));
    EXPECT_EQ(call_text("launcher_icons", {{"ids", {std::string(33, 'a')}}}), error_text("too many icons requested"));
    EXPECT_EQ(call_text("launcher_icons", {{"ids", {std::string(32, 'a')}}}), ok_text("{}"));
}

TEST_F(HarnessLauncher, WithoutAppsFolderTheStartMenuShortcutsAreTheCatalogue) {
    ASSERT_TRUE(m_harness.ready());
    wait_for_catalogue();
    const auto root = m_dir.path() / "roaming";
    const auto programs = root / "Microsoft" / "Windows" / "Start Menu" / "Programs";
    std::filesystem::create_directories(programs / "Tools");
    for (const auto& file : {programs / "Editor.lnk", programs / "Tools" / "Uninstall Editor.lnk",
                             programs / "Tools" / "Paint.LNK", programs / "notes.url"})
        std::ofstream(file) << "shortcut";

    m_harness.control({{"op", "apps_set"}, {"apps", nullptr}});
    m_harness.control({{"op", "start_menu_set"}, {"user", root.string()}});
    EXPECT_EQ(call_text("launcher_refresh"), ok_text("2"));
    auto results = value("launcher_view", {{"query", ""}})["results"];
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["name"], "Editor");
    EXPECT_EQ(results[1]["name"], "Paint");
    EXPECT_EQ(value("launcher_launch", {{"id", results[1]["id"]}}), "Paint");
    EXPECT_EQ(m_harness.control({{"op", "opener_log"}})[0]["target"], (programs / "Tools" / "Paint.LNK").string());

    // An apps folder with apps wins again; an empty one falls back to the shortcuts.
    m_harness.control({{"op", "apps_set"}, {"apps", {{{"name", " Uninstall Tool"}, {"target", "shell:AppsFolder\\U"}},
                                                     {{"name", "  Mail  "}, {"target", "shell:AppsFolder\\M"}},
                                                     {{"name", "MAIL"}, {"target", "shell:AppsFolder\\M2"}}}}});
    EXPECT_EQ(call_text("launcher_refresh"), ok_text("1"));
    EXPECT_EQ(value("launcher_view", {{"query", "mail"}})["results"][0]["name"], "Mail");
    m_harness.control({{"op", "apps_set"}, {"apps", json::array()}});
    EXPECT_EQ(call_text("launcher_refresh"), ok_text("2"));
    m_harness.control({{"op", "start_menu_set"}});
    EXPECT_EQ(call_text("launcher_refresh"), ok_text("0"));
    EXPECT_EQ(call_text("launcher_view", {{"query", ""}}),
              ok_text(R"({"starred":[],"recent":[],"results":[],"total_apps":0})"));
}

TEST_F(HarnessLauncher, ControlOperationsCheckEveryField) {
    ASSERT_TRUE(m_harness.ready());
    const struct {
        json request;
        std::string error;
    } cases[] = {
        {{{"op", "apps_set"}}, "apps is required: a list of apps, or null"},
        {{{"op", "apps_set"}, {"apps", "Notes"}}, "apps must be a list of apps, or null"},
        {{{"op", "apps_set"}, {"apps", {1}}}, "each app must be an object with a name and a target"},
        {{{"op", "apps_set"}, {"apps", {{{"name", "A"}}}}}, "target must be a text"},
        {{{"op", "apps_set"}, {"apps", {{{"name", 5}, {"target", "t"}}}}}, "name must be a text"},
        {{{"op", "start_menu_set"}, {"user", 3}}, "user must be a folder path or null"},
        {{{"op", "start_menu_set"}, {"all_users", ""}}, "all_users must be a folder path or null"},
        {{{"op", "app_icon_set"}, {"width", 1}, {"height", 1}, {"fill", {0, 0, 0, 0}}}, "target must be a text"},
        {{{"op", "app_icon_set"}, {"target", "t"}, {"width", 1025}, {"height", 1}, {"fill", {0, 0, 0, 0}}},
         "width must be a whole number up to 1024"},
        {{{"op", "app_icon_set"}, {"target", "t"}, {"width", 1}, {"height", -1}, {"fill", {0, 0, 0, 0}}},
         "height must be a whole number up to 1024"},
        {{{"op", "app_icon_set"}, {"target", "t"}, {"width", 1}, {"height", 1}, {"fill", {0, 0, 256, 0}}},
         "fill must be [blue, green, red, alpha], each 0..255"},
        {{{"op", "app_icon_set"}, {"target", "t"}, {"width", 1}, {"height", 1}, {"fill", {0, 0}}},
         "fill must be [blue, green, red, alpha]"},
        {{{"op", "app_icon_set"}, {"target", "t"}, {"width", 2}, {"height", 1}, {"base64", "AAAAAA=="}},
         "base64 must hold width × height × 4 bytes"},
        {{{"op", "app_icon_set"}, {"target", "t"}, {"width", 1}, {"height", 1}}, "fill or base64 is required"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m_harness.control_text(c.request), R"({"error":)" + json(c.error).dump() + R"(,"ok":false})")
            << c.request.dump();
    // Nothing was changed by the refusals: the start-up catalogue is the default one.
    EXPECT_EQ(wait_for_catalogue().size(), 5u);
    EXPECT_EQ(call_text("launcher_refresh"), ok_text("5"));
}

TEST_F(HarnessLauncher, AScheduledOpenAppTaskLaunchesThroughTheLauncher) {
    ASSERT_TRUE(m_harness.ready());
    wait_for_catalogue();
    const auto now = m_harness.control({{"op", "clock_advance"}, {"seconds", 0}})["now_utc"].get<std::int64_t>();
    const auto at = (now / 60 + 2) * 60;
    const auto day = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(at)));
    const std::chrono::year_month_day ymd(day);
    const auto rest = at - std::chrono::sys_seconds(day).time_since_epoch().count();
    char date[16], time[8];
    std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    std::snprintf(time, sizeof time, "%02d:%02d", static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60));
    for (const char* app : {kNotes, "0000000000000000"}) {
        auto added = value("tasks_add", {{"input",
                                          {{"title", "Open"},
                                           {"action_kind", "open_app"},
                                           {"action_payload", app},
                                           {"recurrence", "none"},
                                           {"time", time},
                                           {"date", date},
                                           {"missed_policy", "run_once"}}}});
        ASSERT_TRUE(added.is_number()) << added.dump();
    }
    m_harness.control({{"op", "clock_advance"}, {"seconds", at + 1 - now}});
    json runs;
    // Both runs written and finished.
    auto finished = [&] {
        if (runs.size() < 2) return false;
        for (const auto& run : runs)
            if (run["status"] != "ok" && run["status"] != "failed") return false;
        return true;
    };
    for (int i = 0; i < 3000 && !finished(); ++i) {
        runs = value("tasks_runs", {{"limit", 10}});
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(runs.size(), 2u) << runs.dump();
    std::multiset<std::string> details{runs[0]["detail"], runs[1]["detail"]};
    EXPECT_EQ(details, (std::multiset<std::string>{"opened Notes", "unknown app"}));
    auto opened = m_harness.control({{"op", "opener_log"}});
    ASSERT_EQ(opened.size(), 1u) << opened.dump();
    EXPECT_EQ(opened[0]["target"], "shell:AppsFolder\\Sample.Notes!App");
    EXPECT_EQ(call_text("launcher_view", {{"query", "notes"}}),
              ok_text(R"({"starred":[],"recent":[],"results":[)" + summary(kNotes, "Notes", false, 1) +
                      R"(],"total_apps":5})"));
}

}  // namespace
}  // namespace brimvale
