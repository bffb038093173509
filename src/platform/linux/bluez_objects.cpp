#include "platform/linux/bluez_objects.h"

#include <algorithm>

#include "platform/linux/dbus_values.h"

namespace brimvale::platform::bluez {

namespace {

// BlueZ makes up an alias from the address ("AA-BB-…") for a device that never told its name; such
// a device has no name to show.
std::optional<std::string> name_of(GVariant* props, const std::string& address) {
    auto name = dbus::text_member(props, "Name");
    auto alias = dbus::text_member(props, "Alias");
    if (alias && !alias->empty()) {
        std::string dashed = address;
        std::ranges::replace(dashed, ':', '-');
        if (name || (*alias != dashed && *alias != address)) return alias;
    }
    return name;
}

// BlueZ has one device object for both transports; one without a device class that advertises an
// appearance, or with a random address, is a low-energy device.
bool is_low_energy(GVariant* props) {
    if (dbus::text_member(props, "AddressType") == "random") return true;
    const auto device_class = dbus::uint_member(props, "Class").value_or(0);
    const auto appearance = dbus::uint_member(props, "Appearance").value_or(0);
    return device_class == 0 && appearance != 0;
}

}  // namespace

Result<std::optional<Scene>, dbus::CallError> scene(GDBusConnection* bus, const Deadline& deadline) {
    auto objects = dbus::managed_objects(bus, kName, "/", deadline);
    if (!objects) {
        if (objects.error().service_missing()) return std::optional<Scene>();
        return fail(objects.error());
    }
    Scene out;
    GVariantIter iter;
    g_variant_iter_init(&iter, objects->get());
    const gchar* path = nullptr;
    GVariant* interfaces = nullptr;
    while (g_variant_iter_next(&iter, "{&o@a{sa{sv}}}", &path, &interfaces)) {
        dbus::VariantPtr owned(interfaces);
        dbus::VariantPtr adapter(g_variant_lookup_value(interfaces, kAdapter, G_VARIANT_TYPE_VARDICT));
        if (adapter) {
            Adapter a{path, dbus::text_member(adapter.get(), "Address").value_or(""),
                      dbus::bool_member(adapter.get(), "Powered"), false};
            a.blocked = dbus::text_member(adapter.get(), "PowerState") == "off-blocked";
            out.adapters.push_back(std::move(a));
        }
        dbus::VariantPtr device(g_variant_lookup_value(interfaces, kDevice, G_VARIANT_TYPE_VARDICT));
        if (device) {
            Device d;
            d.path = path;
            d.adapter = dbus::text_member(device.get(), "Adapter").value_or("");
            d.address = dbus::text_member(device.get(), "Address").value_or("");
            d.name = name_of(device.get(), d.address);
            d.paired = dbus::bool_member(device.get(), "Paired").value_or(false);
            d.connected = dbus::bool_member(device.get(), "Connected");
            d.low_energy = is_low_energy(device.get());
            out.devices.push_back(std::move(d));
        }
    }
    std::ranges::sort(out.adapters, {}, &Adapter::path);
    std::ranges::sort(out.devices, {}, &Device::path);
    return std::optional(std::move(out));
}

}  // namespace brimvale::platform::bluez
