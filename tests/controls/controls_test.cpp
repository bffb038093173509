// The quick controls' rules (checks, orderings, merges, folds and texts) against the simulated machine.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controls/rig.h"

using namespace brimvale;
using namespace brimvale::controls;
using brimvale::test::ControlsRig;
using brimvale::test::text;
using nlohmann::json;

namespace {

json sound(json outputs, json sessions = json::array(), json def = "a") {
    return {{"sound", {{"default", def}, {"outputs", outputs}, {"sessions", sessions}}}};
}

std::string dump(const auto& value) { return nlohmann::ordered_json(value).dump(); }

}  // namespace

TEST(Volume, StateClampsTheLevelAndNamesANamelessDevice) {
    ControlsRig rig(sound(json::array({{{"id", "a"}, {"name", ""}, {"volume", 1.7}, {"muted", true}}})));
    auto s = rig.controls.audio->state();
    ASSERT_TRUE(s);
    EXPECT_EQ(dump(*s), R"({"volume":1.0,"muted":true,"device":"Speakers"})");

    ControlsRig tenth(sound(json::array({{{"id", "a"}, {"name", "Desk"}, {"volume", 0.1}, {"muted", false}}})));
    EXPECT_EQ(dump(*tenth.controls.audio->state()), R"({"volume":0.1,"muted":false,"device":"Desk"})");
}

TEST(Volume, TheRangeIsCheckedBeforeTheDeviceIsLookedFor) {
    // No default output: an out-of-range level still gets the range text, an in-range one the device text.
    ControlsRig rig(sound(json::array(), json::array(), nullptr));
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {1.5f, -0.1f, inf, std::nanf("")})
        EXPECT_EQ(text(rig.controls.audio->set_volume(bad).error()), "volume must be between 0 and 1") << bad;
    EXPECT_EQ(text(rig.controls.audio->set_volume(0.5f).error()), "no audio output device");
    EXPECT_EQ(text(rig.controls.audio->set_muted(true).error()), "no audio output device");
    EXPECT_EQ(text(rig.controls.audio->state().error()), "no audio output device");

    ControlsRig ok;
    for (float good : {0.0f, -0.0f, 1.0f}) EXPECT_TRUE(ok.controls.audio->set_volume(good)) << good;
    ok.sim->set_fault("sound.set_muted", platform::sim::SimFault::fail);
    EXPECT_EQ(text(ok.controls.audio->set_muted(true).error()), "audio control failed");
}

TEST(Outputs, DefaultFirstThenByteOrderOfNamesAndEqualNamesKeepTheirOrder) {
    ControlsRig rig(sound(json::array({{{"id", "h"}, {"name", "headphones"}},
                                       {{"id", "s"}, {"name", "Speakers"}},
                                       {{"id", "t1"}, {"name", "Twin"}},
                                       {{"id", "x"}, {"name", ""}},
                                       {{"id", "t2"}, {"name", "Twin"}},
                                       {{"id", "off"}, {"name", "Aaa"}, {"active", false}},
                                       {{"id", "a"}, {"name", "zed"}}})));
    EXPECT_EQ(dump(*rig.controls.outputs->list()),
              R"([{"id":"a","name":"zed","default":true},{"id":"x","name":"Audio output","default":false},)"
              R"({"id":"s","name":"Speakers","default":false},{"id":"t1","name":"Twin","default":false},)"
              R"({"id":"t2","name":"Twin","default":false},{"id":"h","name":"headphones","default":false}])");
}

TEST(Outputs, SwitchingTakesOnlyAListedIdExactlyAndMovesTheStreams) {
    ControlsRig rig(sound(json::array({{{"id", "a"}, {"name", "A"}}, {{"id", "b"}, {"name", "B"}},
                                       {{"id", "gone"}, {"name", "G"}, {"active", false}}}),
                          json::array({{{"id", "1"}, {"name", "P"}, {"volume", 1}, {"muted", false}, {"output", "a"}}})));
    for (const std::string& id : std::vector<std::string>{"B", "gone", "", std::string(513, 'a')})
        EXPECT_EQ(text(rig.controls.outputs->set_default(id).error()), "that output device is not available") << id;
    EXPECT_TRUE(rig.controls.outputs->set_default("a"));  // already the default: set again
    EXPECT_TRUE(rig.controls.outputs->set_default("b"));
    EXPECT_EQ(rig.sim->state()["sound"]["default"], "b");
    EXPECT_EQ(rig.sim->state()["sound"]["sessions"][0]["output"], "b");

    ControlsRig none(sound(json::array()));
    EXPECT_EQ(dump(*none.controls.outputs->list()), "[]");
    none.sim->set_fault("sound.outputs", platform::sim::SimFault::fail);
    EXPECT_EQ(text(none.controls.outputs->list().error()), "could not switch the output device");
}

TEST(Mixer, RowsAreNamedSortedAndKeptApart) {
    auto session = [](std::string id, std::string name, json process, json extra = json::object()) {
        json s = {{"id", id}, {"name", name}, {"volume", 0.5}, {"muted", false}, {"output", "a"}};
        if (!process.is_null()) s["process"] = process;
        s.update(extra);
        return s;
    };
    ControlsRig rig(sound(json::array({{{"id", "a"}, {"name", "A"}}}),
                          json::array({session("sys", "", nullptr, {{"system", true}}),
                                       session("1", "Beta", nullptr),
                                       session("2", "", "/usr/bin/player.exe"),
                                       session("3", "@res.dll,-1", "C:\\Apps\\my.tool.exe"),
                                       session("4", "", nullptr),
                                       session("5", "alpha", nullptr),
                                       session("6", "alpha", nullptr, {{"volume", 3}}),
                                       session("7", "Gone", nullptr, {{"expired", true}}),
                                       session("8", "Broken", nullptr, {{"volume", "loud"}}),
                                       session("9", "", "/opt/ßtool")})));
    auto rows = rig.controls.mixer->sessions();
    ASSERT_TRUE(rows);
    std::vector<std::string> seen;
    for (const auto& r : *rows) seen.push_back(r.id + ":" + r.name);
    EXPECT_EQ(seen, (std::vector<std::string>{"5:alpha", "6:alpha", "4:App", "1:Beta", "3:My.tool", "2:Player",
                                              "9:SStool", "sys:System sounds"}));
    EXPECT_TRUE(rows->back().system);
    EXPECT_EQ(dump((*rows)[1]), R"({"id":"6","name":"alpha","volume":1.0,"muted":false,"system":false})");
    // A row left out for an unreadable level can still be changed; an expired one cannot.
    EXPECT_TRUE(rig.controls.mixer->set_muted("8", true));
    EXPECT_EQ(text(rig.controls.mixer->set_muted("7", true).error()), "that app is no longer playing sound");
    EXPECT_EQ(text(rig.controls.mixer->set_volume("nope", 0.5f).error()), "that app is no longer playing sound");
}

TEST(Mixer, RangeFirstAndAMissingOutputMeansNoMixer) {
    ControlsRig rig(sound(json::array(), json::array(), nullptr));
    EXPECT_EQ(text(rig.controls.mixer->set_volume("any", 1.2f).error()), "volume must be between 0 and 1");
    EXPECT_EQ(text(rig.controls.mixer->sessions().error()), "the volume mixer is unavailable");
    EXPECT_EQ(text(rig.controls.mixer->set_muted("any", true).error()), "the volume mixer is unavailable");
    ControlsRig quiet(sound(json::array({{{"id", "a"}, {"name", "A"}}})));
    EXPECT_EQ(dump(*quiet.controls.mixer->sessions()), "[]");
}

TEST(Radios, ListsWifiAndBluetoothInOrderWithTheirStates) {
    ControlsRig rig({{"radios",
                      {{"list", json::array({{{"kind", 1}, {"state", 1}}, {{"kind", 2}, {"state", 1}},
                                             {{"kind", 3}, {"state", 3}}, {{"kind", 1}, {"state", 7}},
                                             {{"kind", 3}}, {{"kind", 1}, {"state", 0}}, {{"kind", 1}, {"state", 2}}})}}}});
    EXPECT_EQ(dump(*rig.controls.radio->states()),
              R"([{"kind":"wifi","power":"on"},{"kind":"bluetooth","power":"disabled"},)"
              R"({"kind":"wifi","power":"unknown"},{"kind":"wifi","power":"unknown"},{"kind":"wifi","power":"off"}])");
    // Only the first Wi-Fi radio is switched.
    ASSERT_TRUE(rig.controls.radio->set(RadioName::wifi, false));
    EXPECT_EQ(rig.sim->state()["radios"]["list"][0]["state"], 2);
    EXPECT_EQ(rig.sim->state()["radios"]["list"][3]["state"], 7);
}

TEST(Radios, FailureTexts) {
    ControlsRig no_bt({{"radios", {{"list", json::array({{{"kind", 1}, {"state", 1}}})}}}});
    EXPECT_EQ(text(no_bt.controls.radio->set(RadioName::bluetooth, true).error()), "no such radio on this device");
    ControlsRig denied({{"radios", {{"access", 2}}}});
    EXPECT_EQ(text(denied.controls.radio->states().error()), "Windows denied radio access");
    EXPECT_EQ(text(denied.controls.radio->set(RadioName::wifi, true).error()), "Windows denied radio access");
    ControlsRig refused({{"radios", {{"set_status", 3}, {"list", json::array({{{"kind", 3}, {"state", 1}}})}}}});
    EXPECT_EQ(text(refused.controls.radio->set(RadioName::bluetooth, false).error()), "Windows denied radio access");
    refused.sim->set_fault("radios.list", platform::sim::SimFault::fail);
    EXPECT_EQ(text(refused.controls.radio->states().error()), "radio control failed");
    ControlsRig none({{"radios", {{"list", json::array()}}}});
    EXPECT_EQ(dump(*none.controls.radio->states()), "[]");
}

// The radio switched is the one of its kind in the list that was read, named by its key: a radio
// that comes or goes meanwhile (a USB modem, a Bluetooth dongle) never takes its place.
TEST(Radios, ARadioIsSwitchedByItsKey) {
    struct Shifting final : platform::RadioSystem {
        std::size_t reads = 0;
        std::vector<std::pair<std::string, bool>> switched;
        Result<int, std::string> request_access() override { return 1; }
        Result<std::vector<platform::RadioInfo>, std::string> radios(const Deadline&) override {
            // Every read finds one more modem ahead of the others.
            std::vector<platform::RadioInfo> out(++reads, platform::RadioInfo{2, 1, "modem"});
            out.push_back({1, 1, "wifi"});
            out.push_back({3, 1, "bluetooth"});
            return out;
        }
        Result<int, std::string> set_radio(const std::string& key, bool on, const Deadline&) override {
            switched.emplace_back(key, on);
            return 1;
        }
    };
    auto radios = std::make_shared<Shifting>();
    RadioControl control(radios);
    ASSERT_TRUE(control.set(RadioName::bluetooth, false));
    ASSERT_TRUE(control.set(RadioName::wifi, true));
    EXPECT_EQ(radios->switched, (std::vector<std::pair<std::string, bool>>{{"bluetooth", false}, {"wifi", true}}));
}

TEST(Airplane, ReadsBackWhatItSet) {
    ControlsRig rig;
    ASSERT_TRUE(rig.controls.airplane->set(true));
    EXPECT_EQ(rig.controls.airplane->is_on(), true);
    ControlsRig stuck({{"airplane", {{"available", true}, {"on", false}, {"stuck", true}}}});
    EXPECT_EQ(text(stuck.controls.airplane->set(true).error()), "could not change airplane mode");
    ControlsRig absent({{"airplane", {{"available", false}}}});
    EXPECT_EQ(text(absent.controls.airplane->set(true).error()), "airplane mode is not available on this PC");
    EXPECT_EQ(text(absent.controls.airplane->is_on().error()), "airplane mode is not available on this PC");
}

TEST(Wifi, ScanSortsConnectedThenBarsThenNameAndKeepsEachNameOnce) {
    auto net = [](std::string ssid, int bars, json auth = 4) { return json{{"ssid", ssid}, {"bars", bars}, {"auth", auth}}; };
    json nets = json::array({net("cafe", 3), net("Home", 1), net("Cafe", 3), net("Home", 4), net("", 5), net("   ", 5),
                             net("Open", 7, 0), net("Guest", 2, 2), net("Odd", 2, nullptr), net("Home", 2),
                             net("Caf", 3, 1)});
    ControlsRig rig({{"wifi", {{"connected", "Home"}, {"networks", nets}}}});
    EXPECT_EQ(dump(*rig.controls.wifi->scan()),
              R"({"adapter":true,"networks":[{"ssid":"Home","bars":4,"secured":true,"connected":true},)"
              R"({"ssid":"Open","bars":5,"secured":false,"connected":false},)"
              R"({"ssid":"Caf","bars":3,"secured":true,"connected":false},)"
              R"({"ssid":"Cafe","bars":3,"secured":true,"connected":false},)"
              R"({"ssid":"cafe","bars":3,"secured":true,"connected":false},)"
              R"({"ssid":"Guest","bars":2,"secured":false,"connected":false},)"
              R"({"ssid":"Odd","bars":2,"secured":true,"connected":false}]})");
}

TEST(Wifi, ConnectChecksPasswordThenNameAndNeverKeepsThePassword) {
    ControlsRig rig;
    struct Case {
        std::optional<std::string> password;
        std::string ssid;
        std::string answer;
    } cases[] = {
        {"seven77", "Home", kBadPasswordText},
        {std::string(64, 'p'), "Home", kBadPasswordText},
        {"pass\tword", "Home", kBadPasswordText},
        {"12345", std::string(33, 'n'), kBadPasswordText},  // the password is checked first
        {std::nullopt, std::string(33, 'n'), kBadSsidText},
        {std::nullopt, "tab\there", kBadSsidText},
        {std::nullopt, "   ", kBadSsidText},
        {std::nullopt, "", kBadSsidText},
    };
    for (auto& c : cases) {
        auto checked = check_wifi_password(c.password);
        std::string answer = checked ? (check_wifi_ssid(c.ssid) ? "ok" : kBadSsidText) : checked.error();
        EXPECT_EQ(answer, c.answer) << c.ssid;
    }
    // 63 characters, some of them two bytes long, pass; an empty password is none.
    std::string long_ok;
    for (int i = 0; i < 63; ++i) long_ok += (i % 2) ? "é" : "a";
    EXPECT_TRUE(check_wifi_password(long_ok));
    EXPECT_FALSE(check_wifi_password(std::string(""))->has_value());

    SecretString right(std::string_view("letmein123")), wrong(std::string_view("wrongpass1"));
    EXPECT_EQ(text(rig.controls.wifi->connect("Neighbour 5G", nullptr).error()), "this network needs a password");
    EXPECT_EQ(text(rig.controls.wifi->connect("Neighbour 5G", &wrong).error()), "the password was not accepted");
    EXPECT_TRUE(rig.controls.wifi->connect("Neighbour 5G", &right));
    EXPECT_EQ(text(rig.controls.wifi->connect("neighbour 5G", nullptr).error()), "that network is no longer in range");
    const auto journal = rig.sim->journal().dump();
    EXPECT_EQ(journal.find("letmein123"), std::string::npos);
    EXPECT_EQ(journal.find("wrongpass1"), std::string::npos);
    EXPECT_EQ(rig.sim->state()["wifi"]["connected"], "Neighbour 5G");
}

TEST(Wifi, ConnectPicksTheStrongestAccessPointAndMapsEveryStatus) {
    ControlsRig rig({{"wifi",
                      {{"networks", json::array({{{"ssid", "Lab"}, {"bars", 2}, {"auth", 4}, {"known", true}},
                                                 {{"ssid", "Lab"}, {"bars", 4}, {"auth", 4}, {"known", true}},
                                                 {{"ssid", "Lab"}, {"bars", 4}, {"auth", 4}, {"known", true}},
                                                 {{"ssid", "Lab"}, {"bars", 1}, {"auth", 4}, {"known", true}}})}}}});
    ASSERT_TRUE(rig.controls.wifi->connect("Lab", nullptr));
    EXPECT_EQ(rig.sim->journal().back()["index"], 1);  // equal bars: the first, as the scan shows it

    SecretString pw(std::string_view("password1"));
    const std::pair<int, std::string> statuses[] = {
        {0, "could not connect to that network"}, {2, "Windows denied Wi-Fi access. Allow location access for desktop apps in Windows privacy settings."},
        {3, "the password was not accepted"},     {4, "that network is no longer in range"},
        {5, "the connection timed out"},          {6, "could not connect to that network"},
        {42, "could not connect to that network"}};
    for (const auto& [status, answer] : statuses) {
        auto wifi = rig.sim->state()["wifi"];
        wifi["connect_status"] = status;
        rig.sim->replace_sections({{"wifi", wifi}});
        EXPECT_EQ(text(rig.controls.wifi->connect("Lab", &pw).error()), answer) << status;
    }
}

// Two access points of one name at equal bars, one secured and one open, in either order: the join
// goes to the one the scan showed, and a password never goes to the open one.
TEST(Wifi, TheJoinGoesToTheAccessPointTheScanShowed) {
    const json secured = {{"ssid", "Cafe"}, {"bars", 3}, {"auth", 4}, {"password", "latte1234"}};
    const json open = {{"ssid", "Cafe"}, {"bars", 3}, {"auth", 0}};
    SecretString pw(std::string_view("latte1234"));
    for (bool secured_first : {true, false}) {
        SCOPED_TRACE(secured_first ? "secured first" : "open first");
        ControlsRig rig({{"wifi", {{"networks", secured_first ? json::array({secured, open}) : json::array({open, secured})}}}});
        const std::size_t secured_at = secured_first ? 0 : 1;
        auto scan = rig.controls.wifi->scan();
        ASSERT_TRUE(scan);
        ASSERT_EQ(scan->networks.size(), 1u);
        const bool shown_secured = scan->networks[0].secured;
        EXPECT_EQ(shown_secured, secured_first);

        // The page's first click, with no password: the network it showed.
        auto plain = rig.controls.wifi->connect("Cafe", nullptr);
        EXPECT_EQ(rig.sim->journal().back()["index"], shown_secured ? secured_at : 1 - secured_at);
        if (shown_secured) EXPECT_EQ(text(plain.error()), "this network needs a password");
        else EXPECT_TRUE(plain);

        // The password goes to the secured one, whichever was shown.
        ASSERT_TRUE(rig.controls.wifi->connect("Cafe", &pw));
        EXPECT_EQ(rig.sim->journal().back()["index"], secured_at);
        EXPECT_EQ(rig.sim->journal().back()["with_password"], true);
    }

    // Only the open one left in range: a password is not taken to it.
    ControlsRig gone({{"wifi", {{"networks", json::array({open})}}}});
    EXPECT_EQ(text(gone.controls.wifi->connect("Cafe", &pw).error()), "that network is no longer in range");
    EXPECT_TRUE(gone.journal_ops().empty());
}

TEST(Wifi, WithoutAnAdapterScanIsEmptyAndTheRestFail) {
    ControlsRig rig({{"wifi", {{"adapter", false}}}});
    EXPECT_EQ(dump(*rig.controls.wifi->scan()), R"({"adapter":false,"networks":[]})");
    EXPECT_EQ(text(rig.controls.wifi->connect("Home", nullptr).error()), "this PC has no Wi-Fi adapter");
    EXPECT_EQ(text(rig.controls.wifi->disconnect().error()), "this PC has no Wi-Fi adapter");
    ControlsRig broken;
    broken.sim->set_fault("wifi.scan", platform::sim::SimFault::fail);
    EXPECT_EQ(text(broken.controls.wifi->scan().error()), "could not connect to that network");
}

TEST(Bluetooth, ListsMergeClassicOverLowEnergyAndSortConnectedFirst) {
    auto dev = [](std::string id, std::string name, bool connected, bool le) {
        return json{{"id", id}, {"name", name}, {"connected", connected}, {"low_energy", le}};
    };
    ControlsRig rig({{"bluetooth",
                      {{"paired", json::array({dev("LE-buds", "Buds", true, true), dev("C-buds", "Buds", false, false),
                                               dev("C-alpha", "Alpha", false, false), dev("C-zed", "Zed", true, false),
                                               dev("C-blank", "   ", true, false), dev("C-mouse", "mouse", false, false),
                                               dev("LE-Mouse", "Mouse", false, true)})},
                       {"nearby", json::array()}}}});
    std::vector<std::string> ids;
    for (const auto& d : rig.controls.bluetooth->paired_devices()) ids.push_back(d.id);
    // The connected low-energy "Buds" sorts first; the classic one takes its place, connection state and all.
    EXPECT_EQ(ids, (std::vector<std::string>{"C-buds", "C-zed", "C-alpha", "C-mouse", "LE-Mouse"}));
    EXPECT_FALSE(rig.controls.bluetooth->paired_devices().front().connected);
    EXPECT_TRUE(rig.controls.bluetooth->nearby_devices().empty());
    rig.sim->set_fault("bluetooth.find", platform::sim::SimFault::fail);
    EXPECT_TRUE(rig.controls.bluetooth->paired_devices().empty());
}

TEST(Bluetooth, PairingChecksTheIdFirst) {
    ControlsRig rig;
    const std::string nearby = "Bluetooth#Bluetooth00:11:22:33:44:55-aa:bb:cc:dd:ee:03";
    for (const std::string& bad : {std::string(), std::string("USB#x"), "Bluetooth#" + std::string(600, 'a'),
                                  std::string("Bluetooth#a\tb"), std::string("Bluetooth#a\nb"), std::string("BluetoothLE")})
        EXPECT_EQ(text(rig.controls.bluetooth->pair(bad).error()), "that is not a Bluetooth device") << bad;
    EXPECT_EQ(text(rig.controls.bluetooth->pair("Bluetooth#missing").error()), "Bluetooth is not available");
    ASSERT_TRUE(rig.controls.bluetooth->pair(nearby));
    EXPECT_TRUE(rig.controls.bluetooth->pair(nearby));  // already paired
    EXPECT_TRUE(rig.controls.bluetooth->unpair(nearby));
    auto bt = rig.sim->state()["bluetooth"];
    bt["pair_status"] = 2;
    bt["nearby"] = json::array({{{"id", nearby}, {"name", "JBL"}}});
    rig.sim->replace_sections({{"bluetooth", bt}});
    EXPECT_EQ(text(rig.controls.bluetooth->pair(nearby).error()), "the device did not accept pairing");
    bt["pair_status"] = 7;
    rig.sim->replace_sections({{"bluetooth", bt}});
    EXPECT_EQ(text(rig.controls.bluetooth->pair(nearby).error()), "the pairing timed out");
    // Paired, but nothing connected: it says so, and the device is paired all the same.
    bt["pair_status"] = 0;
    bt["pair_connects"] = false;
    rig.sim->replace_sections({{"bluetooth", bt}});
    EXPECT_EQ(text(rig.controls.bluetooth->pair(nearby).error()), "the device was paired but did not connect");
    EXPECT_TRUE(rig.controls.bluetooth->pair(nearby));  // already paired
}

TEST(Display, CountsDistinctAvailableTargetsAndNeedsTwoForSharedModes) {
    ControlsRig rig({{"display",
                      {{"topology", 3},
                       {"paths", json::array({{{"adapter", 1}, {"target", 1}, {"available", true}},
                                              {{"adapter", 1}, {"target", 1}, {"available", true}},
                                              {{"adapter", 2}, {"target", 1}, {"available", false}}})}}}});
    EXPECT_EQ(dump(rig.controls.display->state()), R"({"mode":null,"displays":1})");
    for (auto mode : {ProjectMode::duplicate, ProjectMode::extend, ProjectMode::second_only})
        EXPECT_EQ(text(rig.controls.display->set_mode(mode).error()), "connect a second display to use this mode");
    EXPECT_TRUE(rig.journal_ops().empty());
    ASSERT_TRUE(rig.controls.display->set_mode(ProjectMode::pc_only));
    EXPECT_EQ(dump(rig.controls.display->state()), R"({"mode":"pc_only","displays":1})");

    ControlsRig two;  // the default desk has two displays
    ASSERT_TRUE(two.controls.display->set_mode(ProjectMode::second_only));
    EXPECT_EQ(two.sim->state()["display"]["topology"], 8);
    auto d = two.sim->state()["display"];
    d["refuse"] = true;
    two.sim->replace_sections({{"display", d}});
    EXPECT_EQ(text(two.controls.display->set_mode(ProjectMode::extend).error()), "Windows did not accept the display mode");
}

TEST(DarkMode, UnknownWhenUnreadableAndAFailedWriteHasItsText) {
    ControlsRig rig({{"theme", {{"dark", 2}}}});
    EXPECT_EQ(rig.controls.theme->is_dark(), std::nullopt);
    ASSERT_TRUE(rig.controls.theme->set_dark(true));
    EXPECT_EQ(rig.controls.theme->is_dark(), true);
    ControlsRig locked({{"theme", {{"dark", false}, {"writable", false}}}});
    EXPECT_EQ(locked.controls.theme->set_dark(true).error(), "theme setting failed");
}

TEST(NetworkStatus, KindNameReachAndSpeedFromTheProfile) {
    struct Case {
        json profile;
        std::string expected;
    } cases[] = {
        {nullptr, R"({"kind":"none","name":"","reach":"none","speed_bps":null})"},
        {{{"name", "Profile"}, {"wlan", true}, {"ssid", "Home"}, {"connectivity", 3}},
         R"({"kind":"wifi","name":"Home","reach":"internet","speed_bps":null})"},
        {{{"name", "Profile"}, {"wlan", true}, {"ssid", ""}, {"connectivity", 1}},
         R"({"kind":"wifi","name":"Profile","reach":"local","speed_bps":null})"},
        {{{"name", "Wired"}, {"adapter", true}, {"iana_type", 6}, {"inbound_bps", 1000000000}, {"connectivity", 2}},
         R"({"kind":"ethernet","name":"Wired","reach":"local","speed_bps":1000000000})"},
        {{{"name", "Wired"}, {"adapter", true}, {"iana_type", 6}, {"inbound_bps", 0}, {"connectivity", 9}},
         R"({"kind":"ethernet","name":"Wired","reach":"none","speed_bps":null})"},
        {{{"name", "Phone"}, {"adapter", true}, {"iana_type", 71}, {"wwan", true}, {"connectivity", 3}},
         R"({"kind":"wifi","name":"Phone","reach":"internet","speed_bps":null})"},
        {{{"name", "Mobile"}, {"adapter", false}, {"iana_type", 6}, {"wwan", true}},
         R"({"kind":"cellular","name":"Mobile","reach":"none","speed_bps":null})"},
        {{{"adapter", false}, {"iana_type", 6}}, R"({"kind":"other","name":"","reach":"none","speed_bps":null})"},
    };
    for (const auto& c : cases) {
        ControlsRig rig({{"network", {{"profile", c.profile}}}});
        EXPECT_EQ(dump(rig.controls.network->status()), c.expected) << c.profile.dump();
    }
}

TEST(Energy, PlansAndTheSaverOnALaptop) {
    json schemes = json::array();
    for (int i = 0; i < 34; ++i) {
        char id[37];
        std::snprintf(id, sizeof id, "%08x-0000-4000-8000-0000000000%02x", i, i);
        schemes.push_back({{"id", id}, {"name", "Plan " + std::to_string(i)}});
    }
    schemes[1]["name"] = nullptr;
    schemes[2]["name"] = "";
    ControlsRig rig({{"power", {{"battery_flag", 8}, {"status_flag", 0}, {"active", schemes[0]["id"]}, {"schemes", schemes}}}});
    auto s = rig.controls.energy->state();
    ASSERT_EQ(s.plans.size(), 32u);
    EXPECT_EQ(dump(s.plans[0]), R"({"id":"00000000-0000-4000-8000-000000000000","name":"Plan 0","active":true})");
    EXPECT_EQ(s.plans[1].name, "Power plan");
    EXPECT_EQ(s.plans[2].name, "");
    EXPECT_EQ(s.has_battery, true);
    EXPECT_TRUE(s.can_toggle_energy_saver);
    EXPECT_EQ(s.energy_saver_on, false);

    struct Case {
        std::string id;
        bool ok;
    } ids[] = {
        {"00000005-0000-4000-8000-000000000005", true},
        {"00000005-0000-4000-8000-000000000005", true},
        {"0000000A-0000-4000-8000-00000000000A", true},
        {"--0000000a00004000800000000000000a--", true},  // four dashes anywhere
        {"{00000005-0000-4000-8000-000000000005}", false},
        {"00000005000040008000000000000005", false},
        {" 00000005-0000-4000-8000-000000000005 ", false},
        {"00000021-0000-4000-8000-000000000021", false},  // the 34th scheme, past the first 32
        {"0000000g-0000-4000-8000-00000000000g", false},
    };
    for (const auto& c : ids) {
        auto r = rig.controls.energy->set_plan(c.id);
        EXPECT_EQ(r ? "ok" : text(r.error()), c.ok ? "ok" : "that power plan does not exist") << c.id;
    }
    ASSERT_TRUE(rig.controls.energy->set_energy_saver(true));
    EXPECT_EQ(rig.sim->journal().back()["op"], "power_set_active");
    EXPECT_EQ(rig.controls.energy->state().energy_saver_on, true);
    ASSERT_TRUE(rig.controls.energy->set_energy_saver(false));
    EXPECT_EQ(rig.sim->state()["power"]["thresholds"]["0000000a-0000-4000-8000-00000000000a"], 30);
}

TEST(Energy, ADesktopCannotSwitchTheSaverAndWritesNothing) {
    ControlsRig rig({{"power", {{"battery_flag", 128}, {"status_flag", 1}}}});
    auto s = rig.controls.energy->state();
    EXPECT_EQ(s.has_battery, false);
    EXPECT_FALSE(s.can_toggle_energy_saver);
    EXPECT_EQ(s.energy_saver_on, true);
    for (bool on : {true, false})
        EXPECT_EQ(text(rig.controls.energy->set_energy_saver(on).error()),
                  "energy saver can only be switched from here on a PC with a battery");
    EXPECT_TRUE(rig.journal_ops().empty());
    ControlsRig refusing({{"power", {{"battery_flag", 1}, {"active", "381b4222-f694-41f0-9685-ff5bb260df2e"}, {"refuse", true},
                                     {"schemes", json::array({{{"id", "381b4222-f694-41f0-9685-ff5bb260df2e"}, {"name", "B"}}})}}}});
    EXPECT_EQ(text(refusing.controls.energy->set_plan("381b4222-f694-41f0-9685-ff5bb260df2e").error()),
              "Windows did not accept the power change");
    EXPECT_EQ(text(refusing.controls.energy->set_energy_saver(true).error()), "Windows did not accept the power change");
}
