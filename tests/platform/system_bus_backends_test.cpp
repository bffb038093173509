// The desktop's radios, Wi-Fi and Bluetooth against NetworkManager and BlueZ mocks on a private
// system bus, driven through the controls logic that the commands run.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/secure.h"
#include "controls/bluetooth.h"
#include "controls/radios.h"
#include "controls/wifi.h"
#include "platform/linux/dbus_call.h"
#include "platform/linux/system_bus_backends.h"
#include "support/private_system_bus.h"

namespace brimvale::platform {
namespace {

using testing::PrivateSystemBus;

constexpr const char* kNm = "org.freedesktop.NetworkManager";
constexpr const char* kNmMain = "/org/freedesktop";
constexpr const char* kNmManager = "/org/freedesktop/NetworkManager";
constexpr const char* kNmMock = "org.freedesktop.DBus.Mock";
constexpr const char* kWlan = "/org/freedesktop/NetworkManager/Devices/wlan0";
constexpr const char* kBluez = "org.bluez";
constexpr const char* kBluezMock = "org.bluez.Mock";
constexpr const char* kHci0 = "/org/bluez/hci0";
constexpr std::uint32_t kApPsk = 0x100;
constexpr std::uint32_t kApOpen = 0;
constexpr int kDeviceDisconnected = 30;

bool logged(const std::vector<PrivateSystemBus::Call>& calls, const std::string& method, const std::string& args) {
    return std::ranges::any_of(calls, [&](const auto& c) { return c.method == method && c.args == args; });
}

bool in_log(const std::vector<std::string>& log, const std::string& line) { return std::ranges::find(log, line) != log.end(); }

bool logged_method(const std::vector<PrivateSystemBus::Call>& calls, const std::string& method) {
    return std::ranges::any_of(calls, [&](const auto& c) { return c.method == method; });
}

void add_wifi_device(PrivateSystemBus& bus) {
    ASSERT_TRUE(bus.call(kNm, kNmMain, kNmMock, "AddWiFiDevice", g_variant_new("(ssi)", "wlan0", "wlan0", kDeviceDisconnected)));
}

void add_access_point(PrivateSystemBus& bus, const char* name, const char* ssid, guchar strength, std::uint32_t security) {
    ASSERT_TRUE(bus.call(kNm, kNmMain, kNmMock, "AddAccessPoint",
                         g_variant_new("(ssssuuuyu)", kWlan, name, ssid, "00:11:22:33:44:55", 2u, 2437u, 54000u, strength,
                                       security)));
}

void add_adapter(PrivateSystemBus& bus) {
    ASSERT_TRUE(bus.call(kBluez, "/", kBluezMock, "AddAdapter", g_variant_new("(ss)", "hci0", "laptop")));
    // The template's StartDiscovery fails until some filter was set; BlueZ's own does not.
    ASSERT_TRUE(bus.call(kBluez, kHci0, "org.bluez.Adapter1", "SetDiscoveryFilter",
                         g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0))));
}

void add_device(PrivateSystemBus& bus, const char* address, const char* name) {
    ASSERT_TRUE(bus.call(kBluez, "/", kBluezMock, "AddDevice", g_variant_new("(sss)", "hci0", address, name)));
}

// NetworkManager with a Wi-Fi device and BlueZ with an adapter, every radio on.
void start_radio_scene(PrivateSystemBus& bus) {
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.start_template("networkmanager", kNm));
    ASSERT_TRUE(bus.start_template("bluez5", kBluez));
    add_wifi_device(bus);
    add_adapter(bus);
}

std::string device_path(const char* address) {
    std::string path = std::string(kHci0) + "/dev_" + address;
    std::ranges::replace(path, ':', '_');
    return path;
}

// hci0's address as the bluez5 template makes it.
std::string device_id(const std::string& address) {
    std::string lower = address;
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return "Bluetooth#Bluetooth00:01:02:03:04:05-" + lower;
}

std::vector<std::pair<std::string, std::string>> radio_texts(const std::vector<controls::RadioState>& states) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& s : states)
        out.emplace_back(controls::radio_name_text(s.kind), controls::radio_power_text(s.power));
    return out;
}

using Radios = std::vector<std::pair<std::string, std::string>>;

TEST(LinuxRadios, ListsAndSwitchesWifiAndBluetooth) {
    PrivateSystemBus bus;
    ASSERT_NO_FATAL_FAILURE(start_radio_scene(bus));
    auto backends = make_linux_radios();
    controls::RadioControl radios(backends.radios);

    auto states = radios.states();
    ASSERT_TRUE(states);
    EXPECT_EQ(radio_texts(*states), (Radios{{"wifi", "on"}, {"bluetooth", "on"}}));

    ASSERT_TRUE(radios.set(controls::RadioName::wifi, false));
    EXPECT_TRUE(in_log(bus.log("networkmanager"), "Set /org/freedesktop/NetworkManager org.freedesktop.NetworkManager.WirelessEnabled False"));
    ASSERT_TRUE(radios.set(controls::RadioName::bluetooth, false));
    EXPECT_TRUE(in_log(bus.log("bluez5"), "Set /org/bluez/hci0 org.bluez.Adapter1.Powered False"));
    states = radios.states();
    ASSERT_TRUE(states);
    EXPECT_EQ(radio_texts(*states), (Radios{{"wifi", "off"}, {"bluetooth", "off"}}));
}

TEST(LinuxRadios, OnlyTheRadiosThatExistAndAHardwareSwitchShowsDisabled) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.start_template("networkmanager", kNm, R"({"WirelessHardwareEnabled": false})"));
    ASSERT_TRUE(bus.start_template("bluez5", kBluez));
    controls::RadioControl radios(make_linux_radios().radios);
    // NetworkManager without a wireless device, BlueZ without an adapter: no radio.
    auto states = radios.states();
    ASSERT_TRUE(states);
    EXPECT_TRUE(states->empty());
    EXPECT_EQ(radios.set(controls::RadioName::bluetooth, true).error(), controls::RadioError::no_such_radio);

    add_wifi_device(bus);
    states = radios.states();
    ASSERT_TRUE(states);
    EXPECT_EQ(radio_texts(*states), (Radios{{"wifi", "disabled"}}));
}

TEST(LinuxRadios, AirplaneModeTurnsEveryRadioOffAndRestoresOnlyThoseThatWereOn) {
    PrivateSystemBus bus;
    ASSERT_NO_FATAL_FAILURE(start_radio_scene(bus));
    auto backends = make_linux_radios();
    controls::RadioControl radios(backends.radios);
    controls::AirplaneMode airplane(backends.airplane);
    ASSERT_TRUE(radios.set(controls::RadioName::bluetooth, false));
    EXPECT_EQ(airplane.is_on(), false);

    ASSERT_TRUE(airplane.set(true));
    EXPECT_EQ(airplane.is_on(), true);
    EXPECT_EQ(radio_texts(*radios.states()), (Radios{{"wifi", "off"}, {"bluetooth", "off"}}));
    // Asked again while on, it keeps its memory of what was on.
    ASSERT_TRUE(airplane.set(true));

    const auto powered = [&] {
        return std::ranges::count_if(bus.log("bluez5"), [](const std::string& l) { return l.starts_with("Set /org/bluez/hci0 org.bluez.Adapter1.Powered"); });
    };
    const auto switched_before = powered();
    ASSERT_TRUE(airplane.set(false));
    EXPECT_EQ(airplane.is_on(), false);
    EXPECT_EQ(radio_texts(*radios.states()), (Radios{{"wifi", "on"}, {"bluetooth", "off"}}));
    EXPECT_EQ(powered(), switched_before);

    // Airplane mode begun elsewhere: leaving it turns every radio on.
    ASSERT_TRUE(radios.set(controls::RadioName::wifi, false));
    EXPECT_EQ(airplane.is_on(), true);
    ASSERT_TRUE(airplane.set(false));
    EXPECT_EQ(radio_texts(*radios.states()), (Radios{{"wifi", "on"}, {"bluetooth", "on"}}));
}

TEST(SystemBusBackends, NoNetworkManagerAndNoBluezGiveTheUnavailableAnswers) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.ok());
    auto backends = make_linux_radios();
    controls::RadioControl radios(backends.radios);
    controls::AirplaneMode airplane(backends.airplane);
    // Each service that is not running: its radio in the unknown state, which nothing switches.
    auto states = radios.states();
    ASSERT_TRUE(states);
    EXPECT_EQ(radio_texts(*states), (Radios{{"wifi", "unknown"}, {"bluetooth", "unknown"}}));
    EXPECT_EQ(radios.set(controls::RadioName::wifi, true).error(), controls::RadioError::failed);
    EXPECT_EQ(radios.set(controls::RadioName::bluetooth, true).error(), controls::RadioError::failed);
    EXPECT_EQ(airplane.is_on().error(), controls::AirplaneError::not_available);
    EXPECT_EQ(airplane.set(true).error(), controls::AirplaneError::not_available);

    // BlueZ alone: its adapter, and Wi-Fi still unknown; airplane mode has the adapter to switch.
    ASSERT_TRUE(bus.start_template("bluez5", kBluez));
    add_adapter(bus);
    states = radios.states();
    ASSERT_TRUE(states);
    EXPECT_EQ(radio_texts(*states), (Radios{{"wifi", "unknown"}, {"bluetooth", "on"}}));
    EXPECT_EQ(airplane.is_on(), false);
    bus.stop_template("bluez5");

    controls::WifiControl wifi(make_network_manager_wifi());
    auto scan = wifi.scan();
    ASSERT_TRUE(scan);
    EXPECT_FALSE(scan->adapter);
    EXPECT_TRUE(scan->networks.empty());
    EXPECT_EQ(wifi.connect("Home", nullptr).error(), controls::WifiError::no_adapter);
    EXPECT_EQ(wifi.disconnect().error(), controls::WifiError::no_adapter);

    controls::BluetoothControl bluetooth(make_bluez_bluetooth(std::chrono::milliseconds(0)));
    EXPECT_TRUE(bluetooth.paired_devices().empty());
    EXPECT_TRUE(bluetooth.nearby_devices().empty());
    EXPECT_EQ(bluetooth.pair(device_id("11:22:33:44:55:66")).error(), controls::BluetoothError::unavailable);
}

class NetworkManagerWifiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok());
        ASSERT_TRUE(bus.start_template("networkmanager", kNm));
        add_wifi_device(bus);
        add_access_point(bus, "home_far", "Home", 35, kApPsk);
        add_access_point(bus, "home_near", "Home", 92, kApPsk);
        add_access_point(bus, "cafe", "Cafe", 45, kApOpen);
    }

    PrivateSystemBus bus;
    controls::WifiControl wifi{make_network_manager_wifi()};
};

TEST_F(NetworkManagerWifiTest, ScansTheDevicesAccessPoints) {
    auto scan = wifi.scan();
    ASSERT_TRUE(scan);
    EXPECT_TRUE(scan->adapter);
    ASSERT_EQ(scan->networks.size(), 2u);
    EXPECT_EQ(scan->networks[0].ssid, "Home");
    EXPECT_EQ(scan->networks[0].bars, 5);
    EXPECT_TRUE(scan->networks[0].secured);
    EXPECT_FALSE(scan->networks[0].connected);
    EXPECT_EQ(scan->networks[1].ssid, "Cafe");
    EXPECT_EQ(scan->networks[1].bars, 2);
    EXPECT_FALSE(scan->networks[1].secured);
    const auto calls = bus.calls(kNm, kWlan);
    EXPECT_TRUE(logged(calls, "RequestScan", "({},)")) << (calls.empty() ? "" : calls[0].args);
}

TEST_F(NetworkManagerWifiTest, ConnectsWithThePasswordToTheStrongestAccessPointAndDisconnects) {
    SecretString password(std::string_view("correct horse"));
    ASSERT_TRUE(wifi.connect("Home", &password));
    const auto calls = bus.calls(kNm, kNmManager);
    auto added = std::ranges::find_if(calls, [](const auto& c) { return c.method == "AddAndActivateConnection"; });
    ASSERT_NE(added, calls.end());
    EXPECT_NE(added->args.find("'802-11-wireless-security': {'key-mgmt': <'wpa-psk'>, 'psk': <'correct horse'>}"),
              std::string::npos)
        << added->args;
    EXPECT_NE(added->args.find("'/org/freedesktop/NetworkManager/Devices/wlan0', "
                               "'/org/freedesktop/NetworkManager/AccessPoint/home_near')"),
              std::string::npos)
        << added->args;

    auto scan = wifi.scan();
    ASSERT_TRUE(scan);
    ASSERT_FALSE(scan->networks.empty());
    EXPECT_EQ(scan->networks[0].ssid, "Home");
    EXPECT_TRUE(scan->networks[0].connected);

    // The mock's device has no Disconnect of its own.
    ASSERT_TRUE(bus.call(kNm, kWlan, "org.freedesktop.DBus.Mock", "AddMethod",
                         g_variant_new("(sssss)", "org.freedesktop.NetworkManager.Device", "Disconnect", "", "", "")));
    ASSERT_TRUE(wifi.disconnect());
    EXPECT_TRUE(logged(bus.calls(kNm, kWlan), "Disconnect", "()"));
}

TEST_F(NetworkManagerWifiTest, OpenNetworksConnectWithoutAndSecuredOnesAskForAPassword) {
    EXPECT_EQ(wifi.connect("Home", nullptr).error(), controls::WifiError::password_needed);
    EXPECT_FALSE(logged_method(bus.calls(kNm, kNmManager), "AddAndActivateConnection"));
    EXPECT_EQ(wifi.connect("Elsewhere", nullptr).error(), controls::WifiError::out_of_range);

    ASSERT_TRUE(wifi.connect("Cafe", nullptr));
    const auto calls = bus.calls(kNm, kNmManager);
    auto added = std::ranges::find_if(calls, [](const auto& c) { return c.method == "AddAndActivateConnection"; });
    ASSERT_NE(added, calls.end());
    EXPECT_EQ(added->args.find("802-11-wireless-security"), std::string::npos) << added->args;
    EXPECT_NE(added->args.find("AccessPoint/cafe'"), std::string::npos) << added->args;
}

// NetworkManager's answers to a connection, each mapped to the page's text; a profile that did not
// connect is removed again.
TEST_F(NetworkManagerWifiTest, RefusalsAndFailedActivationsGiveTheirTexts) {
    constexpr const char* kSaved = "/org/freedesktop/NetworkManager/Settings/failed";
    constexpr const char* kActive = "/org/freedesktop/NetworkManager/ActiveConnection/failed";
    const auto answer = [&](const std::string& code) {
        ASSERT_TRUE(bus.call(kNm, kNmManager, "org.freedesktop.DBus.Mock", "AddMethod",
                             g_variant_new("(sssss)", kNm, "AddAndActivateConnection", "a{sa{sv}}oo", "oo", code.c_str())));
    };
    SecretString password(std::string_view("wrong password"));

    answer("raise dbus.exceptions.DBusException('not you', name='org.freedesktop.NetworkManager.PermissionDenied')");
    EXPECT_EQ(wifi.connect("Home", &password).error(), controls::WifiError::access_denied);
    answer("raise dbus.exceptions.DBusException('broken', name='org.freedesktop.NetworkManager.Failed')");
    EXPECT_EQ(wifi.connect("Home", &password).error(), controls::WifiError::failed);

    // Activation begins and ends deactivated for want of the right secrets.
    ASSERT_TRUE(bus.call(kNm, kNmMain, "org.freedesktop.DBus.Mock", "AddObject",
                         g_variant_new_parsed("(%s, 'org.freedesktop.NetworkManager.Connection.Active', "
                                              "{'State': <uint32 4>}, @a(ssss) [])", kActive)));
    ASSERT_TRUE(bus.call(kNm, kNmMain, "org.freedesktop.DBus.Mock", "AddObject",
                         g_variant_new_parsed("(%s, 'org.freedesktop.NetworkManager.Settings.Connection', @a{sv} {}, "
                                              "[('Delete', '', '', '')])", kSaved)));
    ASSERT_TRUE(bus.call(kNm, kNmMain, "org.freedesktop.DBus.Mock", "SetProperty",
                         g_variant_new_parsed("(%s, 'org.freedesktop.NetworkManager.Device', 'StateReason', "
                                              "<(uint32 120, uint32 7)>)", kWlan)));
    answer(std::string("ret = ('") + kSaved + "', '" + kActive + "')");
    EXPECT_EQ(wifi.connect("Home", &password).error(), controls::WifiError::password_rejected);
    EXPECT_TRUE(logged(bus.calls(kNm, kSaved), "Delete", "()"));

    // The wait for the activation fails with an error of the service's own: the profile goes too.
    bus.clear_calls(kNm, kSaved);
    answer(std::string("ret = ('") + kSaved + "', '" + kSaved + "')");
    EXPECT_EQ(wifi.connect("Home", &password).error(), controls::WifiError::failed);
    EXPECT_TRUE(logged(bus.calls(kNm, kSaved), "Delete", "()"));
}


std::vector<PrivateSystemBus::Call> joins(PrivateSystemBus& bus) {
    std::vector<PrivateSystemBus::Call> out;
    for (auto& c : bus.calls(kNm, kNmManager))
        if (c.method == "AddAndActivateConnection") out.push_back(std::move(c));
    return out;
}

// NetworkManager re-sorts its list after each scan: here every GetAllAccessPoints turns it by one.
void rotate_access_points(PrivateSystemBus& bus) {
    ASSERT_TRUE(bus.call(kNm, kWlan, kNmMock, "AddMethod",
                         g_variant_new("(sssss)", "org.freedesktop.NetworkManager.Device.Wireless", "GetAllAccessPoints",
                                       "", "ao",
                                       "self.access_points = self.access_points[1:] + self.access_points[:1]\n"
                                       "ret = self.access_points")));
}

// While another caller scans without pause and each scan lists the networks in another order, every
// join goes to the network asked for, with its password.
TEST_F(NetworkManagerWifiTest, AJoinGoesToTheChosenNetworkWhateverOtherScansFind) {
    add_access_point(bus, "corner", "Corner", 60, kApPsk);
    add_access_point(bus, "lab", "Lab", 80, kApOpen);
    add_access_point(bus, "cafe_psk", "Cafe", 70, kApPsk);
    ASSERT_NO_FATAL_FAILURE(rotate_access_points(bus));
    bus.clear_calls(kNm, kNmManager);
    auto backend = make_network_manager_wifi();
    controls::WifiControl logic(backend);
    controls::WifiControl other(backend);

    std::atomic<bool> done{false};
    std::atomic<int> scans{0};
    std::jthread scanner([&] {
        while (!done) {
            EXPECT_TRUE(other.scan());
            ++scans;
        }
    });
    SecretString password(std::string_view("cafe latte 42"));
    constexpr int kJoins = 100;
    for (int i = 0; i < kJoins; ++i) {
        auto joined = logic.connect("Cafe", &password);
        ASSERT_TRUE(joined) << i << ": " << controls::to_string(joined.error());
    }
    done = true;
    scanner.join();
    EXPECT_GT(scans.load(), 0);

    const auto all = joins(bus);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kJoins));
    for (const auto& join : all) {
        // The secured Cafe, the stronger of the two named so, with the password and Cafe's name.
        EXPECT_NE(join.args.find("AccessPoint/cafe_psk')"), std::string::npos) << join.args;
        EXPECT_NE(join.args.find("'psk': <'cafe latte 42'>"), std::string::npos) << join.args;
        EXPECT_NE(join.args.find("'ssid': <[byte 0x43, 0x61, 0x66, 0x65]>"), std::string::npos) << join.args;
    }
}

// The access point a scan named is read again at the join: gone, or now another network, it is not
// joined and the password goes nowhere.
TEST_F(NetworkManagerWifiTest, AJoinOfAnAccessPointThatIsGoneOrChangedIsNotSent) {
    const std::string home = "/org/freedesktop/NetworkManager/AccessPoint/home_near";
    const std::string cafe = "/org/freedesktop/NetworkManager/AccessPoint/cafe";
    ASSERT_TRUE(bus.call(kNm, kNmMain, kNmMock, "SetProperty",
                         g_variant_new_parsed("(%s, 'org.freedesktop.NetworkManager.AccessPoint', 'Ssid', <b'Other'>)",
                                              home.c_str())));
    ASSERT_TRUE(bus.call(kNm, kNmMain, kNmMock, "RemoveAccessPoint", g_variant_new("(ss)", kWlan, cafe.c_str())));
    add_access_point(bus, "lab", "Lab", 80, kApOpen);
    auto backend = make_network_manager_wifi();
    const struct {
        std::string access_point;
        std::string ssid;
    } cases[] = {
        {home, "Home"},         // now another network
        {cafe, "Cafe"},         // out of range
        {"not a path", "Home"}, // never one of a scan's
        {"/org/freedesktop/NetworkManager/AccessPoint/home_far", "Elsewhere"},
        {"/org/freedesktop/NetworkManager/AccessPoint/lab", "Lab"},  // open: a password is not taken there
    };
    for (const auto& c : cases) {
        auto status = backend->connect(c.access_point, c.ssid, std::string_view("some password"),
                                       Deadline(kWifiServiceLimit));
        ASSERT_TRUE(status) << c.access_point << ": " << status.error();
        EXPECT_EQ(*status, 4) << c.access_point;
    }
    EXPECT_TRUE(joins(bus).empty());
}

// Two access points "Cafe" at equal strength, one secured and one open, listed in either order: the
// join goes to the one the scan showed, and a password only ever to the secured one.
TEST(NetworkManagerWifiTwins, TheJoinGoesToTheAccessPointTheScanShowed) {
    for (bool secured_first : {true, false}) {
        SCOPED_TRACE(secured_first ? "secured first" : "open first");
        PrivateSystemBus bus;
        ASSERT_TRUE(bus.ok());
        ASSERT_TRUE(bus.start_template("networkmanager", kNm));
        ASSERT_NO_FATAL_FAILURE(add_wifi_device(bus));
        const char* order[2][2] = {{"cafe_psk", "cafe_open"}, {"cafe_open", "cafe_psk"}};
        for (const char* name : order[secured_first ? 0 : 1])
            ASSERT_NO_FATAL_FAILURE(add_access_point(bus, name, "Cafe", 60, std::string(name) == "cafe_psk" ? kApPsk : kApOpen));
        controls::WifiControl wifi(make_network_manager_wifi());
        auto scan = wifi.scan();
        ASSERT_TRUE(scan);
        ASSERT_EQ(scan->networks.size(), 1u);
        EXPECT_EQ(scan->networks[0].secured, secured_first);

        // The page's click with no password: the open one when shown, else a password is asked for.
        auto plain = wifi.connect("Cafe", nullptr);
        if (secured_first) {
            EXPECT_EQ(plain.error(), controls::WifiError::password_needed);
            EXPECT_TRUE(joins(bus).empty());
        } else {
            ASSERT_TRUE(plain);
            ASSERT_EQ(joins(bus).size(), 1u);
            EXPECT_NE(joins(bus)[0].args.find("AccessPoint/cafe_open')"), std::string::npos) << joins(bus)[0].args;
        }
        bus.clear_calls(kNm, kNmManager);
        SecretString password(std::string_view("cafe latte 42"));
        ASSERT_TRUE(wifi.connect("Cafe", &password));
        const auto all = joins(bus);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_NE(all[0].args.find("AccessPoint/cafe_psk')"), std::string::npos) << all[0].args;
        EXPECT_NE(all[0].args.find("'psk': <'cafe latte 42'>"), std::string::npos) << all[0].args;
    }
}

// A NetworkManager that stops answering halfway costs a Wi-Fi connect and a radio read one limit
// in all, not one per call they make.
class StalledServicesTest : public ::testing::Test {
protected:
    static constexpr auto kLimit = std::chrono::milliseconds(dbus::kDefaultTimeoutMs);
    // Well under a second limit, so a second one fails the test.
    static constexpr auto kBound = kLimit + std::chrono::seconds(2);

    template <typename Operation>
    static std::chrono::milliseconds timed(Operation&& operation) {
        const auto start = std::chrono::steady_clock::now();
        operation();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }

    PrivateSystemBus bus;
};

TEST_F(StalledServicesTest, AWifiConnectEndsAtOneLimit) {
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.start_template("networkmanager", kNm));
    add_wifi_device(bus);
    add_access_point(bus, "home", "Home", 80, kApPsk);
    // The mock stops itself on the scan request: that call and every one after it stall.
    ASSERT_TRUE(bus.call(kNm, kWlan, kNmMock, "AddMethod",
                         g_variant_new("(sssss)", "org.freedesktop.NetworkManager.Device.Wireless", "RequestScan", "a{sv}",
                                       "", "import os, signal\nos.kill(os.getpid(), signal.SIGSTOP)")));
    controls::WifiControl wifi(make_network_manager_wifi());
    SecretString password(std::string_view("correct horse"));
    Result<void, controls::WifiError> joined;
    const auto took = timed([&] { joined = wifi.connect("Home", &password); });
    bus.signal_template("networkmanager", SIGCONT);
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error(), controls::WifiError::failed);
    EXPECT_GE(took, kLimit - std::chrono::milliseconds(100));
    EXPECT_LT(took, kBound) << took.count() << " ms";
    EXPECT_TRUE(joins(bus).empty());
}

TEST_F(StalledServicesTest, ARadioReadEndsAtOneLimit) {
    ASSERT_NO_FATAL_FAILURE(start_radio_scene(bus));
    // NetworkManager answers late, and BlueZ, asked next, not at all.
    ASSERT_TRUE(bus.call(kNm, kNmManager, kNmMock, "AddMethod",
                         g_variant_new("(sssss)", kNm, "GetDevices", "", "ao",
                                       "import time\ntime.sleep(4)\nret = [k for k in objects.keys() if '/Devices' in k]")));
    bus.signal_template("bluez5", SIGSTOP);
    controls::RadioControl radios(make_linux_radios().radios);
    const auto took = timed([&] { EXPECT_FALSE(radios.states()); });
    bus.signal_template("bluez5", SIGCONT);
    EXPECT_GE(took, kLimit - std::chrono::milliseconds(100));
    EXPECT_LT(took, kBound) << took.count() << " ms";
}

// Airplane mode's read, and its switch with the read-back, each cost a stalled NetworkManager one
// limit, not one per step.
TEST_F(StalledServicesTest, AirplaneModesReadAndSwitchEachEndAtOneLimit) {
    ASSERT_NO_FATAL_FAILURE(start_radio_scene(bus));
    controls::AirplaneMode airplane(make_linux_radios().airplane);
    bus.signal_template("networkmanager", SIGSTOP);
    Result<bool, controls::AirplaneError> read;
    const auto read_took = timed([&] { read = airplane.is_on(); });
    Result<void, controls::AirplaneError> set;
    const auto set_took = timed([&] { set = airplane.set(true); });
    bus.signal_template("networkmanager", SIGCONT);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), controls::AirplaneError::failed);
    EXPECT_LT(read_took, kBound) << read_took.count() << " ms";
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), controls::AirplaneError::failed);
    EXPECT_LT(set_took, kBound) << set_took.count() << " ms";
}

class BluezBluetoothTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok());
        ASSERT_TRUE(bus.start_template("bluez5", kBluez));
        add_adapter(bus);
        add_device(bus, "11:22:33:44:55:66", "Headphones");
        add_device(bus, "AA:BB:CC:DD:EE:FF", "Keyboard");
        ASSERT_TRUE(bus.call(kBluez, "/", kBluezMock, "PairDevice", g_variant_new("(ssi)", "hci0", "AA:BB:CC:DD:EE:FF", 0x540)));
    }

    PrivateSystemBus bus;
    controls::BluetoothControl bluetooth{make_bluez_bluetooth(std::chrono::milliseconds(0))};
};

std::vector<std::string> names(const std::vector<controls::BluetoothDevice>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.name);
    return out;
}

TEST_F(BluezBluetoothTest, ListsPairedDevicesAndDiscoversNearbyOnes) {
    auto paired = bluetooth.paired_devices();
    ASSERT_EQ(paired.size(), 1u);
    EXPECT_EQ(paired[0].name, "Keyboard");
    EXPECT_EQ(paired[0].id, device_id("AA:BB:CC:DD:EE:FF"));
    EXPECT_FALSE(paired[0].connected);
    EXPECT_FALSE(paired[0].low_energy);

    EXPECT_EQ(names(bluetooth.nearby_devices()), std::vector<std::string>{"Headphones"});
    const auto adapter_calls = bus.calls(kBluez, kHci0);
    EXPECT_TRUE(logged(adapter_calls, "StartDiscovery", "()"));
    EXPECT_TRUE(logged(adapter_calls, "StopDiscovery", "()"));
}

TEST_F(BluezBluetoothTest, PairsTrustsAndConnectsThenForgets) {
    const auto headphones = device_id("11:22:33:44:55:66");
    ASSERT_TRUE(bluetooth.pair(headphones));
    const auto calls = bus.calls(kBluez, device_path("11:22:33:44:55:66"));
    EXPECT_TRUE(logged(calls, "Pair", "()"));
    EXPECT_TRUE(logged(calls, "Connect", "()"));
    EXPECT_TRUE(in_log(bus.log("bluez5"), "Set /org/bluez/hci0/dev_11_22_33_44_55_66 org.bluez.Device1.Trusted True"));
    EXPECT_EQ(names(bluetooth.paired_devices()), (std::vector<std::string>{"Headphones", "Keyboard"}));
    // Already paired is success, and BlueZ is not asked again.
    bus.clear_calls(kBluez, device_path("11:22:33:44:55:66"));
    ASSERT_TRUE(bluetooth.pair(headphones));
    EXPECT_FALSE(logged_method(bus.calls(kBluez, device_path("11:22:33:44:55:66")), "Pair"));

    ASSERT_TRUE(bluetooth.unpair(device_id("AA:BB:CC:DD:EE:FF")));
    EXPECT_TRUE(logged(bus.calls(kBluez, kHci0), "RemoveDevice", "('/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF',)"));
    EXPECT_EQ(names(bluetooth.paired_devices()), std::vector<std::string>{"Headphones"});
}

TEST_F(BluezBluetoothTest, UnknownAndUnpairedDevices) {
    EXPECT_EQ(bluetooth.pair(device_id("01:02:03:04:05:06")).error(), controls::BluetoothError::unavailable);
    EXPECT_EQ(bluetooth.pair("Keyboard").error(), controls::BluetoothError::not_bluetooth);
    // Unpairing one that is not paired is success, and nothing is removed.
    ASSERT_TRUE(bluetooth.unpair(device_id("11:22:33:44:55:66")));
    EXPECT_FALSE(logged_method(bus.calls(kBluez, kHci0), "RemoveDevice"));
}

// Pair waits on the device and on the person confirming a code with a wait of its own; trusting and
// connecting have one limit after it, however long the pairing took. A pairing past its wait is a
// timeout (and is called off), and a pairing after which the device did not connect says so.
TEST_F(BluezBluetoothTest, PairingHasAWaitOfItsOwnAndSaysWhatCameOfIt) {
    using std::chrono::milliseconds;
    const auto script = [&](const char* address, const char* method, const std::string& code) {
        ASSERT_TRUE(bus.call(kBluez, device_path(address), "org.freedesktop.DBus.Mock", "AddMethod",
                             g_variant_new("(sssss)", "org.bluez.Device1", method, "", "", code.c_str())));
    };
    add_device(bus, "22:22:22:22:22:22", "Speaker");
    add_device(bus, "33:33:33:33:33:33", "Mouse");
    // The person takes most of the pairing's wait to confirm, and connecting then takes longer than
    // that wait has left.
    script("11:22:33:44:55:66", "Pair", "import time\ntime.sleep(2.5)");
    script("11:22:33:44:55:66", "Connect", "import time\ntime.sleep(1.5)");
    // Nobody confirms in time.
    script("22:22:22:22:22:22", "Pair", "import time\ntime.sleep(2)");
    // Paired, but the device offers nothing to connect to.
    script("33:33:33:33:33:33", "Pair", "");
    script("33:33:33:33:33:33", "Connect", "raise dbus.exceptions.DBusException('no profile', name='org.bluez.Error.Failed')");

    controls::BluetoothControl confirming(make_bluez_bluetooth(milliseconds(0), {milliseconds(3500), milliseconds(3000)}));
    ASSERT_TRUE(confirming.pair(device_id("11:22:33:44:55:66")));
    EXPECT_TRUE(logged(bus.calls(kBluez, device_path("11:22:33:44:55:66")), "Connect", "()"));

    controls::BluetoothControl impatient(make_bluez_bluetooth(milliseconds(0), {milliseconds(500), milliseconds(3000)}));
    auto late = impatient.pair(device_id("22:22:22:22:22:22"));
    ASSERT_FALSE(late);
    EXPECT_EQ(controls::to_string(late.error()), "the pairing timed out");
    const auto speaker = bus.calls(kBluez, device_path("22:22:22:22:22:22"));
    EXPECT_TRUE(logged(speaker, "CancelPairing", "()"));
    EXPECT_FALSE(logged_method(speaker, "Connect"));

    auto unconnected = confirming.pair(device_id("33:33:33:33:33:33"));
    ASSERT_FALSE(unconnected);
    EXPECT_EQ(controls::to_string(unconnected.error()), "the device was paired but did not connect");
}

}  // namespace
}  // namespace brimvale::platform
