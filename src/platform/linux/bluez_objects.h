#pragma once
// What the desktop's backends read of BlueZ on the system bus, through its ObjectManager.
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/dbus_call.h"

namespace brimvale::platform::bluez {

inline constexpr const char* kName = "org.bluez";
inline constexpr const char* kAdapter = "org.bluez.Adapter1";
inline constexpr const char* kDevice = "org.bluez.Device1";

struct Adapter {
    std::string path;
    std::string address;
    std::optional<bool> powered;  // none when unreadable
    bool blocked = false;          // switched off by rfkill
};

struct Device {
    std::string path;
    std::string adapter;  // its adapter's object path
    std::string address;
    std::optional<std::string> name;
    bool paired = false;
    std::optional<bool> connected;
    bool low_energy = false;
};

struct Scene {
    std::vector<Adapter> adapters;  // in object path order
    std::vector<Device> devices;
};

// The adapters and devices BlueZ knows; none when BlueZ is not running.
Result<std::optional<Scene>, dbus::CallError> scene(GDBusConnection* bus, const Deadline& deadline);

}  // namespace brimvale::platform::bluez
