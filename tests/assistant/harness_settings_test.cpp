// The assistant's settings, status, memory and key-check commands through the whole program, with
// the Gemini REST API pointed at a loopback stand-in over TLS; the choices survive a restart.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "peers/gemini_rest_peer.h"
#include "peers/test_pki.h"
#include "store/memories.h"
#include "store/migrations.h"
#include "support/harness.h"
#include "temp_dir.h"

namespace brimvale {
namespace {

using nlohmann::json;
using testing::Harness;

const std::string kKey = "AIzaSyD-example_key.0123456789";

class HarnessAssistant : public ::testing::Test {
protected:
    void SetUp() override {
        peer.answer_key(kKey, 200);
        std::ofstream(m_dir / "endpoints.json")
            << json{{"gemini_rest", peer.base_url()}, {"web_search", "https://127.0.0.1:1/mcp"}}.dump();
        start();
    }
    void start() {
        m_harness = std::make_unique<Harness>(
            m_dir / "data", std::vector<std::string>{"XDG_CONFIG_HOME=" + (m_dir / "config").string()},
            std::vector<std::string>{"--endpoints", (m_dir / "endpoints.json").string(), "--ca-file", pki.ca_file().string()});
        ASSERT_TRUE(m_harness->ready());
    }
    // Calls one at a time under one id, so a reply can be written out in full before the call.
    std::string call(const std::string& cmd, json args = json::object()) { return m_harness->call_text(1, cmd, std::move(args)); }
    static std::string ok(const std::string& value) { return R"({"id":1,"ok":true,"value":)" + value + "}"; }
    static std::string err(const std::string& text) { return R"({"id":1,"ok":false,"error":")" + text + "\"}"; }
    json status() { return json::parse(call("assistant_status"))["value"]; }

    test::TempDir m_dir;
    peers::TestPki pki{m_dir / "pki"};
    peers::GeminiRestPeer peer{pki.loopback_server()};
    std::unique_ptr<Harness> m_harness;
};

TEST_F(HarnessAssistant, StatusSwitchesAndVoiceSurviveARestart) {
    auto text = call("assistant_status");
    EXPECT_EQ(text.substr(0, text.find(",\"voices\"")),
              R"({"id":1,"ok":true,"value":{"enabled":true,"has_key":false,"web_search":true,"voice":"","dictation":true,"memory":true)");
    EXPECT_EQ(status()["voices"].size(), 30u);
    EXPECT_TRUE(text.ends_with(R"(],"offline_speech":true}})")) << text;

    EXPECT_EQ(call("assistant_set_voice", {{"voice", " zephyr "}}), ok("null"));
    EXPECT_EQ(call("assistant_set_voice", {{"voice", "Zephyrs"}}), err("that voice is not available"));
    for (const auto* cmd : {"assistant_set_web_search", "assistant_set_memory", "assistant_set_dictation", "assistant_set_enabled"})
        EXPECT_EQ(call(cmd, {{"enabled", false}}), ok("null")) << cmd;
    EXPECT_TRUE(call("assistant_set_memory", {{"enabled", "no"}}).starts_with(R"({"id":1,"ok":false)"));
    EXPECT_EQ(call("assistant_stop"), ok("null"));

    const auto expected = json{{"enabled", false}, {"has_key", false}, {"web_search", false},
                               {"voice", "Zephyr"}, {"dictation", false}, {"memory", false}, {"offline_speech", true}};
    auto now = status();
    now.erase("voices");
    EXPECT_EQ(now, expected);

    m_harness.reset();
    start();
    now = status();
    now.erase("voices");
    EXPECT_EQ(now, expected);
    EXPECT_EQ(call("assistant_set_voice", {{"voice", "  "}}), ok("null"));
    EXPECT_EQ(status()["voice"], "");
}

// Without the offline recogniser the status says so, and a start of it fails as the real one does.
TEST_F(HarnessAssistant, StatusSaysWhetherTheOfflineRecogniserIsInstalled) {
    ASSERT_EQ(m_harness->control({{"op", "speech_set"}, {"installed", false}}), nullptr);
    EXPECT_EQ(status()["offline_speech"], false);
    ASSERT_EQ(m_harness->control({{"op", "speech_set"}}), nullptr);
    EXPECT_EQ(status()["offline_speech"], true);
    EXPECT_FALSE(m_harness->control_reply({{"op", "speech_set"}, {"installed", "no"}}).value("ok", true));
}

TEST_F(HarnessAssistant, KeyCheckAgainstTheRestStandIn) {
    EXPECT_EQ(call("gemini_check_key"), err("no key is saved yet"));
    EXPECT_TRUE(peer.requests().empty());
    ASSERT_EQ(call("secret_save", {{"name", "gemini_api_key"}, {"value", kKey}}), ok("null"));
    EXPECT_EQ(status()["has_key"], true);
    EXPECT_EQ(call("gemini_check_key"), ok(R"({"outcome":"valid","message":"The key works."})"));
    peer.answer_key(kKey, 429);
    EXPECT_EQ(call("gemini_check_key"),
              ok(R"({"outcome":"rate_limited","message":"The key looks valid, but its free quota is used up for now."})"));
    ASSERT_EQ(peer.requests().size(), 2u);
    EXPECT_EQ(peer.requests()[0].header("x-goog-api-key"), kKey);
}

TEST_F(HarnessAssistant, TheAssistantTestWithoutALiveSession) {
    EXPECT_EQ(call("assistant_test"),
              ok(R"({"ok":false,"message":"No answer arrived. Check the key and the connection.","report":null})"));
}

TEST_F(HarnessAssistant, MemoriesAreListedEditedAndForgottenSealed) {
    EXPECT_EQ(call("memory_list"), ok("[]"));
    // Saved the way the assistant's remember tool saves them, through the same key and database.
    ASSERT_EQ(call("secret_save", {{"name", "gemini_api_key"}, {"value", kKey}}), ok("null"));
    auto pool = store::open_store(m_dir / "data" / "brimvale.db");
    ASSERT_TRUE(pool);
    store::MemoryStore memories(*pool, store::make_key_file_protector(m_dir / "config" / "brimvale" / "protector.key"),
                                std::make_shared<SystemWallClock>(), true);
    const auto first = memories.memories_add("Prefers metric units");
    const auto second = memories.memories_add("Walks the dog at seven");
    ASSERT_TRUE(first && second);

    auto listed = json::parse(call("memory_list"))["value"];
    ASSERT_EQ(listed.size(), 2u);
    // Newest first: the later one (in the same second, the higher id) leads.
    EXPECT_EQ(listed[0]["text"], "Walks the dog at seven");
    EXPECT_EQ(listed[1]["text"], "Prefers metric units");

    auto updated = json::parse(call("memory_update", {{"id", first->id}, {"text", "  Prefers   Celsius "}}));
    ASSERT_TRUE(updated["ok"].get<bool>()) << updated.dump();
    EXPECT_EQ(updated["value"]["text"], "Prefers Celsius");
    EXPECT_EQ(updated["value"]["id"], first->id);
    EXPECT_EQ(call("memory_update", {{"id", 999}, {"text", "x"}}), err("no saved memory matches that"));
    EXPECT_EQ(call("memory_update", {{"id", first->id}, {"text", "my password is hunter2"}}),
              err("passwords, codes, card or account numbers are never remembered"));
    EXPECT_EQ(call("memory_update", {{"id", first->id}, {"text", "tab\there"}}),
              err("a memory must be 1 to 300 characters on one line"));
    EXPECT_EQ(call("memory_remove", {{"id", 999}}), ok("false"));
    EXPECT_EQ(call("memory_remove", {{"id", second->id}}), ok("true"));

    m_harness.reset();
    pool->close();
    for (const auto* file : {"brimvale.db", "brimvale.db-wal"}) {
        const auto bytes = test::read_file_bytes(m_dir / "data" / file);
        EXPECT_EQ(bytes.find("Celsius"), std::string::npos) << file;
        EXPECT_EQ(bytes.find("metric"), std::string::npos) << file;
    }
    start();
    EXPECT_EQ(json::parse(call("memory_list"))["value"][0]["text"], "Prefers Celsius");
    EXPECT_EQ(call("memory_clear"), ok("1"));
    EXPECT_EQ(call("memory_clear"), ok("0"));
}

}  // namespace
}  // namespace brimvale
