// The D-Bus call helper and the private system bus that the desktop backends' tests stand on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "platform/linux/dbus_call.h"
#include "support/private_system_bus.h"

namespace brimvale::platform::dbus {
namespace {

using testing::PrivateSystemBus;

constexpr const char* kNm = "org.freedesktop.NetworkManager";
constexpr const char* kNmPath = "/org/freedesktop/NetworkManager";

TEST(DbusCall, ReadsWritesAndLogsAgainstAMockOnThePrivateBus) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.start_template("networkmanager", kNm));
    auto connection = connect(Bus::system);
    ASSERT_TRUE(connection) << connection.error().message;

    auto enabled = get_property(connection->get(), kNm, kNmPath, kNm, "WirelessEnabled");
    ASSERT_TRUE(enabled) << enabled.error().message;
    EXPECT_TRUE(g_variant_get_boolean(enabled->get()));

    ASSERT_TRUE(set_property(connection->get(), kNm, kNmPath, kNm, "WirelessEnabled", g_variant_new_boolean(FALSE)));
    auto all = get_all(connection->get(), kNm, kNmPath, kNm);
    ASSERT_TRUE(all);
    auto read_back = lookup(all->get(), "WirelessEnabled");
    ASSERT_TRUE(read_back);
    EXPECT_FALSE(g_variant_get_boolean(read_back.get()));
    EXPECT_EQ(lookup(all->get(), "NoSuchProperty"), nullptr);

    auto log = bus.log("networkmanager");
    EXPECT_NE(std::ranges::find(log, "Set /org/freedesktop/NetworkManager org.freedesktop.NetworkManager.WirelessEnabled False"),
              log.end());
    ASSERT_TRUE(call(connection->get(), kNm, kNmPath, kNm, "GetDevices", nullptr, G_VARIANT_TYPE("(ao)")));
    auto calls = bus.calls(kNm, kNmPath);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "GetDevices");
    EXPECT_EQ(calls[0].args, "()");
}

// Calls sharing a deadline: each waits only for what is left, and none is sent once it has passed.
TEST(DbusCall, CallsOfOneDeadlineEndByItAndNoneIsSentAfterIt) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.start_template("networkmanager", kNm));
    ASSERT_TRUE(bus.call(kNm, kNmPath, "org.freedesktop.DBus.Mock", "AddMethod",
                         g_variant_new("(sssss)", kNm, "Slow", "", "", "import time\ntime.sleep(1.5)")));
    auto connection = connect(Bus::system);
    ASSERT_TRUE(connection) << connection.error().message;
    const auto start = std::chrono::steady_clock::now();
    const Deadline deadline(std::chrono::milliseconds(2000));
    EXPECT_TRUE(call(connection->get(), kNm, kNmPath, kNm, "Slow", nullptr, nullptr, deadline));
    // 500 ms left: this one is cut short, and what follows is not sent at all.
    EXPECT_FALSE(call(connection->get(), kNm, kNmPath, kNm, "Slow", nullptr, nullptr, deadline));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1950));
    EXPECT_LT(took, std::chrono::milliseconds(2600));
    bus.clear_calls(kNm, kNmPath);
    EXPECT_FALSE(get_property(connection->get(), kNm, kNmPath, kNm, "WirelessEnabled", deadline));
    EXPECT_FALSE(set_property(connection->get(), kNm, kNmPath, kNm, "WirelessEnabled", g_variant_new_boolean(FALSE),
                              deadline));
    EXPECT_FALSE(call(connection->get(), kNm, kNmPath, kNm, "GetDevices", g_variant_new("()"), nullptr, deadline));
    EXPECT_FALSE(connect(Bus::system, deadline));
    EXPECT_TRUE(bus.calls(kNm, kNmPath).empty());
    const auto log = bus.log("networkmanager");
    EXPECT_EQ(std::ranges::count_if(log, [](const std::string& line) { return line.starts_with("Set "); }), 0);
}

TEST(DbusCall, FailsPromptlyWithTheRemoteErrorName) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.ok());
    auto connection = connect(Bus::system);
    ASSERT_TRUE(connection);
    auto missing = call(connection->get(), kNm, kNmPath, kNm, "GetDevices", nullptr);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().service_missing()) << missing.error().name;
    auto objects = managed_objects(connection->get(), "org.bluez", "/");
    ASSERT_FALSE(objects);
    auto owned = name_has_owner(connection->get(), kNm);
    ASSERT_TRUE(owned);
    EXPECT_FALSE(*owned);
}

// A service the bus starts on demand is started by the first call and counts as present before;
// one it cannot start answers at once, and one that starts but never takes its name ends at the
// call's own limit.
TEST(DbusCall, TheBusStartsWhatItCanAndRefusesTheRestAtOnce) {
    using namespace std::chrono_literals;
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.add_template_service("networkmanager", kNm));
    ASSERT_TRUE(bus.add_service("org.example.Stalls", {"/bin/sleep", "10"}));
    ASSERT_TRUE(bus.add_service("org.example.Broken", {"/bin/false"}));
    auto connection = connect(Bus::system);
    ASSERT_TRUE(connection);

    EXPECT_FALSE(*name_has_owner(connection->get(), kNm));
    EXPECT_TRUE(*name_present(connection->get(), kNm));
    EXPECT_FALSE(*name_present(connection->get(), "org.example.Missing"));
    // Python under a loaded machine may take longer to start than a call's usual limit.
    auto started = call(connection->get(), kNm, kNmPath, kNm, "GetDevices", nullptr, G_VARIANT_TYPE("(ao)"), 60'000);
    ASSERT_TRUE(started) << started.error().name << " " << started.error().message;
    EXPECT_TRUE(*name_has_owner(connection->get(), kNm));

    struct Case {
        const char* name;
        int limit_ms;
        bool missing;
        std::chrono::milliseconds within;
    };
    const Case cases[] = {
        {"org.example.Missing", 60'000, true, 10s},
        {"org.example.Broken", 60'000, true, 10s},
        {"org.example.Stalls", 500, false, 10s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        auto answer = call(connection->get(), c.name, "/", "org.example.Any", "Ping", nullptr, nullptr, c.limit_ms);
        EXPECT_LT(std::chrono::steady_clock::now() - start, c.within);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().service_missing(), c.missing) << answer.error().name;
    }
}

TEST(DbusCall, NoBusAtTheAddressIsAFailureNotTheMachinesBus) {
    std::optional<std::string> previous;
    if (const char* set = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) previous = set;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/no-bus", 1);
    auto connection = connect(Bus::system);
    EXPECT_FALSE(connection);
    if (previous) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous->c_str(), 1);
    else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// Only a session with neither an address nor a bus at the standard place is given that place, so
// that no library starts a bus through the X display; the runtime folder is escaped as an address.
TEST(DbusCall, ASessionWithoutABusIsGivenTheStandardPlaceAndNoneStarted) {
    struct Case {
        const char* set;
        const char* runtime_dir;
        bool bus_there;
        std::optional<std::string> address;
    };
    for (const auto& c : {Case{"unix:path=/run/user/1000/bus", "/run/user/1000", false, std::nullopt},
                          Case{"", "/run/user/1000", false, std::nullopt},
                          Case{nullptr, "/run/user/1000", true, std::nullopt},
                          Case{nullptr, "", false, std::nullopt},
                          Case{nullptr, "/run/user/1000", false, "unix:path=/run/user/1000/bus"},
                          Case{nullptr, "/tmp/a b;c=d", false, "unix:path=/tmp/a%20b%3Bc%3Dd/bus"}}) {
        SCOPED_TRACE(std::string(c.set ? c.set : "(unset)") + " " + c.runtime_dir);
        EXPECT_EQ(session_bus_address_to_set(c.set, c.runtime_dir, c.bus_there), c.address);
    }
}

TEST(DbusCall, ManagedObjectsListsTheMocksAdapters) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.start_template("bluez5", "org.bluez"));
    ASSERT_TRUE(bus.call("org.bluez", "/", "org.bluez.Mock", "AddAdapter", g_variant_new("(ss)", "hci0", "laptop")));
    auto connection = connect(Bus::system);
    ASSERT_TRUE(connection);
    auto objects = managed_objects(connection->get(), "org.bluez", "/");
    ASSERT_TRUE(objects) << objects.error().message;
    VariantPtr adapter(g_variant_lookup_value(objects->get(), "/org/bluez/hci0", nullptr));
    ASSERT_TRUE(adapter);
    VariantPtr props(g_variant_lookup_value(adapter.get(), "org.bluez.Adapter1", nullptr));
    EXPECT_TRUE(props);
}

}  // namespace
}  // namespace brimvale::platform::dbus
