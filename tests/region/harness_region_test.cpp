// A screen-region selection through the running program: started from the tray, drawn on the
// simulated screen by a scripted timeline, and handed with the next spoken question to the Live
// fake as a picture.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/base64.h"
#include "peers/live_peer.h"
#include "peers/test_pki.h"
#include "support/harness.h"
#include "support/spoken_words.h"

namespace {

using namespace brimvale::testing;
using namespace std::chrono_literals;
namespace peers = brimvale::peers;
using nlohmann::json;

constexpr int kRightCtrl = 0xA3;

std::filesystem::path make_dir() {
    char pattern[] = "/tmp/brimvale-region-XXXXXX";
    return mkdtemp(pattern);
}

std::string speech() { return spoken_wav("what is this"); }

struct Rig {
    Rig() : dir(make_dir()), pki(dir / "pki"), peer(pki, peers::live_answering("What is this?", "A chart.")) {
        std::ofstream(dir / "endpoints.json") << R"({"gemini_live":")" << peer.url() << R"("})";
        harness = std::make_unique<Harness>(dir / "data", std::vector<std::string>{},
                                            std::vector<std::string>{"--endpoints", (dir / "endpoints.json").string(),
                                                                     "--ca-file", pki.ca_file().string()});
    }
    ~Rig() {
        harness.reset();
        std::filesystem::remove_all(dir);
    }

    // The region's events as sent ("notice …" and the "region-state" payloads), up to one that
    // contains `last`.
    std::vector<std::string> region_events_until(const std::string& last) {
        std::vector<std::string> out;
        for (int i = 0; i < 4000; ++i) {
            const std::string raw = harness->ipc().receive_text();
            auto m = json::parse(raw);
            const std::string name = m.value("event", "");
            if (name == "assistant-notice") {
                // Only the region's own notice.
                const auto text = m["payload"].get<std::string>();
                if (text.ends_with(" ask about it")) out.push_back("notice " + text);
                continue;
            }
            if (name != "region-state") continue;
            const auto at = raw.find("\"payload\":") + 10;
            out.push_back(raw.substr(at, raw.size() - 1 - at));
            if (out.back().find(last) != std::string::npos) break;
        }
        return out;
    }

    // Draws a 200 × 150 box from (100, 100) on the simulated screen.
    void draw() {
        harness->control({{"op", "region_script"},
                          {"steps", json::array({{{"kind", "down"}, {"x", 100}, {"y", 100}},
                                                 {{"kind", "move"}, {"x", 300}, {"y", 100}},
                                                 {{"kind", "move"}, {"x", 300}, {"y", 250}},
                                                 {{"kind", "up"}, {"x", 100}, {"y", 250}}})}});
    }

    void ask(const std::string& wav_bytes) {
        harness->control({{"op", "mic_set"}, {"name", "Test Mic"}, {"rate", 22050}, {"channels", 1}, {"format", "i16"}});
        harness->control({{"op", "key_press"}, {"vk", kRightCtrl}});
        for (int i = 0; i < 500 && !harness->control({{"op", "mic_state"}})["recording"].get<bool>(); ++i)
            std::this_thread::sleep_for(10ms);
        harness->control({{"op", "mic_feed"}, {"wav_base64", brimvale::base64_encode(wav_bytes)}, {"paced", false}});
        for (int i = 0; i < 500 && harness->control({{"op", "mic_state"}})["queued_frames"] != 0; ++i)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);
        harness->control({{"op", "key_release"}, {"vk", kRightCtrl}});
    }

    std::filesystem::path dir;
    peers::TestPki pki;
    peers::LivePeer peer;
    std::unique_ptr<Harness> harness;
};

TEST(HarnessRegion, ATraySelectionGoesWithTheNextQuestion) {
    Rig rig;
    ASSERT_TRUE(rig.harness->ready());
    ASSERT_EQ(rig.harness->call_text(1, "secret_save", {{"name", "gemini_api_key"}, {"value", "AIzaHarnessKey_0123456789"}}),
              R"({"id":1,"ok":true,"value":null})");
    EXPECT_EQ(rig.harness->call_text(2, "region_status"),
              R"({"id":2,"ok":true,"value":{"id":null,"phase":"idle","rect":null,"message":""}})");

    rig.harness->control({{"op", "tray_click"}, {"id", "region"}});
    EXPECT_EQ(rig.region_events_until("selecting"),
              (std::vector<std::string>{
                  R"({"id":1,"phase":"selecting","rect":null,"message":"Draw around what you want to ask about. Esc cancels."})"}));
    EXPECT_EQ(rig.harness->call_text(3, "region_start"),
              R"({"id":3,"ok":false,"error":"Region selection is already running"})");

    rig.draw();
    EXPECT_EQ(rig.region_events_until("ready"),
              (std::vector<std::string>{
                  R"({"id":1,"phase":"capturing","rect":null,"message":"Capturing selected area"})",
                  "notice Hold Right Ctrl and ask about it",
                  R"({"id":1,"phase":"ready","rect":{"left":100,"top":100,"width":200,"height":150},"message":"Hold Right Ctrl and ask about it"})"}));
    EXPECT_EQ(rig.harness->control({{"op", "region_overlay"}}), (json{{"showing", false}, {"runs", 1}, {"frames", 1}}));
    const auto preview = rig.harness->call(4, "region_preview", {{"id", 1}});
    EXPECT_EQ(preview["value"].get<std::string>().rfind("data:image/jpeg;base64,", 0), 0u) << preview.dump();
    EXPECT_EQ(rig.harness->call_text(5, "region_preview", {{"id", 2}}),
              R"({"id":5,"ok":false,"error":"That capture has expired or was already consumed"})");

    rig.ask(speech());
    EXPECT_EQ(rig.region_events_until("consumed"),
              (std::vector<std::string>{R"({"id":null,"phase":"idle","rect":null,"message":"Capture consumed"})"}));
    ASSERT_TRUE(rig.peer.wait_for_messages(0, 3));
    std::string picture;
    for (int i = 0; i < 500 && picture.empty(); ++i) {
        const auto logs = rig.peer.connections();
        for (const auto& m : logs[0].messages)
            if (m.find("\"video\"") != std::string::npos) picture = m;
        if (picture.empty()) std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(picture.empty()) << "the picture did not reach the Live fake";
    auto video = json::parse(picture)["realtimeInput"]["video"];
    EXPECT_EQ(video["mimeType"], "image/jpeg");
    auto jpeg = brimvale::base64_decode_strict(video["data"].get<std::string>());
    ASSERT_TRUE(jpeg);
    ASSERT_GE(jpeg->size(), 3u);
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    EXPECT_EQ(rig.harness->call_text(6, "region_preview", {{"id", 1}}),
              R"({"id":6,"ok":false,"error":"That capture has expired or was already consumed"})");
}

TEST(HarnessRegion, WithTheVoiceShortcutOffTheReadyNoticeSaysToTurnItOn) {
    Rig rig;
    ASSERT_TRUE(rig.harness->ready());
    ASSERT_EQ(rig.harness->call_text(1, "voice_set_enabled", {{"enabled", false}}), R"({"id":1,"ok":true,"value":false})");
    ASSERT_EQ(rig.harness->call_text(2, "region_start"), R"({"id":2,"ok":true,"value":1})");
    rig.draw();
    const std::string text = "Turn on the voice shortcut to ask about it";
    EXPECT_EQ(rig.region_events_until("ready"),
              (std::vector<std::string>{
                  R"({"id":1,"phase":"capturing","rect":null,"message":"Capturing selected area"})", "notice " + text,
                  R"({"id":1,"phase":"ready","rect":{"left":100,"top":100,"width":200,"height":150},"message":")" +
                      text + "\"}"}));
}

TEST(HarnessRegion, EscapeCancelsAndBadScriptsAreRefused) {
    Rig rig;
    ASSERT_TRUE(rig.harness->ready());
    // The reply comes after the "selecting" state, which the call passes over.
    EXPECT_EQ(rig.harness->call_text(1, "region_start"), R"({"id":1,"ok":true,"value":1})");
    rig.harness->control({{"op", "region_script"}, {"steps", json::array({{{"kind", "escape"}, {"wait_ms", 20}}})}});
    EXPECT_EQ(rig.region_events_until("cancelled"),
              (std::vector<std::string>{
                  R"({"id":1,"phase":"cancelled","rect":null,"message":"Region selection cancelled"})"}));
    EXPECT_EQ(rig.harness->call_text(2, "region_cancel"), R"({"id":2,"ok":true,"value":null})");
    EXPECT_EQ(rig.harness->call_text(4, "region_status"),
              R"({"id":4,"ok":true,"value":{"id":null,"phase":"idle","rect":null,"message":""}})");

    for (const json& bad : {json{{"op", "region_script"}, {"steps", "x"}},
                            json{{"op", "region_script"}, {"steps", json::array({{{"kind", "jump"}}})}},
                            json{{"op", "region_script"}, {"steps", json::array({{{"kind", "down"}, {"x", 1e300}}})}},
                            json{{"op", "region_screen"}, {"monitors", json::array({{{"width", -1}}})}},
                            json{{"op", "region_screen"}, {"failure", 3}}}) {
        auto reply = rig.harness->control_reply(bad);
        EXPECT_FALSE(reply.value("ok", true)) << bad.dump();
        EXPECT_TRUE(reply["error"].is_string());
    }
    EXPECT_EQ(rig.harness->call_text(3, "region_preview", {{"id", "one"}}).find("\"ok\":false"), 8u);
}

}  // namespace
