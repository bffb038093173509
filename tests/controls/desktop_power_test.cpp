// Power plans, energy saver, the battery and the power actions against the standard service mocks
// on a private system bus started here.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>

#include "base/clock.h"
#include "base/runtime.h"
#include "controls/commands.h"
#include "controls/energy.h"
#include "controls/rig.h"
#include "platform/linux/system_power.h"
#include "store/power_gate.h"
#include "support/private_system_bus.h"

using namespace brimvale;
using namespace std::chrono_literals;
using brimvale::testing::PrivateSystemBus;

namespace {

constexpr const char* kUPower = "org.freedesktop.UPower";
constexpr const char* kProfiles = "net.hadess.PowerProfiles";
constexpr const char* kProfilesPath = "/net/hadess/PowerProfiles";
constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";

std::string id_of(const char* profile) { return controls::scheme_id_text(platform::profile_scheme_id(profile)); }

std::string plans(const char* active) {
    std::string out = "[";
    for (auto [profile, name] : {std::pair{"power-saver", "Power saver"}, std::pair{"balanced", "Balanced"},
                                 std::pair{"performance", "Performance"}}) {
        if (out.size() > 1) out += ",";
        out += R"({"id":")" + id_of(profile) + R"(","name":")" + name + R"(","active":)" +
               (std::string(profile) == active ? "true" : "false") + "}";
    }
    return out + "]";
}

// The template's log as one text.
std::string log_text(PrivateSystemBus& bus, const std::string& name) {
    std::string text;
    for (const auto& line : bus.log(name)) text += line + "\n";
    return text;
}

std::string state_text(const controls::EnergyControl& energy) { return nlohmann::ordered_json(energy.state()).dump(); }

// The laptop's battery as UPower's display device shows it.
void add_battery(PrivateSystemBus& bus) {
    ASSERT_TRUE(bus.call(kUPower, "/org/freedesktop/UPower", kMock, "AddDischargingBattery",
                         g_variant_new("(ssdx)", "mock_BAT", "Mock Battery", 30.0, gint64(1200))));
    ASSERT_TRUE(bus.call(kUPower, "/org/freedesktop/UPower", kMock, "SetupDisplayDevice",
                         g_variant_new("(uuddddxxbsu)", 2u, 2u, 30.0, 30.0, 100.0, 10.0, gint64(1200), gint64(0), TRUE,
                                       "battery-low-symbolic", 1u)));
}

}  // namespace

TEST(PowerProfiles, IdsAreStableAndInThePlanIdForm) {
    const auto balanced = id_of("balanced");
    EXPECT_EQ(balanced, id_of("balanced"));
    EXPECT_NE(balanced, id_of("performance"));
    ASSERT_EQ(balanced.size(), 36u);
    EXPECT_EQ(controls::parse_scheme_id(balanced), platform::profile_scheme_id("balanced"));
    EXPECT_EQ(balanced[14], '5');  // a name-based UUID
}

TEST(PowerProfiles, PlansBatteryAndEnergySaverOnTheDaemons) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.start_template("upower", kUPower));
    ASSERT_TRUE(bus.start_template("power_profiles_daemon", kProfiles));
    add_battery(bus);
    controls::EnergyControl energy(platform::make_power_profiles_schemes());

    EXPECT_EQ(state_text(energy), R"({"has_battery":true,"energy_saver_on":false,"can_toggle_energy_saver":true,"plans":)" +
                                      plans("balanced") + "}");

    ASSERT_TRUE(energy.set_plan(id_of("performance")));
    EXPECT_NE(log_text(bus, "power_profiles_daemon")
                  .find("Set /net/hadess/PowerProfiles net.hadess.PowerProfiles.ActiveProfile \"performance\""),
              std::string::npos)
        << log_text(bus, "power_profiles_daemon");
    EXPECT_NE(state_text(energy).find(plans("performance")), std::string::npos);

    // Upper case is the same plan; anything not a listed profile is no plan at all.
    std::string upper = id_of("balanced");
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(energy.set_plan(upper));
    for (const std::string& id : {"{" + id_of("balanced") + "}", controls::scheme_id_text({}), id_of("quiet")}) {
        auto refused = energy.set_plan(id);
        ASSERT_FALSE(refused) << id;
        EXPECT_EQ(controls::to_string(refused.error()), "that power plan does not exist");
    }

    // Energy saver is the power-saver profile; off returns to balanced.
    ASSERT_TRUE(energy.set_energy_saver(true));
    EXPECT_EQ(state_text(energy), R"({"has_battery":true,"energy_saver_on":true,"can_toggle_energy_saver":true,"plans":)" +
                                      plans("power-saver") + "}");
    ASSERT_TRUE(energy.set_energy_saver(false));
    EXPECT_NE(state_text(energy).find(plans("balanced")), std::string::npos);
}

TEST(PowerProfiles, WithoutBatteryOrDaemon) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.ok());
    controls::EnergyControl energy(platform::make_power_profiles_schemes());
    // Neither service: no battery, no plans.
    EXPECT_EQ(state_text(energy), R"({"has_battery":false,"energy_saver_on":false,"can_toggle_energy_saver":false,"plans":[]})");
    auto refused = energy.set_plan(id_of("balanced"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(controls::to_string(refused.error()), "that power plan does not exist");

    // A desktop: UPower without a battery, the daemon with its profiles.
    ASSERT_TRUE(bus.start_template("upower", kUPower));
    ASSERT_TRUE(bus.start_template("power_profiles_daemon", kProfiles));
    EXPECT_EQ(state_text(energy), R"({"has_battery":false,"energy_saver_on":false,"can_toggle_energy_saver":false,"plans":)" +
                                      plans("balanced") + "}");
    for (bool on : {true, false}) {
        auto no_battery = energy.set_energy_saver(on);
        ASSERT_FALSE(no_battery);
        EXPECT_EQ(controls::to_string(no_battery.error()),
                  "energy saver can only be switched from here on a PC with a battery");
    }
    EXPECT_EQ(log_text(bus, "power_profiles_daemon").find("Set "), std::string::npos);
}

// UPower and the profiles daemon as the bus starts them on demand: the first reading starts them,
// and the battery and the plans show.
TEST(PowerProfiles, ServicesTheBusStartsShowTheirBatteryAndPlans) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.add_template_service(UPOWER_BATTERY_MOCK, kUPower));
    ASSERT_TRUE(bus.add_template_service("power_profiles_daemon", kProfiles));
    // Python under a loaded machine may take longer to start than a call's usual limit.
    auto schemes = platform::make_power_profiles_schemes(60s);
    auto status = schemes->power_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->battery_flag, 0x02) << "a discharging battery at 30 %";
    controls::EnergyControl energy(schemes);
    EXPECT_EQ(state_text(energy), R"({"has_battery":true,"energy_saver_on":false,"can_toggle_energy_saver":true,"plans":)" +
                                      plans("balanced") + "}");
}

// A stalled service costs the energy read one limit and leaves unknown only what it holds: a stalled
// power-profiles-daemon leaves the tile unavailable within that limit; a stalled UPower leaves the
// saver and the plans read and the battery unknown, never "off" or "no battery".
TEST(PowerProfiles, AStalledServiceCostsOneLimitAndReadsAsUnknown) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.start_template("upower", kUPower));
    ASSERT_TRUE(bus.start_template("power_profiles_daemon", kProfiles));
    add_battery(bus);
    auto energy = std::make_shared<controls::EnergyControl>(platform::make_power_profiles_schemes());
    ASSERT_TRUE(energy->set_energy_saver(true));
    test::ControlsRig rig;
    rig.controls.energy = energy;
    auto rt = Runtime::create();
    const auto snapshot = [&] {
        const auto start = std::chrono::steady_clock::now();
        auto s = controls::controls_state(*rt, rig.controls);
        EXPECT_LT(std::chrono::steady_clock::now() - start, controls::kControlsSnapshotLimit + 2s);
        return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(s.error());
    };

    bus.signal_template("power_profiles_daemon", SIGSTOP);
    auto without_profiles = snapshot();
    bus.signal_template("power_profiles_daemon", SIGCONT);
    EXPECT_EQ(without_profiles["energy_saver"], nullptr) << without_profiles.dump();
    EXPECT_EQ(without_profiles["has_battery"], nullptr) << without_profiles.dump();

    bus.signal_template("upower", SIGSTOP);
    auto read = std::async(std::launch::async, [&] { return state_text(*energy); });
    // Nor is a switch refused for want of a battery that was not read: it is not made.
    auto switched = std::async(std::launch::async, [&] { return energy->set_energy_saver(false); });
    auto without_battery = snapshot();
    const auto state = read.get();
    const auto off = switched.get();
    bus.signal_template("upower", SIGCONT);
    ASSERT_FALSE(off);
    EXPECT_EQ(controls::to_string(off.error()), "Windows did not accept the power change");
    EXPECT_EQ(log_text(bus, "power_profiles_daemon").find("ActiveProfile \"balanced\""), std::string::npos);
    EXPECT_EQ(without_battery["energy_saver"], true) << without_battery.dump();
    EXPECT_EQ(without_battery["has_battery"], nullptr) << without_battery.dump();
    EXPECT_EQ(state, R"({"has_battery":null,"energy_saver_on":true,"can_toggle_energy_saver":false,"plans":)" +
                         plans("power-saver") + "}");
    rt->shutdown();
}

// A change reads what it rests on by its own one limit, on one connection: a stalled daemon refuses
// it within that limit, never calling a listed plan missing; a stalled UPower leaves a change of
// plan, which needs no battery, to be made.
TEST(PowerProfiles, AChangeCostsOneLimitAndAStalledDaemonRefusesIt) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.start_template("upower", kUPower));
    ASSERT_TRUE(bus.start_template("power_profiles_daemon", kProfiles));
    add_battery(bus);
    static constexpr auto kLimit = 2s;
    auto energy = std::make_shared<controls::EnergyControl>(platform::make_power_profiles_schemes(kLimit));
    ASSERT_TRUE(energy->set_plan(id_of("balanced")));
    test::ControlsRig rig;
    rig.controls.energy = energy;
    auto rt = Runtime::create();
    const auto timed = [](auto&& change) {
        const auto start = std::chrono::steady_clock::now();
        auto r = change();
        EXPECT_LT(std::chrono::steady_clock::now() - start, kLimit + 2s);
        return r ? std::string("ok") : r.error();
    };

    bus.signal_template("power_profiles_daemon", SIGSTOP);
    const auto plan = timed([&] { return controls::energy_set_plan(*rt, rig.controls, id_of("performance")); });
    const auto saver = timed([&] { return controls::energy_saver_set(*rt, rig.controls, true); });
    bus.signal_template("power_profiles_daemon", SIGCONT);
    EXPECT_EQ(plan, "Windows did not accept the power change");
    EXPECT_EQ(saver, "Windows did not accept the power change");

    bus.signal_template("upower", SIGSTOP);
    const auto without_battery = timed([&] { return controls::energy_set_plan(*rt, rig.controls, id_of("performance")); });
    bus.signal_template("upower", SIGCONT);
    EXPECT_EQ(without_battery, "ok");
    EXPECT_NE(log_text(bus, "power_profiles_daemon").find("ActiveProfile \"performance\""), std::string::npos);
    EXPECT_EQ(log_text(bus, "power_profiles_daemon").find("ActiveProfile \"power-saver\""), std::string::npos);
    rt->shutdown();
}

class LogindActions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok());
        ::setenv("XDG_SESSION_ID", "c7", 1);
    }
    void start(const std::string& parameters = {}) {
        ASSERT_TRUE(bus.start_template("logind", kLogin, parameters));
        ASSERT_TRUE(bus.call(kLogin, kManagerPath, kMock, "AddSession",
                             g_variant_new("(ssusb)", "c7", "seat0", guint32(::getuid()), "tester", TRUE)));
        bus.clear_calls(kLogin, kManagerPath);  // the scene's own calls
    }
    std::vector<std::string> acted() {
        std::vector<std::string> out;
        for (const auto& path : {std::string("/org/freedesktop/login1/session/c7"), std::string(kManagerPath)})
            for (const auto& call : bus.calls(kLogin, path))
                if (!call.method.starts_with("Can") && !call.method.starts_with("Get"))
                    out.push_back(call.method + call.args);
        return out;
    }

    PrivateSystemBus bus;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    store::PowerGate gate{platform::make_logind_power_actions(), clock};
};

TEST_F(LogindActions, ActsOnlyOnAConfirmedLiveToken) {
    start();
    ASSERT_TRUE(gate.request_power_confirmation(platform::PowerAction::lock));
    EXPECT_EQ(acted(), (std::vector<std::string>{"Lock()"}));

    struct Case {
        platform::PowerAction action;
        const char* call;
    };
    for (const auto& c : {Case{platform::PowerAction::sleep, "Suspend(false,)"},
                          Case{platform::PowerAction::restart, "Reboot(false,)"},
                          Case{platform::PowerAction::shutdown, "PowerOff(false,)"}}) {
        SCOPED_TRACE(c.call);
        bus.clear_calls(kLogin, kManagerPath);
        auto token = gate.request_power_confirmation(c.action);
        ASSERT_TRUE(token && *token);
        EXPECT_EQ(acted(), (std::vector<std::string>{"Lock()"})) << "only asked before the confirmation";
        // A wrong action leaves the token; the right one at 14.9 s acts once.
        EXPECT_FALSE(gate.confirm_power_action((*token)->token, c.action == platform::PowerAction::sleep
                                                                    ? platform::PowerAction::restart
                                                                    : platform::PowerAction::sleep));
        clock->advance(14900ms);
        ASSERT_TRUE(gate.confirm_power_action((*token)->token, c.action));
        EXPECT_EQ(acted(), (std::vector<std::string>{"Lock()", c.call}));

        // An expired token acts never.
        bus.clear_calls(kLogin, kManagerPath);
        auto late = gate.request_power_confirmation(c.action);
        ASSERT_TRUE(late && *late);
        clock->advance(15s);
        auto expired = gate.confirm_power_action((*late)->token, c.action);
        ASSERT_FALSE(expired);
        EXPECT_EQ(store::power_error_text(expired.error()), "confirmation expired");
        EXPECT_EQ(acted(), (std::vector<std::string>{"Lock()"}));
    }
}

TEST_F(LogindActions, ARefusalIsAFailedAction) {
    start(R"({"CanSuspend": "no", "CanReboot": "na"})");
    // What logind refuses outright is not even asked to be confirmed.
    for (auto action : {platform::PowerAction::sleep, platform::PowerAction::restart}) {
        auto refused = gate.request_power_confirmation(action);
        ASSERT_FALSE(refused);
        EXPECT_EQ(store::power_error_text(refused.error()), "power action failed");
    }
    EXPECT_EQ(gate.pending_count(), 0u);
    EXPECT_TRUE(acted().empty()) << "refused before the call";

    // polkit's denial of the call itself.
    ASSERT_TRUE(bus.call(kLogin, kManagerPath, kMock, "AddMethod",
                         g_variant_new("(sssss)", "org.freedesktop.login1.Manager", "PowerOff", "b", "",
                                       "raise dbus.exceptions.DBusException('Interactive authentication required.', "
                                       "name='org.freedesktop.DBus.Error.InteractiveAuthorizationRequired')")));
    auto token = gate.request_power_confirmation(platform::PowerAction::shutdown);
    ASSERT_TRUE(token && *token);
    auto denied = gate.confirm_power_action((*token)->token, platform::PowerAction::shutdown);
    ASSERT_FALSE(denied);
    EXPECT_EQ(store::power_error_text(denied.error()), "power action failed");

    // Without logind at all, the same failure, and no confirmation for sleep either.
    bus.stop_template("logind");
    for (auto action : {platform::PowerAction::lock, platform::PowerAction::sleep}) {
        auto failed = gate.request_power_confirmation(action);
        ASSERT_FALSE(failed);
        EXPECT_EQ(store::power_error_text(failed.error()), "power action failed");
    }
    EXPECT_EQ(gate.pending_count(), 0u);
}
