#include "platform/linux/network_manager.h"

#include "platform/linux/dbus_values.h"

namespace brimvale::platform::nm {

bool gone(const dbus::CallError& e) {
    return e.name == "org.freedesktop.DBus.Error.UnknownObject" || e.name == "org.freedesktop.DBus.Error.UnknownMethod" ||
           e.name == "org.freedesktop.DBus.Error.UnknownInterface";
}

Result<std::optional<std::vector<Device>>, dbus::CallError> devices(GDBusConnection* bus, const Deadline& deadline) {
    auto listed = dbus::call(bus, kName, kPath, kManager, "GetDevices", nullptr, G_VARIANT_TYPE("(ao)"), deadline);
    if (!listed) {
        if (listed.error().service_missing()) return std::optional<std::vector<Device>>();
        return fail(listed.error());
    }
    dbus::VariantPtr paths(g_variant_get_child_value(listed->get(), 0));
    std::vector<Device> out;
    for (auto& path : dbus::paths_of(paths.get())) {
        auto type = dbus::get_property(bus, kName, path, kDevice, "DeviceType", deadline);
        if (!type) {
            // A device that went away between the list and the read is not listed; a service that
            // stopped answering fails the list rather than shortening it.
            if (!type.error().name.empty() && type.error().name != "org.freedesktop.DBus.Error.NoReply") continue;
            return fail(type.error());
        }
        if (!g_variant_is_of_type(type->get(), G_VARIANT_TYPE_UINT32)) continue;
        out.push_back({std::move(path), g_variant_get_uint32(type->get())});
    }
    return std::optional(std::move(out));
}

std::optional<std::string> first_of_type(const std::vector<Device>& devices, std::uint32_t type) {
    for (const auto& d : devices)
        if (d.type == type) return d.path;
    return std::nullopt;
}

}  // namespace brimvale::platform::nm
