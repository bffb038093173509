#pragma once
// Reading members of D-Bus property dictionaries (a{sv}) by their expected type: none when the
// member is absent or of another type, so a service's odd answer never reaches the logic as a value.
#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/dbus_call.h"

namespace brimvale::platform::dbus {

inline std::optional<bool> bool_member(GVariant* dict, const char* key) {
    auto v = lookup(dict, key);
    if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
    return g_variant_get_boolean(v.get()) != FALSE;
}

inline std::optional<std::uint32_t> uint_member(GVariant* dict, const char* key) {
    auto v = lookup(dict, key);
    if (!v) return std::nullopt;
    if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(v.get());
    if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_BYTE)) return g_variant_get_byte(v.get());
    if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT16)) return g_variant_get_uint16(v.get());
    return std::nullopt;
}

// Strings and object paths alike.
inline std::optional<std::string> text_member(GVariant* dict, const char* key) {
    auto v = lookup(dict, key);
    if (!v) return std::nullopt;
    if (!g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING) && !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_OBJECT_PATH))
        return std::nullopt;
    return std::string(g_variant_get_string(v.get(), nullptr));
}

// A byte array (`ay`) as raw bytes.
inline std::optional<std::string> bytes_member(GVariant* dict, const char* key) {
    auto v = lookup(dict, key);
    if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_BYTESTRING)) return std::nullopt;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(v.get(), &size, 1));
    return std::string(data ? data : "", size);
}

// An array of object paths (`ao`), e.g. a device list.
inline std::vector<std::string> paths_of(GVariant* array) {
    std::vector<std::string> out;
    if (!array || !g_variant_is_of_type(array, G_VARIANT_TYPE_OBJECT_PATH_ARRAY)) return out;
    const gsize n = g_variant_n_children(array);
    for (gsize i = 0; i < n; ++i) {
        VariantPtr item(g_variant_get_child_value(array, i));
        out.emplace_back(g_variant_get_string(item.get(), nullptr));
    }
    return out;
}

// For backends whose failures are diagnostics only: the error as one line of text.
inline std::string describe(const CallError& e) { return e.name.empty() ? e.message : e.name + ": " + e.message; }

// A refusal by the service or polkit, rather than a failure.
inline bool denied(const CallError& e) {
    return e.name == "org.freedesktop.NetworkManager.PermissionDenied" || e.name == "org.freedesktop.DBus.Error.AccessDenied" ||
           e.name == "org.bluez.Error.NotAuthorized" || e.name == "org.bluez.Error.NotPermitted";
}

inline Result<ConnectionPtr, std::string> system_bus(const Deadline& deadline) {
    auto bus = connect(Bus::system, deadline);
    if (!bus) return fail(describe(bus.error()));
    return std::move(*bus);
}

}  // namespace brimvale::platform::dbus
