// Wi-Fi through NetworkManager: the first wireless device, its access points, the network it is
// connected to, connecting (a saved profile where one fits, else a new one) and disconnecting.
#include <thread>

#include "base/secure.h"
#include "platform/linux/dbus_values.h"
#include "platform/linux/network_manager.h"
#include "platform/linux/system_bus_backends.h"

namespace brimvale::platform {

namespace {

constexpr int kAccessAllowed = 1;
// Connection statuses as the logic reads them.
constexpr int kSuccess = 1;
constexpr int kAccessRevoked = 2;
constexpr int kInvalidCredential = 3;
constexpr int kNotAvailable = 4;
constexpr int kTimeout = 5;
constexpr int kUnspecified = 0;
// Authentication types as the logic reads them: open, or the kind of secured network.
constexpr int kAuthNone = 0;
constexpr int kAuthOpen = 2;
constexpr int kAuthWep = 3;
constexpr int kAuthWpa = 4;
constexpr int kAuthWpaPsk = 5;
constexpr int kAuthRsna = 7;
constexpr int kAuthRsnaPsk = 8;
constexpr int kAuthSae = 10;

// NM80211ApFlags and NM80211ApSecurityFlags.
constexpr std::uint32_t kPrivacy = 0x1;
constexpr std::uint32_t kKeyPsk = 0x100;
constexpr std::uint32_t kKey8021x = 0x200;
constexpr std::uint32_t kKeySae = 0x400;
constexpr std::uint32_t kKeyOwe = 0x800 | 0x1000;

constexpr std::uint32_t kDeviceActivated = 100;
// NMActiveConnectionState.
constexpr std::uint32_t kActivating = 1;
constexpr std::uint32_t kActivated = 2;
// NMDeviceStateReason values that say why a connection failed.
constexpr std::uint32_t kReasonNoSecrets = 7;
constexpr std::uint32_t kReasonSupplicantDisconnect = 8;
constexpr std::uint32_t kReasonSupplicantTimeout = 11;
constexpr std::uint32_t kReasonSsidNotFound = 53;

constexpr auto kPoll = std::chrono::milliseconds(200);

int auth_of(std::uint32_t flags, std::uint32_t wpa, std::uint32_t rsn) {
    if (rsn & kKeySae && !(rsn & kKeyPsk)) return kAuthSae;
    if (rsn & kKeyPsk) return kAuthRsnaPsk;
    if (rsn & kKey8021x) return kAuthRsna;
    if (wpa & kKeyPsk) return kAuthWpaPsk;
    if (wpa & kKey8021x) return kAuthWpa;
    // Enhanced open: encrypted, and no password to ask for.
    if ((rsn | wpa) & kKeyOwe) return kAuthOpen;
    if (flags & kPrivacy) return kAuthWep;
    return kAuthNone;
}

// The authentication type of an access point's properties; none when its flags are unreadable.
std::optional<int> auth_in(GVariant* props) {
    auto flags = dbus::uint_member(props, "Flags");
    auto wpa = dbus::uint_member(props, "WpaFlags");
    auto rsn = dbus::uint_member(props, "RsnFlags");
    if (!flags || !wpa || !rsn) return std::nullopt;
    return auth_of(*flags, *wpa, *rsn);
}

// NetworkManager's strength is a percentage; the page shows up to five bars.
std::uint32_t bars_of(std::uint32_t strength) { return std::min<std::uint32_t>(5, (std::min<std::uint32_t>(strength, 100) + 10) / 20); }

// A profile that never connected is removed with a short limit of its own: the activation's time
// may be all spent by then.
constexpr auto kCleanupLimit = std::chrono::seconds(1);

using nm::gone;

// The psk travels in a buffer of ours, wiped when the message no longer needs it.
GVariant* secret_string(std::string_view password) {
    auto* secret = new SecretString(password);
    return g_variant_new_from_data(
        G_VARIANT_TYPE_STRING, secret->data(), secret->size() + 1, TRUE,
        [](gpointer p) { delete static_cast<SecretString*>(p); }, secret);
}

GVariant* ssid_bytes(const std::string& ssid) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, ssid.data(), ssid.size(), 1);
}

class NetworkManagerWifi final : public WifiSystem {
public:
    explicit NetworkManagerWifi(std::chrono::milliseconds activation_limit) : m_activation_limit(activation_limit) {}

    // NetworkManager lets every local user see the networks; polkit answers at the connection.
    Result<int, std::string> request_access() override { return kAccessAllowed; }

    Result<bool, std::string> has_adapter(const Deadline& deadline) override {
        BRIMVALE_TRY(auto bus, dbus::system_bus(deadline));
        BRIMVALE_TRY(auto device, wireless_device(bus.get(), deadline));
        return device.has_value();
    }

    Result<std::vector<WifiReportEntry>, std::string> scan(const Deadline& deadline) override {
        BRIMVALE_TRY(auto bus, dbus::system_bus(deadline));
        BRIMVALE_TRY(auto device, wireless_device(bus.get(), deadline));
        if (!device) return fail(std::string("no wireless device"));
        // NetworkManager refuses a scan while one runs or right after one; its list is then fresh.
        (void)dbus::call(bus.get(), nm::kName, *device, nm::kWireless, "RequestScan",
                         g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr,
                         deadline);
        auto listed = dbus::call(bus.get(), nm::kName, *device, nm::kWireless, "GetAllAccessPoints", nullptr,
                                 G_VARIANT_TYPE("(ao)"), deadline);
        if (!listed) return fail(dbus::describe(listed.error()));
        dbus::VariantPtr paths(g_variant_get_child_value(listed->get(), 0));
        std::vector<WifiReportEntry> out;
        for (auto& path : dbus::paths_of(paths.get())) {
            auto props = dbus::get_all(bus.get(), nm::kName, path, nm::kAccessPoint, deadline);
            if (!props) {
                if (gone(props.error())) continue;  // out of range between the list and the read
                return fail(dbus::describe(props.error()));
            }
            WifiReportEntry entry;
            entry.access_point = path;
            entry.ssid = dbus::bytes_member(props->get(), "Ssid");
            if (auto strength = dbus::uint_member(props->get(), "Strength")) entry.bars = bars_of(*strength);
            entry.auth = auth_in(props->get());
            out.push_back(std::move(entry));
        }
        return out;
    }

    std::optional<std::string> connected_ssid(const Deadline& deadline) override {
        auto bus = dbus::system_bus(deadline);
        if (!bus) return std::nullopt;
        auto device = wireless_device(bus->get(), deadline);
        if (!device || !*device) return std::nullopt;
        auto state = dbus::get_property(bus->get(), nm::kName, **device, nm::kDevice, "State", deadline);
        if (!state || !g_variant_is_of_type(state->get(), G_VARIANT_TYPE_UINT32) ||
            g_variant_get_uint32(state->get()) != kDeviceActivated)
            return std::nullopt;
        auto ap = path_property(bus->get(), **device, nm::kWireless, "ActiveAccessPoint", deadline);
        if (!ap) {
            // Some versions name the access point only on the active connection.
            if (auto active = path_property(bus->get(), **device, nm::kDevice, "ActiveConnection", deadline))
                ap = path_property(bus->get(), *active, nm::kActive, "SpecificObject", deadline);
        }
        if (!ap) return std::nullopt;
        auto props = dbus::get_all(bus->get(), nm::kName, *ap, nm::kAccessPoint, deadline);
        if (!props) return std::nullopt;
        auto ssid = dbus::bytes_member(props->get(), "Ssid");
        if (!ssid || ssid->empty()) return std::nullopt;
        return ssid;
    }

    Result<int, std::string> connect(const std::string& access_point, const std::string& ssid,
                                     std::optional<std::string_view> password, const Deadline& deadline) override {
        if (!g_variant_is_object_path(access_point.c_str())) return kNotAvailable;
        BRIMVALE_TRY(auto bus, dbus::system_bus(deadline));
        BRIMVALE_TRY(auto device, wireless_device(bus.get(), deadline));
        if (!device) return fail(std::string("no wireless device"));
        // The access point as it is now decides: gone, or now another network, it is not joined, and
        // its own security says whether the password goes with the join.
        auto props = dbus::get_all(bus.get(), nm::kName, access_point, nm::kAccessPoint, deadline);
        if (!props) {
            if (gone(props.error())) return kNotAvailable;
            return fail(dbus::describe(props.error()));
        }
        if (dbus::bytes_member(props->get(), "Ssid") != ssid) return kNotAvailable;
        const int auth = auth_in(props->get()).value_or(kAuthRsnaPsk);
        const bool secured = auth != kAuthNone && auth != kAuthOpen;
        // A password was typed for a secured network: an open one of the same name is another
        // network, whoever runs it, and is not joined in its place.
        if (password && !secured) return kNotAvailable;

        // Without a password a saved profile of that network may still connect; a secured network
        // with neither is refused here, so no desktop password prompt pops up.
        if (!password) {
            if (auto saved = saved_connection(bus.get(), *device, ssid, deadline)) {
                auto active = dbus::call(bus.get(), nm::kName, nm::kPath, nm::kManager, "ActivateConnection",
                                         g_variant_new("(ooo)", saved->c_str(), device->c_str(), access_point.c_str()),
                                         G_VARIANT_TYPE("(o)"), deadline);
                if (!active) return failure_of(active.error(), false);
                gchar* path = nullptr;
                g_variant_get(active->get(), "(o)", &path);
                const std::string active_path = path;
                g_free(path);
                return await_activation(bus.get(), *device, active_path);
            }
            if (secured) return kInvalidCredential;
        }

        GVariantBuilder settings;
        g_variant_builder_init(&settings, G_VARIANT_TYPE("a{sa{sv}}"));
        GVariantBuilder wireless;
        g_variant_builder_init(&wireless, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&wireless, "{sv}", "ssid", ssid_bytes(ssid));
        g_variant_builder_add(&settings, "{sa{sv}}", "802-11-wireless", &wireless);
        if (password) {
            GVariantBuilder security;
            g_variant_builder_init(&security, G_VARIANT_TYPE("a{sv}"));
            if (auth == kAuthWep) {
                g_variant_builder_add(&security, "{sv}", "key-mgmt", g_variant_new_string("none"));
                g_variant_builder_add(&security, "{sv}", "wep-key-type", g_variant_new_uint32(2));
                g_variant_builder_add(&security, "{sv}", "wep-key0", secret_string(*password));
            } else {
                g_variant_builder_add(&security, "{sv}", "key-mgmt",
                                      g_variant_new_string(auth == kAuthSae ? "sae" : "wpa-psk"));
                g_variant_builder_add(&security, "{sv}", "psk", secret_string(*password));
            }
            g_variant_builder_add(&settings, "{sa{sv}}", "802-11-wireless-security", &security);
        }
        auto added = dbus::call(bus.get(), nm::kName, nm::kPath, nm::kManager, "AddAndActivateConnection",
                                g_variant_new("(@a{sa{sv}}oo)", g_variant_builder_end(&settings), device->c_str(),
                                              access_point.c_str()),
                                G_VARIANT_TYPE("(oo)"), deadline);
        if (!added) return failure_of(added.error(), password.has_value());
        gchar* connection = nullptr;
        gchar* active = nullptr;
        g_variant_get(added->get(), "(oo)", &connection, &active);
        const std::string connection_path = connection;
        const std::string active_path = active;
        g_free(connection);
        g_free(active);
        auto status = await_activation(bus.get(), *device, active_path);
        // A profile that never connected (a wrong password, out of range, a wait that failed) is
        // not kept: it holds the password.
        if (!status || *status != kSuccess)
            (void)dbus::call(bus.get(), nm::kName, connection_path, "org.freedesktop.NetworkManager.Settings.Connection",
                             "Delete", nullptr, nullptr, Deadline(kCleanupLimit));
        return status;
    }

    Result<void, std::string> disconnect(const Deadline& deadline) override {
        BRIMVALE_TRY(auto bus, dbus::system_bus(deadline));
        BRIMVALE_TRY(auto device, wireless_device(bus.get(), deadline));
        if (!device) return fail(std::string("no wireless device"));
        auto done = dbus::call(bus.get(), nm::kName, *device, nm::kDevice, "Disconnect", nullptr, nullptr, deadline);
        if (!done) return fail(dbus::describe(done.error()));
        return {};
    }

private:
    // The first wireless device; none when there is none or NetworkManager is not running.
    static Result<std::optional<std::string>, std::string> wireless_device(GDBusConnection* bus, const Deadline& deadline) {
        auto devices = nm::devices(bus, deadline);
        if (!devices) return fail(dbus::describe(devices.error()));
        if (!*devices) return std::optional<std::string>();
        return nm::first_of_type(**devices, nm::kTypeWifi);
    }

    static std::optional<std::string> path_property(GDBusConnection* bus, const std::string& path, const char* iface,
                                                    const char* name, const Deadline& deadline) {
        auto v = dbus::get_property(bus, nm::kName, path, iface, name, deadline);
        if (!v || !g_variant_is_of_type(v->get(), G_VARIANT_TYPE_OBJECT_PATH)) return std::nullopt;
        std::string out = g_variant_get_string(v->get(), nullptr);
        if (out == "/") return std::nullopt;
        return out;
    }

    // A saved profile for that network among those NetworkManager offers for the device.
    static std::optional<std::string> saved_connection(GDBusConnection* bus, const std::string& device,
                                                       const std::string& ssid, const Deadline& deadline) {
        auto available = dbus::get_property(bus, nm::kName, device, nm::kDevice, "AvailableConnections", deadline);
        if (!available) return std::nullopt;
        for (auto& path : dbus::paths_of(available->get())) {
            auto settings = dbus::call(bus, nm::kName, path, "org.freedesktop.NetworkManager.Settings.Connection",
                                       "GetSettings", nullptr, G_VARIANT_TYPE("(a{sa{sv}})"), deadline);
            if (!settings) continue;
            dbus::VariantPtr all(g_variant_get_child_value(settings->get(), 0));
            dbus::VariantPtr wireless(g_variant_lookup_value(all.get(), "802-11-wireless", G_VARIANT_TYPE_VARDICT));
            if (wireless && dbus::bytes_member(wireless.get(), "ssid") == ssid) return path;
        }
        return std::nullopt;
    }

    static Result<int, std::string> failure_of(const dbus::CallError& e, bool with_password) {
        if (dbus::denied(e)) return kAccessRevoked;
        if (with_password && e.name.ends_with(".InvalidProperty")) return kInvalidCredential;
        return fail(dbus::describe(e));
    }

    // Waits until the connection is up or has failed; why it failed is the device's last reason. The
    // network's own time to come up is this wait's, from the moment the join was taken.
    Result<int, std::string> await_activation(GDBusConnection* bus, const std::string& device,
                                              const std::string& active) const {
        const Deadline deadline(m_activation_limit);
        while (true) {
            auto state = dbus::get_property(bus, nm::kName, active, nm::kActive, "State", deadline);
            if (!state && !gone(state.error())) return fail(dbus::describe(state.error()));
            const std::uint32_t now =
                state && g_variant_is_of_type(state->get(), G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(state->get()) : 0;
            if (now == kActivated) return kSuccess;
            if (state && now <= kActivating) {
                if (deadline.passed()) return kTimeout;
                std::this_thread::sleep_until(std::min(deadline.end(), Deadline::Clock::now() + kPoll));
                continue;
            }
            if (!state && deadline.passed()) return kTimeout;
            return reason_status(bus, device, deadline);
        }
    }

    static int reason_status(GDBusConnection* bus, const std::string& device, const Deadline& deadline) {
        auto reason = dbus::get_property(bus, nm::kName, device, nm::kDevice, "StateReason", deadline);
        if (!reason || !g_variant_is_of_type(reason->get(), G_VARIANT_TYPE("(uu)"))) return kUnspecified;
        std::uint32_t state = 0;
        std::uint32_t why = 0;
        g_variant_get(reason->get(), "(uu)", &state, &why);
        switch (why) {
            case kReasonNoSecrets:
            case kReasonSupplicantDisconnect: return kInvalidCredential;
            case kReasonSupplicantTimeout: return kTimeout;
            case kReasonSsidNotFound: return kNotAvailable;
            default: return kUnspecified;
        }
    }

    std::chrono::milliseconds m_activation_limit;
};

}  // namespace

std::shared_ptr<WifiSystem> make_network_manager_wifi() {
    return std::make_shared<NetworkManagerWifi>(std::chrono::seconds(45));
}

}  // namespace brimvale::platform
