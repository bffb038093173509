// Dictation through the running program: the chord held on the simulated keyboard, speech fed to
// the microphone while the simulated recogniser hears words, the live text on the page, and the
// text Gemini (a loopback fake over TLS) cleaned up typed into the simulated window in front.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "peers/gemini_interactions_peer.h"
#include "peers/test_pki.h"
#include "support/harness.h"

namespace {

using namespace brimvale::testing;
using namespace std::chrono_literals;
using brimvale::peers::GeminiInteractionsPeer;

constexpr int kLeftCtrl = 0xA2;
constexpr int kLeftWin = 0x5B;

std::filesystem::path make_temp_dir() {
    char pattern[] = "/tmp/brimvale-dictation-XXXXXX";
    return mkdtemp(pattern);
}

// Reads page messages until `event` arrives with `payload` (any payload when null); the notices
// read on the way go to `notices`.
bool wait_for_event(Harness& harness, const std::string& event, const json& payload,
                    std::vector<std::string>* notices = nullptr) {
    for (int frames = 0; frames < 5000; ++frames) {
        auto message = harness.ipc().receive();
        if (notices && message.value("event", "") == "assistant-notice") notices->push_back(message["payload"]);
        if (message.value("event", "") != event) continue;
        if (payload.is_null() || message["payload"] == payload) return true;
    }
    return false;
}

// One dictation of `words`: the chord held, speech heard, `before_release` run, the chord let go.
// Notices read meanwhile go to `notices`.
void dictate(Harness& harness, const std::string& words, std::vector<std::string>& notices,
             const std::function<void()>& before_release = {}) {
    harness.control({{"op", "key_press"}, {"vk", kLeftCtrl}});
    harness.control({{"op", "key_press"}, {"vk", kLeftWin}});
    ASSERT_TRUE(wait_for_event(harness, "voice-state", json{{"state", "listening"}}, &notices));
    for (int i = 0; i < 500 && !harness.control({{"op", "speech_state"}})["running"].get<bool>(); ++i)
        std::this_thread::sleep_for(10ms);
    std::vector<float> speech(48000);
    for (std::size_t i = 0; i < speech.size(); ++i) speech[i] = 0.4f * std::sin(0.05f * static_cast<float>(i));
    harness.control({{"op", "mic_feed"}, {"samples", speech}, {"paced", false}});
    harness.control({{"op", "speech_hear"}, {"text", words}, {"final", true}});
    ASSERT_TRUE(wait_for_event(harness, "dictation-live", words, &notices));
    for (int i = 0; i < 500 && harness.control({{"op", "mic_state"}})["queued_frames"] != 0; ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);  // the engine drains every 10 ms
    if (before_release) before_release();
    harness.control({{"op", "key_release"}, {"vk", kLeftWin}});
    harness.control({{"op", "key_release"}, {"vk", kLeftCtrl}});
}

// Adds the notices the page is sent up to and with `last`.
void notices_until(Harness& harness, const std::string& last, std::vector<std::string>& notices) {
    (void)wait_for_event(harness, "assistant-notice", last, &notices);
}

}  // namespace

// With no key the text goes in as heard, and the notice says why it was not cleaned up; a dictation
// whose window changed before delivery ends on that, with nothing after it.
TEST(HarnessDictation, NoticesSayWhatHappened) {
    const auto dir = make_temp_dir();
    Harness harness(dir / "data");
    ASSERT_TRUE(harness.ready());
    harness.control({{"op", "typing_focus"}, {"window", 4242}});

    constexpr const char* kNoKey = "Typed without cleanup because no Gemini key is set.";
    constexpr const char* kWindowSwitched = "Dictation not typed: you switched to another window.";
    std::vector<std::string> notices;
    dictate(harness, "hello world", notices);
    notices_until(harness, kNoKey, notices);
    dictate(harness, "not for you", notices, [&] { harness.control({{"op", "typing_focus"}, {"window", 5151}}); });
    notices_until(harness, kWindowSwitched, notices);
    // The next dictation's notices follow straight after: nothing came between.
    dictate(harness, "again", notices);
    notices_until(harness, kNoKey, notices);
    EXPECT_EQ(notices, (std::vector<std::string>{"Typed 2 words", kNoKey, kWindowSwitched, "Typed 1 word", kNoKey}));
    const auto typed = harness.control({{"op", "typing_read"}});
    for (const auto& window : typed["windows"])
        EXPECT_EQ(window["text"], window["window"] == 4242 ? "hello world" : "again") << window.dump();
}

TEST(HarnessDictation, HeldChordTypesTheCleanedTextIntoTheWindowInFront) {
    const auto dir = make_temp_dir();
    brimvale::peers::TestPki pki(dir / "pki");
    GeminiInteractionsPeer gemini(&pki);
    gemini.queue(GeminiInteractionsPeer::model_text("Hello, world."));
    std::ofstream(dir / "endpoints.json") << json{{"gemini_rest", gemini.base_url()}}.dump();
    Harness harness(dir / "data", {},
                    {"--endpoints", (dir / "endpoints.json").string(), "--ca-file", pki.ca_file().string()});
    ASSERT_TRUE(harness.ready());
    EXPECT_EQ(harness.call_text(1, "secret_save", {{"name", "gemini_api_key"}, {"value", "AIzaHarnessKey-0123456789"}}),
              R"({"id":1,"ok":true,"value":null})");
    harness.control({{"op", "typing_focus"}, {"window", 4242}});

    harness.control({{"op", "key_press"}, {"vk", kLeftCtrl}});
    harness.control({{"op", "key_press"}, {"vk", kLeftWin}});
    ASSERT_TRUE(wait_for_event(harness, "voice-state", json{{"state", "listening"}}));
    for (int i = 0; i < 500 && !harness.control({{"op", "speech_state"}})["running"].get<bool>(); ++i)
        std::this_thread::sleep_for(10ms);
    std::vector<float> speech(48000);
    for (std::size_t i = 0; i < speech.size(); ++i) speech[i] = 0.4f * std::sin(0.05f * static_cast<float>(i));
    harness.control({{"op", "mic_feed"}, {"samples", speech}, {"paced", false}});
    EXPECT_EQ(harness.control({{"op", "speech_hear"}, {"text", "um hello"}}), true);
    ASSERT_TRUE(wait_for_event(harness, "dictation-live", "um hello"));
    harness.control({{"op", "speech_hear"}, {"text", "um hello world"}, {"final", true}});
    ASSERT_TRUE(wait_for_event(harness, "dictation-live", "um hello world"));
    for (int i = 0; i < 500 && harness.control({{"op", "mic_state"}})["queued_frames"] != 0; ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);  // the engine drains every 10 ms

    harness.control({{"op", "key_release"}, {"vk", kLeftWin}});
    harness.control({{"op", "key_release"}, {"vk", kLeftCtrl}});
    ASSERT_TRUE(wait_for_event(harness, "assistant-notice", "Typed 2 words"));

    const auto typed = harness.control({{"op", "typing_read"}});
    EXPECT_EQ(typed["foreground"], 4242);
    ASSERT_EQ(typed["windows"].size(), 1u);
    EXPECT_EQ(typed["windows"][0]["text"], "Hello, world.");
    ASSERT_EQ(gemini.requests().size(), 1u);
    EXPECT_NE(gemini.requests()[0].body.find(R"("text":"um hello world")"), std::string::npos);

    std::ifstream log(dir / "data" / "logs" / "dictation.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("shortcut start state=Idle"), std::string::npos);
    EXPECT_NE(text.find("live path cleaned=true"), std::string::npos);
    EXPECT_NE(text.find("deliver: typing result ok=true"), std::string::npos);
    EXPECT_EQ(text.find("AIzaHarnessKey"), std::string::npos);
}

TEST(HarnessDictation, ControlOpsCheckTheirFields) {
    const auto dir = make_temp_dir();
    Harness harness(dir / "data");
    ASSERT_TRUE(harness.ready());
    for (const auto& bad : {json{{"op", "typing_focus"}, {"window", "front"}}, json{{"op", "typing_focus"}},
                            json{{"op", "typing_block"}, {"window", 0}}, json{{"op", "speech_hear"}, {"text", 5}},
                            json{{"op", "speech_set"}, {"script", {{{"after_ms", -1}, {"text", "x"}}}}},
                            json{{"op", "speech_set"}, {"fail_start", "yes"}}}) {
        auto reply = harness.control_reply(bad);
        EXPECT_EQ(reply["ok"], false) << bad.dump();
    }
    EXPECT_EQ(harness.control({{"op", "speech_hear"}, {"text", "nobody listens"}}), false);
}

TEST(HarnessDictation, SwitchingDictationOffEndsTheOneUnderWay) {
    const auto dir = make_temp_dir();
    Harness harness(dir / "data");
    ASSERT_TRUE(harness.ready());
    harness.control({{"op", "typing_focus"}, {"window", 4242}});
    harness.control({{"op", "key_press"}, {"vk", kLeftCtrl}});
    harness.control({{"op", "key_press"}, {"vk", kLeftWin}});
    ASSERT_TRUE(wait_for_event(harness, "voice-state", json{{"state", "listening"}}));
    for (int i = 0; i < 500 && !harness.control({{"op", "speech_state"}})["running"].get<bool>(); ++i)
        std::this_thread::sleep_for(10ms);

    // The idle state may come before or after the reply: read both off the page's channel.
    harness.ipc().send({{"id", 1}, {"cmd", "assistant_set_dictation"}, {"args", {{"enabled", false}}}});
    bool replied = false, idle = false;
    for (int frames = 0; frames < 5000 && !(replied && idle); ++frames) {
        const auto message = harness.ipc().receive();
        if (message.contains("event")) idle = idle || (message["event"] == "voice-state" && message["payload"] == json{{"state", "idle"}});
        else {
            EXPECT_EQ(message, json::parse(R"({"id":1,"ok":true,"value":null})"));
            replied = true;
        }
    }
    ASSERT_TRUE(replied && idle);
    bool stopped = false;
    for (int i = 0; i < 500 && !stopped; ++i) {
        stopped = !harness.control({{"op", "speech_state"}})["running"].get<bool>();
        if (!stopped) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(stopped) << "the recogniser still runs after dictation was switched off";
    harness.control({{"op", "key_release"}, {"vk", kLeftWin}});
    harness.control({{"op", "key_release"}, {"vk", kLeftCtrl}});
    const auto typed = harness.control({{"op", "typing_read"}});
    for (const auto& window : typed["windows"]) EXPECT_EQ(window["text"], "");
}
