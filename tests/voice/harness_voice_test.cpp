// Push-to-talk through the running program: the simulated talk key held while real speech (made
// here with espeak-ng) reaches the simulated microphone, the level and the clip on the page, and
// the echo read back from the simulated speaker.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/base64.h"
#include "support/harness.h"

namespace {

using namespace brimvale::testing;
using namespace std::chrono_literals;

std::filesystem::path make_temp_dir() {
    char pattern[] = "/tmp/brimvale-voice-XXXXXX";
    return mkdtemp(pattern);
}

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr int kRightCtrl = 0xA3;

}  // namespace

TEST(HarnessVoice, HeldKeyRecordsSpeechAndTheEchoComesBack) {
    const auto dir = make_temp_dir();
    const auto wav = dir / "speech.wav";
    ASSERT_EQ(std::system(("espeak-ng -w " + wav.string() + " 'one two three four five'").c_str()), 0);
    Harness harness(dir / "data");
    ASSERT_TRUE(harness.ready());

    EXPECT_EQ(harness.call_text(1, "voice_set_echo", {{"echo", true}}), R"({"id":1,"ok":true,"value":null})");
    harness.control({{"op", "mic_set"}, {"name", "Test Mic"}, {"rate", 22050}, {"channels", 1}, {"format", "i16"}});
    auto status = harness.call(2, "voice_status");
    EXPECT_EQ(status["value"]["input_device"], "Test Mic");
    EXPECT_EQ(status["value"]["enabled"], true);

    harness.control({{"op", "key_press"}, {"vk", kRightCtrl}});
    bool recording = false;
    for (int i = 0; i < 500 && !recording; ++i) {
        recording = harness.control({{"op", "mic_state"}})["recording"].get<bool>();
        if (!recording) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(recording) << "holding the talk key did not start the microphone";
    harness.control({{"op", "mic_feed"}, {"wav_base64", brimvale::base64_encode(read_bytes(wav))}, {"paced", false}});
    for (int i = 0; i < 500 && harness.control({{"op", "mic_state"}})["queued_frames"] != 0; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);  // the engine drains every 10 ms
    harness.control({{"op", "key_release"}, {"vk", kRightCtrl}});

    int levels = 0;
    float loudest = 0.0f;
    json clip;
    for (int frames = 0; frames < 2000 && clip.is_null(); ++frames) {
        auto message = harness.ipc().receive();
        if (message.value("event", "") == "voice-level") {
            ++levels;
            loudest = std::max(loudest, message["payload"].get<float>());
        }
        if (message.value("event", "") == "voice-clip") clip = message["payload"];
    }
    ASSERT_FALSE(clip.is_null());
    EXPECT_EQ(clip["outcome"], "recorded");
    EXPECT_EQ(clip["silent"], false);
    EXPECT_GT(clip["duration_ms"].get<int>(), 1000);
    EXPECT_GT(levels, 10);
    EXPECT_GT(loudest, 0.5f) << "speech should read well above the meter's floor";

    // The echo plays in real time on the simulated speaker.
    std::size_t heard = 0;
    for (int i = 0; i < 300 && heard < 24000; ++i) {
        auto out = harness.control({{"op", "speaker_read"}});
        for (const auto& v : out["samples"]) heard += std::fabs(v.get<float>()) > 0.01f;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(heard, 24000u) << "the echo did not reach the speaker";

    auto bad = harness.control_reply({{"op", "mic_feed"}, {"samples", "loud"}});
    EXPECT_EQ(bad.dump(), R"({"error":"samples must be a list of numbers","ok":false})");
    std::filesystem::remove_all(dir);
}
