// What each action kind does and the outcome text it leaves in the run history.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/recording_opener.h"
#include "tasks/executor.h"

namespace brimvale::tasks {
namespace {

struct ScriptedApps final : AppStarter {
    Result<std::string, std::string> answer = std::string("Calculator");
    std::vector<std::string> asked;
    Result<std::string, std::string> start_app(const std::string& id, std::int64_t) override {
        asked.push_back(id);
        return answer;
    }
};

struct Rig {
    std::vector<std::pair<std::string, std::string>> events;
    Result<void, std::string> emit_result;
    std::shared_ptr<platform::sim::OpenerLog> log = std::make_shared<platform::sim::OpenerLog>();
    std::shared_ptr<ScriptedApps> apps = std::make_shared<ScriptedApps>();
    TaskExecutor executor{[this](std::string_view event, nlohmann::ordered_json payload) -> Result<void, std::string> {
                              events.emplace_back(std::string(event), payload.dump());
                              return emit_result;
                          },
                          std::make_shared<platform::sim::RecordingOpener>(log), apps, nullptr};
    RunOutcome run(const std::string& kind, const std::string& payload, const std::string& title = "Title") {
        return executor.execute_task_action(kind, payload, title);
    }
};

TEST(TaskExecutor, ReminderFiresItsTitleToThePage) {
    Rig rig;
    auto out = rig.run("reminder", "ignored", "");
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.detail, "notified");
    ASSERT_EQ(rig.events.size(), 1u);
    EXPECT_EQ(rig.events[0].first, "reminder-fired");
    EXPECT_EQ(rig.events[0].second, R"({"title":""})");

    rig.emit_result = fail(std::string("the page is gone"));
    out = rig.run("reminder", "");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.detail, "the page is gone");
}

// With a delivering sink a reminder's outcome is the page's getting it, told later; other kinds
// answer at once as before.
TEST(TaskExecutor, AReminderIsNotifiedOnlyOnceThePageHasIt) {
    std::vector<std::function<void(Result<void, std::string>)>> waiting;
    std::vector<std::string> payloads;
    TaskExecutor executor(nullptr, std::make_shared<platform::sim::RecordingOpener>(std::make_shared<platform::sim::OpenerLog>()),
                          nullptr, nullptr,
                          [&](std::string_view event, nlohmann::ordered_json payload,
                              std::function<void(Result<void, std::string>)> delivered) {
                              payloads.push_back(std::string(event) + " " + payload.dump());
                              waiting.push_back(std::move(delivered));
                          });
    std::vector<RunOutcome> outcomes;
    auto keep = [&outcomes](RunOutcome o) { outcomes.push_back(std::move(o)); };
    executor.execute_task_action_then("reminder", "", "Stretch", keep);
    executor.execute_task_action_then("reminder", "", "Drink", keep);
    EXPECT_EQ(payloads, (std::vector<std::string>{R"(reminder-fired {"title":"Stretch"})", R"(reminder-fired {"title":"Drink"})"}));
    EXPECT_TRUE(outcomes.empty());
    waiting.at(0)({});
    waiting.at(1)(fail(std::string("the island's page was not ready to show it")));
    executor.execute_task_action_then("open_url", "https://example.org", "", keep);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(outcomes[0].ok);
    EXPECT_EQ(outcomes[0].detail, "notified");
    EXPECT_FALSE(outcomes[1].ok);
    EXPECT_EQ(outcomes[1].detail, "the island's page was not ready to show it");
    EXPECT_EQ(outcomes[2].detail, "opened link");
}

TEST(TaskExecutor, LinksOpenOnlyWhenTheyAreWebAddresses) {
    Rig rig;
    auto out = rig.run("open_url", "https://example.org/a");
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.detail, "opened link");
    for (const char* bad : {"ftp://example.org", "example.org", "https://exa mple.org"}) {
        out = rig.run("open_url", bad);
        EXPECT_FALSE(out.ok) << bad;
        EXPECT_EQ(out.detail, "could not open the target") << bad;
    }
    EXPECT_EQ(rig.log->entries().size(), 1u) << "refused links never reach the shell";
    rig.log->set_failing(true);
    EXPECT_EQ(rig.run("open_url", "https://example.org").detail, "could not open the target");
}

TEST(TaskExecutor, AppsStartThroughTheStarterWithItsTexts) {
    Rig rig;
    auto out = rig.run("open_app", "org.gnome.Calculator");
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.detail, "opened Calculator");
    EXPECT_EQ(rig.apps->asked, std::vector<std::string>{"org.gnome.Calculator"});
    for (const char* text : {"unknown app", "could not open the app", "database error"}) {
        rig.apps->answer = fail(std::string(text));
        out = rig.run("open_app", "x");
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.detail, text);
    }
}

TEST(TaskExecutor, KindsAreMatchedExactly) {
    Rig rig;
    for (const char* kind : {"Reminder", "reminders", "remind", "OPEN_URL", "open_ap", ""}) {
        auto out = rig.run(kind, "https://example.org");
        EXPECT_FALSE(out.ok) << kind;
        EXPECT_EQ(out.detail, "unsupported action") << kind;
    }
    EXPECT_TRUE(rig.events.empty());
    EXPECT_TRUE(rig.log->entries().empty());
    EXPECT_TRUE(rig.apps->asked.empty());
}

}  // namespace
}  // namespace brimvale::tasks
