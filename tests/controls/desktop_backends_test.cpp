// The quick controls' desktop backends against real services started here.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "controls/commands.h"
#include "platform/audio_host.h"
#include "platform/linux/pulse_loop.h"
#include "store/temp_dir.h"
#include "support/private_pulse.h"

using namespace brimvale;
using namespace brimvale::controls;
using namespace std::chrono_literals;

namespace {

int sh(const std::string& command) { return std::system(command.c_str()); }

std::string out(const std::string& command) {
    std::string text;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return text;
    std::array<char, 512> buf{};
    while (auto n = std::fread(buf.data(), 1, buf.size(), pipe.get())) text.append(buf.data(), n);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string dump(const auto& value) { return nlohmann::ordered_json(value).dump(); }

}  // namespace

class PulseControls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new test::TempDir();
        started = brimvale::testing::start_private_pulse(dir->path(),
                                               "load-module module-null-sink sink_name=speaker sink_properties=device.description=Desk-Speaker\n"
                                               "load-module module-null-sink sink_name=headset sink_properties=device.description=Headset\n"
                                               "set-default-sink speaker\n");
        // Two programs playing: silence that lasts, each with its own application name.
        const auto wav = (dir->path() / "quiet.wav").string();
        sh("sox -n -r 44100 -c 2 " + wav + " trim 0 60 2>/dev/null");
        sh("paplay --client-name=Music " + wav + " >/dev/null 2>&1 & echo $! > " + (dir->path() / "p1").string());
        sh("paplay --client-name=podcast " + wav + " >/dev/null 2>&1 & echo $! > " + (dir->path() / "p2").string());
        for (int i = 0; started && i < 100 && out("pactl list short sink-inputs | wc -l") != "2"; ++i)
            std::this_thread::sleep_for(50ms);
    }
    static void TearDownTestSuite() {
        sh("kill $(cat " + (dir->path() / "p1").string() + ") $(cat " + (dir->path() / "p2").string() + ") 2>/dev/null");
        brimvale::testing::stop_private_pulse();
        delete dir;
    }
    void SetUp() override {
        ASSERT_TRUE(started) << "pulseaudio did not start";
        ASSERT_EQ(out("pactl list short sink-inputs | wc -l"), "2");
        sh("pactl set-default-sink speaker && pactl set-sink-volume speaker 50% && pactl set-sink-mute speaker 0");
        for (const auto& id : inputs()) sh("pactl move-sink-input " + id + " speaker");
    }
    void TearDown() override { rt->shutdown(); }

    static std::vector<std::string> inputs() {
        std::vector<std::string> ids;
        std::istringstream list(out("pactl list short sink-inputs | cut -f1"));
        for (std::string id; std::getline(list, id);) ids.push_back(id);
        return ids;
    }

    static inline test::TempDir* dir = nullptr;
    static inline bool started = false;
    std::shared_ptr<platform::SoundControl> sound = platform::make_pulse_sound_control();
    AudioEndpoint audio{sound};
    AudioOutputs outputs{sound};
    AudioMixer mixer{sound};
    std::shared_ptr<Runtime> rt = Runtime::create();
};

TEST_F(PulseControls, TheSnapshotsSoundPartsAreTheServersAndFollowPactl) {
    EXPECT_EQ(dump(*audio.state()), R"({"volume":0.5,"muted":false,"device":"Desk-Speaker"})");
    EXPECT_EQ(dump(*outputs.list()), R"([{"id":"speaker","name":"Desk-Speaker","default":true},)"
                                     R"({"id":"headset","name":"Headset","default":false}])");
    auto rows = mixer.sessions();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].name, "Music");
    EXPECT_EQ((*rows)[1].name, "podcast");
    EXPECT_FLOAT_EQ((*rows)[0].volume, 1.0f);

    // A change made elsewhere is what the next read sees.
    sh("pactl set-sink-volume speaker 25% && pactl set-sink-mute speaker 1");
    EXPECT_EQ(dump(*audio.state()), R"({"volume":0.25,"muted":true,"device":"Desk-Speaker"})");
}

TEST_F(PulseControls, ChangesAreReadBackWithPactl) {
    ASSERT_TRUE(volume_set(*rt, std::make_shared<AudioEndpoint>(sound), 0.7f));
    EXPECT_NE(out("pactl get-sink-volume speaker").find("70%"), std::string::npos);
    ASSERT_TRUE(audio.set_muted(true));
    EXPECT_EQ(out("pactl get-sink-mute speaker"), "Mute: yes");

    auto rows = *mixer.sessions();
    ASSERT_TRUE(mixer.set_volume(rows[1].id, 0.5f));
    ASSERT_TRUE(mixer.set_muted(rows[0].id, true));
    const auto listing = out("pactl list sink-inputs");
    EXPECT_NE(listing.find("50%"), std::string::npos);
    EXPECT_NE(listing.find("Mute: yes"), std::string::npos);
    EXPECT_EQ(to_string(mixer.set_muted("999999", true).error()), "that app is no longer playing sound");

    // Switching the output moves both players to it.
    ASSERT_TRUE(outputs.set_default("headset"));
    EXPECT_EQ(out("pactl get-default-sink"), "headset");
    EXPECT_EQ(out("pactl list short sink-inputs | cut -f2 | sort -u"), out("pactl list short sinks | grep headset | cut -f1"));
    EXPECT_EQ(audio.state()->device, "Headset");
    EXPECT_EQ(mixer.sessions()->size(), 2u);
    EXPECT_EQ(to_string(outputs.set_default("Headset").error()), "that output device is not available");
}

// A server of the test's own with one stream that refuses to move and one that may, and a loop
// whose operations end after a short limit.
class PulseEdges : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new test::TempDir();
        started = brimvale::testing::start_private_pulse(dir->path(),
                                               "load-module module-null-sink sink_name=speaker\n"
                                               "load-module module-null-sink sink_name=headset\n"
                                               "set-default-sink speaker\n");
        const auto wav = (dir->path() / "quiet.wav").string();
        sh("sox -n -r 44100 -c 2 " + wav + " trim 0 60 2>/dev/null");
        sh("paplay --client-name=Free " + wav + " >/dev/null 2>&1 & echo $! > " + (dir->path() / "p1").string());
        for (int i = 0; started && i < 100 && out("pactl list short sink-inputs | wc -l") != "1"; ++i)
            std::this_thread::sleep_for(50ms);
    }
    static void TearDownTestSuite() {
        sh("kill -CONT " + server_pid() + " 2>/dev/null");
        sh("kill $(cat " + (dir->path() / "p1").string() + ") 2>/dev/null");
        brimvale::testing::stop_private_pulse();
        delete dir;
    }
    void SetUp() override {
        ASSERT_TRUE(started) << "pulseaudio did not start";
        ASSERT_EQ(out("pactl list short sink-inputs | wc -l"), "1");
        sh("pactl set-default-sink speaker");
    }
    static std::string server_pid() { return out("cat " + (dir->path() / "runtime/pulse/pid").string()); }
    // The sink each stream plays on, by client name.
    static std::string placement() {
        return out("pactl list sink-inputs | awk -F'\"' '/Sink:/ {split($0, a, \": \"); sink=a[2]} "
                   "/application.name/ {print $2 \"=\" sink}' | sort | tr '\\n' ' '");
    }

    static inline test::TempDir* dir = nullptr;
    static inline bool started = false;
    // One limit per operation, connecting included: short, yet long enough for a loaded machine.
    std::shared_ptr<platform::PulseLoop> loop = std::make_shared<platform::PulseLoop>(2s);
    std::shared_ptr<platform::SoundControl> sound = platform::make_pulse_sound_control(loop);
};

// The default changed is a switch made, even when one stream cannot follow it.
TEST_F(PulseEdges, SwitchingMovesWhatCanMoveAndSucceeds) {
    const std::string speaker = out("pactl list short sinks | grep speaker | cut -f1");
    const std::string headset = out("pactl list short sinks | grep headset | cut -f1");
    // The program's own speaker stream stays on its device by design: it cannot be moved.
    auto device = platform::make_pulse_audio_host()->default_output_device();
    ASSERT_TRUE(device);
    auto pinned = device->build_output_stream(
        {48000, 2, platform::SampleFormat::f32}, [](std::span<std::byte> data) { std::ranges::fill(data, std::byte{0}); }, [] {});
    ASSERT_TRUE(pinned);
    ASSERT_TRUE((*pinned)->start());
    ASSERT_EQ(out("pactl list short sink-inputs | wc -l"), "2");
    AudioOutputs outputs{sound};
    ASSERT_TRUE(outputs.set_default("headset"));
    EXPECT_EQ(out("pactl get-default-sink"), "headset");
    EXPECT_EQ(placement(), "Brimvale=" + speaker + " Free=" + headset);
}

// A server that stops answering ends each read at the loop's limit, connected or still connecting.
TEST_F(PulseEdges, AStoppedServerEndsTheVolumeReadAtItsLimit) {
    for (const bool connected_first : {true, false}) {
        SCOPED_TRACE(connected_first ? "connected before" : "connecting while stopped");
        auto fresh = std::make_shared<platform::PulseLoop>(2s);
        AudioEndpoint audio{platform::make_pulse_sound_control(fresh)};
        if (connected_first) {
            ASSERT_TRUE(audio.state());
        }
        ASSERT_EQ(sh("kill -STOP " + server_pid()), 0);
        auto read = std::async(std::launch::async, [&] { return audio.state(); });
        const bool answered = read.wait_for(20s) == std::future_status::ready;
        sh("kill -CONT " + server_pid());
        ASSERT_TRUE(answered) << "the read waited past its limit";
        const auto result = read.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(to_string(result.error()), "audio control failed");
        // The server back, the next read answers again.
        for (int i = 0; i < 20 && !audio.state(); ++i) std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(audio.state());
    }
}

// The switch is one operation with one limit, however many requests it makes; with the server
// stopped it answers its failure by that limit and changes nothing.
TEST_F(PulseEdges, AStoppedServerEndsTheOutputSwitchAtItsOneLimit) {
    constexpr auto kLimit = 2s;
    auto slow = std::make_shared<platform::PulseLoop>(kLimit);
    auto backend = platform::make_pulse_sound_control(slow);
    AudioOutputs outputs{backend};
    ASSERT_TRUE(outputs.list());
    for (const bool through_the_command : {false, true}) {
        SCOPED_TRACE(through_the_command ? "the command's logic" : "the backend");
        ASSERT_EQ(sh("kill -STOP " + server_pid()), 0);
        const auto start = std::chrono::steady_clock::now();
        auto answer = std::async(std::launch::async, [&]() -> std::string {
            if (through_the_command) {
                auto switched = outputs.set_default("headset");
                return switched ? "switched" : to_string(switched.error());
            }
            return backend->make_default_output("headset") ? "switched" : "failed";
        });
        const bool answered = answer.wait_for(20s) == std::future_status::ready;
        const auto took = std::chrono::steady_clock::now() - start;
        sh("kill -CONT " + server_pid());
        ASSERT_TRUE(answered) << "the switch waited past its limit";
        EXPECT_EQ(answer.get(), through_the_command ? "could not switch the output device" : "failed");
        // Three requests at one limit each would take three limits.
        EXPECT_LT(took, kLimit + 2500ms);
        for (int i = 0; i < 40 && !outputs.list(); ++i) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(out("pactl get-default-sink"), "speaker");
    }
}

// Dark mode through GSettings on its keyfile backend, read back by the gsettings tool.
TEST(GSettingsColorScheme, SetAndReadBack) {
    test::TempDir home;
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    const std::string env = "GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME=" + home.path().string() + " ";
    auto scheme = platform::make_gsettings_color_scheme();
    ThemeControl theme(scheme);
    ASSERT_TRUE(theme.set_dark(true));
    EXPECT_EQ(out(env + "gsettings get org.gnome.desktop.interface color-scheme"), "'prefer-dark'");
    EXPECT_EQ(theme.is_dark(), true);
    ASSERT_TRUE(theme.set_dark(false));
    EXPECT_EQ(out(env + "gsettings get org.gnome.desktop.interface color-scheme"), "'default'");
    EXPECT_EQ(theme.is_dark(), false);
}

// The network status of this machine's own interfaces: whatever carries the default route.
TEST(LinuxNetworkStatus, DescribesTheDefaultRoute) {
    NetworkStatusSource source(platform::make_linux_network_info());
    const auto s = source.status();
    const auto route = out("awk 'NR>1 && $2==\"00000000\" {print $1; exit}' /proc/net/route");
    if (route.empty()) GTEST_SKIP() << "no default route here";
    EXPECT_EQ(s.name, route);
    EXPECT_EQ(s.reach, NetworkReach::internet);
    EXPECT_NE(s.kind, NetworkKind::none);
}
