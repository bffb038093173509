// The voice table as the settings list it, applying a voice, and the assistant test's verdicts against a
// scripted service.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "assistant/assistant_control.h"
#include "assistant/assistant_test.h"
#include "assistant/protocol.h"

using namespace brimvale;
using namespace brimvale::assistant;

namespace {

// Answers a prompt with `report` (or drops the reply unsent), from another thread as a session would.
class ScriptedService final : public AssistantControl {
public:
    std::optional<AssistantTurn> report;
    bool keep_waiting = false;  // holds the reply without answering
    std::string prompt;
    int closes = 0;
    std::optional<std::string> voice;

    void start_prompt_turn(std::string text, std::shared_ptr<std::promise<AssistantTurn>> reply) override {
        prompt = std::move(text);
        if (keep_waiting) {
            m_held = std::move(reply);
            return;
        }
        m_worker = std::thread([reply = std::move(reply), report = report]() mutable {
            if (report) reply->set_value(*report);
        });
    }
    void close_session() override { ++closes; }
    std::optional<std::string> read_voice() const override { return voice; }
    void replace_voice(std::optional<std::string> next) override {
        if (next != voice) close_session();
        voice = std::move(next);
    }
    ~ScriptedService() override {
        if (m_worker.joinable()) m_worker.join();
    }

private:
    std::thread m_worker;
    std::shared_ptr<std::promise<AssistantTurn>> m_held;
};

}  // namespace

TEST(Voices, TableAndMatching) {
    EXPECT_EQ(prebuilt_voices_json()[0].dump(), R"({"name":"Zephyr","style":"Bright"})");
    EXPECT_EQ(prebuilt_voices_json()[29].dump(), R"({"name":"Sulafat","style":"Warm"})");
    EXPECT_EQ(find_prebuilt_voice("KORE")->name, "Kore");
    for (const auto* refused : {"Zephyrs", " Kore", "K\xc3\xb3re", "", "Kor"})
        EXPECT_FALSE(find_prebuilt_voice(refused)) << refused;
}

TEST(Voices, ApplyingClosesTheSessionOnlyOnAChange) {
    ScriptedService service;
    apply_assistant_voice(service, "puck");
    EXPECT_EQ(service.voice, "Puck");
    EXPECT_EQ(service.closes, 1);
    apply_assistant_voice(service, "PUCK");
    EXPECT_EQ(service.closes, 1);
    // An unknown name chooses no voice, which is a change.
    apply_assistant_voice(service, "nobody");
    EXPECT_EQ(service.voice, std::nullopt);
    EXPECT_EQ(service.closes, 2);
    apply_assistant_voice(service, std::nullopt);
    EXPECT_EQ(service.closes, 2);
}

TEST(AssistantTest, Verdicts) {
    struct Case {
        const char* name;
        std::optional<AssistantTurn> report;
        std::string expected;
    };
    const Case cases[] = {
        {"spoken, not transcribed", AssistantTurn{"", "", 1200, {"get_status"}, false},
         R"({"ok":true,"message":"Gemini answered out loud.","report":{"you_said":"","answer":"","audio_ms":1200,"tools":["get_status"],"search_enabled":false}})"},
        {"transcribed, silenced", AssistantTurn{"", "It is noon.", 0, {"get_status", "get_status"}, false},
         R"({"ok":true,"message":"Gemini answered without audio.","report":{"you_said":"","answer":"It is noon.","audio_ms":0,"tools":["get_status","get_status"],"search_enabled":false}})"},
        {"neither", AssistantTurn{},
         R"({"ok":false,"message":"Gemini answered without audio.","report":{"you_said":"","answer":"","audio_ms":0,"tools":[],"search_enabled":false}})"},
        {"no report", std::nullopt,
         R"({"ok":false,"message":"No answer arrived. Check the key and the connection.","report":null})"},
    };
    for (const auto& c : cases) {
        ScriptedService service;
        service.report = c.report;
        EXPECT_EQ(run_assistant_test(service).dump(), c.expected) << c.name;
        EXPECT_EQ(service.prompt, kAssistantTestPrompt);
    }
    EXPECT_EQ(kAssistantTestPrompt.size(), 102u);
}

TEST(AssistantTest, AWaitThatRunsOutAnswersNoAnswer) {
    ScriptedService service;
    service.keep_waiting = true;
    EXPECT_EQ(run_assistant_test(service, std::chrono::milliseconds(1))["report"], nullptr);
    // A turn that ends without a report answers at once.
    ScriptedService dropping;
    EXPECT_EQ(run_assistant_test(dropping)["ok"], false);
}
