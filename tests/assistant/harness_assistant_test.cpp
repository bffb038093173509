// A spoken question through the running program, answered by the Live fake over real TLS: speech
// into the simulated microphone, the states and transcripts on the page, the answer read back from
// the simulated speaker; and the opening failures the user is told about.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

constexpr int kRightCtrl = 0xA3;
constexpr const char* kKey = "AIzaHarnessKey_0123456789";

std::filesystem::path make_dir() {
    char pattern[] = "/tmp/brimvale-assistant-XXXXXX";
    return mkdtemp(pattern);
}

struct Rig {
    explicit Rig(peers::LiveScript script, peers::LivePeerOptions options = {})
        : dir(make_dir()), pki(dir / "pki"), peer(pki, std::move(script), options) {
        std::ofstream(dir / "endpoints.json") << R"({"gemini_live":")" << peer.url() << R"("})";
        harness = std::make_unique<Harness>(dir / "data", std::vector<std::string>{},
                                            std::vector<std::string>{"--endpoints", (dir / "endpoints.json").string(),
                                                                     "--ca-file", pki.ca_file().string()});
    }
    ~Rig() {
        harness.reset();
        std::filesystem::remove_all(dir);
    }

    void save_key() {
        EXPECT_EQ(harness->call_text(1, "secret_save", {{"name", "gemini_api_key"}, {"value", kKey}}),
                  R"({"id":1,"ok":true,"value":null})");
    }

    // Holds the talk key while the speech is fed to the microphone.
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

    // The assistant's events ("state …", "notice …", a transcript entry's JSON) up to `last` once
    // the question has been handed on.
    std::vector<std::string> events_until(const std::string& last, int frames = 4000) {
        std::vector<std::string> out;
        for (int i = 0; i < frames; ++i) {
            const std::string raw = harness->ipc().receive_text();
            auto m = nlohmann::json::parse(raw);
            const std::string name = m.value("event", "");
            if (name == "assistant-state") out.push_back("state " + m["payload"].get<std::string>());
            else if (name == "assistant-notice") out.push_back("notice " + m["payload"].get<std::string>());
            else if (name == "assistant-transcript") {
                // The payload as sent, members in their own order.
                const auto at = raw.find("\"payload\":") + 10;
                out.push_back(raw.substr(at, raw.size() - 1 - at));
            }
            else continue;
            // The recording's own end shows idle before the question is handed on.
            if (out.back() == last && std::find(out.begin(), out.end(), "state thinking") != out.end()) break;
        }
        return out;
    }

    std::filesystem::path dir;
    peers::TestPki pki;
    peers::LivePeer peer;
    std::unique_ptr<Harness> harness;
};

std::string speech() { return spoken_wav("what time is it"); }

TEST(HarnessAssistant, ASpokenQuestionIsAnsweredAloud) {
    Rig rig(peers::live_answering("What time is it?", "It is noon.", 24000));
    ASSERT_TRUE(rig.harness->ready());
    rig.save_key();
    rig.ask(speech());
    auto events = rig.events_until("state idle");
    EXPECT_EQ(events, (std::vector<std::string>{
                          "state listening",
                          "state idle",
                          "state thinking",
                          R"({"role":"user","text":"What time is it?","done":false})",
                          "state speaking",
                          R"({"role":"assistant","text":"It is noon.","done":false})",
                          R"({"role":"user","text":"What time is it?","done":true})",
                          R"({"role":"assistant","text":"It is noon.","done":true})",
                          "state idle",
                      }));
    auto logs = rig.peer.connections();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].handshake.header("x-goog-api-key"), kKey);
    ASSERT_GE(logs[0].messages.size(), 4u);
    EXPECT_EQ(logs[0].messages[1], R"({"realtimeInput":{"activityStart":{}}})");
    EXPECT_EQ(logs[0].messages.back(), R"({"realtimeInput":{"activityEnd":{}}})");

    // A second of 440 Hz tone plays in real time on the simulated speaker.
    std::size_t heard = 0;
    for (int i = 0; i < 300 && heard < 12000; ++i) {
        auto out = rig.harness->control({{"op", "speaker_read"}});
        for (const auto& v : out["samples"]) heard += std::fabs(v.get<float>()) > 0.05f;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(heard, 12000u) << "the answer did not reach the speaker";
}

TEST(HarnessAssistant, QuotaRefusalAndMissingAcknowledgement) {
    const std::string audio = speech();
    {
        Rig rig(peers::live_answering(), {429});
        ASSERT_TRUE(rig.harness->ready());
        rig.save_key();
        rig.ask(audio);
        const std::string quota =
            "notice You have used today's free Gemini questions. They reset at midnight Pacific time.";
        EXPECT_EQ(rig.events_until("state idle"),
                  (std::vector<std::string>{"state listening", "state idle", "state thinking", quota, "state idle"}));
    }
    {
        Rig rig(peers::live_silent());
        ASSERT_TRUE(rig.harness->ready());
        rig.save_key();
        rig.ask(audio);
        ASSERT_TRUE(rig.peer.wait_for_messages(0, 1));
        rig.harness->control({{"op", "clock_advance"}, {"seconds", 13}});
        EXPECT_EQ(rig.events_until("state idle"),
                  (std::vector<std::string>{"state listening", "state idle", "state thinking",
                                            "notice Could not reach Gemini. Check your connection and key.",
                                            "state idle"}));
    }
}

// A service that takes the TCP connection but never finishes opening: the 12 s connect limit runs
// on the test clock and the user is told Gemini could not be reached.
TEST(HarnessAssistant, AConnectThatNeverFinishesTimesOut) {
    const std::string audio = speech();
    for (auto stall : {peers::HandshakeStall::before_tls, peers::HandshakeStall::before_upgrade_answer}) {
        SCOPED_TRACE(static_cast<int>(stall));
        Rig rig(peers::live_answering(), {.stall = stall});
        ASSERT_TRUE(rig.harness->ready());
        rig.save_key();
        rig.ask(audio);
        ASSERT_TRUE(rig.peer.wait_for_accepts(1));
        rig.harness->control({{"op", "clock_advance"}, {"seconds", 13}});
        EXPECT_EQ(rig.events_until("state idle"),
                  (std::vector<std::string>{"state listening", "state idle", "state thinking",
                                            "notice Could not reach Gemini. Check your connection and key.",
                                            "state idle"}));
        EXPECT_TRUE(rig.peer.connections().empty());
    }
}

}  // namespace

namespace {

// Acknowledges the set-up, takes the question and then reads nothing more: our close frame is
// never read, so it is never answered.
peers::LiveScript live_deaf_after_question() {
    return [](peers::LiveConversation& c) {
        if (!c.next() || !c.send(peers::live_setup_complete())) return;
        if (!c.read_turn()) return;
        c.stall();
    };
}

}  // namespace

TEST(HarnessAssistant, ASessionEndsAtOnceThoughThePeerNeverAnswersTheClose) {
    Rig rig(live_deaf_after_question());
    ASSERT_TRUE(rig.harness->ready());
    rig.save_key();
    WsClient tester(rig.harness->ipc_url());
    tester.send({{"id", 50}, {"cmd", "assistant_test"}, {"args", nlohmann::json::object()}});
    ASSERT_TRUE(rig.peer.wait_for_messages(0, 2));

    const auto closed_at = std::chrono::steady_clock::now();
    const auto set = rig.harness->call(2, "assistant_set_memory", {{"enabled", false}});
    EXPECT_EQ(set["ok"], true) << set.dump();
    std::string answer = tester.receive_text();
    while (answer.starts_with("{\"event\"")) answer = tester.receive_text();
    // The session's close waited 12 s for the peer before; now it ends as soon as our frame is out.
    EXPECT_LT(std::chrono::steady_clock::now() - closed_at, 6s);
    EXPECT_EQ(answer,
              R"({"id":50,"ok":true,"value":{"ok":false,"message":"No answer arrived. Check the key and the connection.","report":null}})");

    // A new question opens a second session; the first one has nothing left to set idle later,
    // even once its old 12 s close wait would have passed.
    tester.send({{"id", 51}, {"cmd", "assistant_test"}, {"args", nlohmann::json::object()}});
    ASSERT_TRUE(rig.peer.wait_for_messages(1, 2));
    rig.harness->control({{"op", "clock_advance"}, {"seconds", 13}});
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(rig.harness->call_text(3, "get_assistant_state"), R"({"id":3,"ok":true,"value":"thinking"})");
}
