// The commands' frame: the snapshot's seven reads and their folds, task failures and their order.
#include <gtest/gtest.h>

#include <chrono>

#include "controls/commands.h"
#include "controls/rig.h"

using namespace brimvale;
using namespace brimvale::controls;
using brimvale::platform::sim::SimFault;
using brimvale::test::ControlsRig;
using nlohmann::json;

namespace {

class Commands : public ::testing::Test {
protected:
    std::shared_ptr<Runtime> rt = Runtime::create();
    void TearDown() override { rt->shutdown(); }
};

std::string snapshot_text(Runtime& rt, const Controls& c) {
    auto s = controls_state(rt, c);
    return s ? nlohmann::ordered_json(*s).dump() : "error: " + s.error();
}

}  // namespace

TEST_F(Commands, TheSnapshotOfTheDefaultDesk) {
    ControlsRig rig;
    EXPECT_EQ(snapshot_text(*rt, rig.controls),
              R"j({"volume":{"volume":0.5,"muted":false,"device":"Speakers (Realtek Audio)"},"volume_error":null,)j"
              R"j("radios":[{"kind":"wifi","power":"on"},{"kind":"bluetooth","power":"on"}],"radios_error":null,)j"
              R"j("dark":false,"network":{"kind":"wifi","name":"Home","reach":"internet","speed_bps":866700000},)j"
              R"j("airplane":false,"energy_saver":false,"has_battery":true,"display":{"mode":"extend","displays":2}})j");
}

TEST_F(Commands, BackendFailuresFoldIntoTheSnapshot) {
    ControlsRig rig({{"sound", {{"default", nullptr}}},
                     {"radios", {{"access", 3}}},
                     {"airplane", {{"available", false}}},
                     {"theme", {{"writable", true}}},
                     {"power",
                      {{"battery_flag", 128},
                       {"status_flag", 1},
                       {"schemes", json::array({{{"id", "381b4222-f694-41f0-9685-ff5bb260df2e"}, {"name", "Balanced"}}})}}}});
    EXPECT_EQ(snapshot_text(*rt, rig.controls),
              R"j({"volume":null,"volume_error":"no audio output device","radios":[],)j"
              R"j("radios_error":"Windows denied radio access","dark":null,)j"
              R"j("network":{"kind":"wifi","name":"Home","reach":"internet","speed_bps":866700000},)j"
              R"j("airplane":null,"energy_saver":true,"has_battery":false,"display":{"mode":"extend","displays":2}})j");
}

TEST_F(Commands, APowerServiceWithNoPlansHasNoEnergySaverToReport) {
    ControlsRig rig({{"power", {{"status_flag", 1}, {"schemes", json::array()}}}});
    auto s = controls_state(*rt, rig.controls);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->energy_saver, std::nullopt);
    EXPECT_EQ(nlohmann::ordered_json(*s)["energy_saver"], nullptr);
}

TEST_F(Commands, AReadThatEndsAbnormallyFailsTheSnapshotInTheFixedOrder) {
    ControlsRig rig({{"radios", {{"access", 2}}}});
    rig.sim->set_fault("sound.default_output", SimFault::abort);
    auto first = controls_state(*rt, rig.controls);
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().starts_with("task ")) << first.error();
    EXPECT_TRUE(first.error().ends_with(R"j( with message "simulated fault in sound.default_output")j")) << first.error();

    rig.sim->set_fault("sound.default_output", std::nullopt);
    rig.sim->set_fault("theme.read", SimFault::abort);
    rig.sim->set_fault("power.status", SimFault::abort);
    auto second = controls_state(*rt, rig.controls);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("power.status"), std::string::npos) << second.error();

    // Nothing is kept: once the faults are gone the next snapshot is whole.
    rig.sim->set_fault("theme.read", std::nullopt);
    rig.sim->set_fault("power.status", std::nullopt);
    EXPECT_TRUE(controls_state(*rt, rig.controls));
}

TEST_F(Commands, ChangesAnswerNothingOrTheirDomainsTextAsItStands) {
    ControlsRig rig;
    EXPECT_TRUE(volume_set(*rt, rig.controls.audio, 0.25f));
    EXPECT_EQ(volume_set(*rt, rig.controls.audio, 2.0f).error(), "volume must be between 0 and 1");
    EXPECT_TRUE(mixer_set_mute(*rt, rig.controls, "session-music", true));
    EXPECT_TRUE(audio_output_set(*rt, rig.controls, "headset"));
    EXPECT_TRUE(radio_set(*rt, rig.controls.radio, RadioName::bluetooth, false));
    EXPECT_TRUE(airplane_set(*rt, rig.controls, true));
    EXPECT_TRUE(dark_set(*rt, rig.controls.theme, true));
    EXPECT_TRUE(display_set_mode(*rt, rig.controls, ProjectMode::duplicate));
    EXPECT_TRUE(energy_saver_set(*rt, rig.controls, true));
    EXPECT_EQ(wifi_connect(*rt, rig.controls, std::string(40, 'x'), std::string("short")).error(),
              "Wi-Fi passwords are 8 to 63 characters");
    EXPECT_EQ(bluetooth_pair(*rt, rig.controls, "nope").error(), "that is not a Bluetooth device");
    EXPECT_EQ(rig.journal_ops(), (std::vector<std::string>{"volume_set", "mixer_set_mute", "audio_output_set", "radio_set",
                                                           "airplane_set", "dark_set", "display_set_mode",
                                                           "power_write_saver_threshold", "power_set_active"}));
    EXPECT_EQ(snapshot_text(*rt, rig.controls),
              R"j({"volume":{"volume":0.35,"muted":false,"device":"USB Headset"},"volume_error":null,)j"
              R"j("radios":[{"kind":"wifi","power":"on"},{"kind":"bluetooth","power":"off"}],"radios_error":null,)j"
              R"j("dark":true,"network":{"kind":"wifi","name":"Home","reach":"internet","speed_bps":866700000},)j"
              R"j("airplane":true,"energy_saver":true,"has_battery":true,"display":{"mode":"duplicate","displays":2}})j");
}

// Reads that stall hold only their own tiles: the snapshot answers at its limit with those tiles in
// their unavailable states and every other tile read.
TEST_F(Commands, StalledReadsLeaveTheirTilesUnavailableAtTheLimit) {
    constexpr auto kLimit = std::chrono::seconds(2);
    ControlsRig rig;
    auto expected = json::parse(snapshot_text(*rt, rig.controls));
    rig.sim->set_fault("display.topology", SimFault::stall);
    auto s = controls_state_within(*rt, rig.controls, kLimit);
    ASSERT_TRUE(s) << s.error();
    expected["display"] = {{"mode", nullptr}, {"displays", 0}};
    EXPECT_EQ(json::parse(nlohmann::ordered_json(*s).dump()), expected);

    for (const char* operation : {"sound.default_output", "radios.list", "theme.read", "network.profile", "airplane.read",
                                  "power.status"})
        rig.sim->set_fault(operation, SimFault::stall);
    const auto start = std::chrono::steady_clock::now();
    s = controls_state_within(*rt, rig.controls, kLimit);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kLimit + std::chrono::seconds(2));
    rig.sim->release_stalls();
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(nlohmann::ordered_json(*s).dump(),
              R"j({"volume":null,"volume_error":"audio control failed","radios":[],"radios_error":"radio control failed",)j"
              R"j("dark":null,"network":{"kind":"none","name":"","reach":"none","speed_bps":null},"airplane":null,)j"
              R"j("energy_saver":null,"has_battery":null,"display":{"mode":null,"displays":0}})j");
}
