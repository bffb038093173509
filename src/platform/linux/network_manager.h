#pragma once
// What the desktop's backends read of NetworkManager on the system bus.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/dbus_call.h"

namespace brimvale::platform::nm {

inline constexpr const char* kName = "org.freedesktop.NetworkManager";
inline constexpr const char* kPath = "/org/freedesktop/NetworkManager";
inline constexpr const char* kManager = "org.freedesktop.NetworkManager";
inline constexpr const char* kDevice = "org.freedesktop.NetworkManager.Device";
inline constexpr const char* kWireless = "org.freedesktop.NetworkManager.Device.Wireless";
inline constexpr const char* kAccessPoint = "org.freedesktop.NetworkManager.AccessPoint";
inline constexpr const char* kActive = "org.freedesktop.NetworkManager.Connection.Active";

// NMDeviceType values that matter here.
inline constexpr std::uint32_t kTypeWifi = 2;
inline constexpr std::uint32_t kTypeModem = 8;

struct Device {
    std::string path;
    std::uint32_t type = 0;
};

// The devices NetworkManager manages, in its order; none when NetworkManager is not running.
Result<std::optional<std::vector<Device>>, dbus::CallError> devices(GDBusConnection* bus, const Deadline& deadline);

// Whether the error says the object is no longer there (a device or access point that went away).
bool gone(const dbus::CallError& e);

// The first device of that type, if any.
std::optional<std::string> first_of_type(const std::vector<Device>& devices, std::uint32_t type);

}  // namespace brimvale::platform::nm
