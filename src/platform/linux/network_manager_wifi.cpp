// Wi-Fi through NetworkManager: the first wireless device, its access points, the network it is
// connected to, connecting (a saved profile where one fits, else a new one) and disconnecting.
#include <mutex>
#include <thread>

#include "base/secure.h"
#include "platform/linux/dbus_values.h"
#include "platform/linux/network_manager.h"
#include "platform/linux/system_bus_backends.h"

namespace brimvale::platform {

namespace {

constexpr int kAllowed = 1;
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

struct AccessPoint {
    std::string path;
    std::string ssid;
    int auth = kAuthNone;
};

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

// NetworkManager's strength is a percentage; the page shows up to five bars.
std::uint32_t bars_of(std::uint32_t strength) { return std::min<std::uint32_t>(5, (std::min<std::uint32_t>(strength, 100) + 10) / 20); }

bool gone(const dbus::CallError& e) {
    return e.name == "org.freedesktop.DBus.Error.UnknownObject" || e.name == "org.freedesktop.DBus.Error.UnknownMethod" ||
           e.name == "org.freedesktop.DBus.Error.UnknownInterface";
}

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
    Result<int, std::string> request_access() override { return kAllowed; }

    Result<bool, std::string> has_adapter() override {
        BRIMVALE_TRY(auto bus, dbus::system_bus());
        BRIMVALE_TRY(auto device, wireless_device(bus.get()));
        return device.has_value();
    }

    Result<std::vector<WifiReportEntry>, std::string> scan() override {
        BRIMVALE_TRY(auto bus, dbus::system_bus());
        BRIMVALE_TRY(auto device, wireless_device(bus.get()));
        if (!device) return fail(std::string("no wireless device"));
        // NetworkManager refuses a scan while one runs or right after one; its list is then fresh.
        (void)dbus::call(bus.get(), nm::kName, *device, nm::kWireless, "RequestScan",
                         g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
        auto listed = dbus::call(bus.get(), nm::kName, *device, nm::kWireless, "GetAllAccessPoints", nullptr,
                                 G_VARIANT_TYPE("(ao)"));
        if (!listed) return fail(dbus::describe(listed.error()));
        dbus::VariantPtr paths(g_variant_get_child_value(listed->get(), 0));
        std::vector<WifiReportEntry> out;
        std::vector<AccessPoint> kept;
        for (auto& path : dbus::paths_of(paths.get())) {
            auto props = dbus::get_all(bus.get(), nm::kName, path, nm::kAccessPoint);
            if (!props) {
                if (gone(props.error())) continue;  // out of range between the list and the read
                return fail(dbus::describe(props.error()));
            }
            WifiReportEntry entry;
            AccessPoint ap{path, {}, kAuthNone};
            entry.ssid = dbus::bytes_member(props->get(), "Ssid");
            if (auto strength = dbus::uint_member(props->get(), "Strength")) entry.bars = bars_of(*strength);
            auto flags = dbus::uint_member(props->get(), "Flags");
            auto wpa = dbus::uint_member(props->get(), "WpaFlags");
            auto rsn = dbus::uint_member(props->get(), "RsnFlags");
            if (flags && wpa && rsn) entry.auth = ap.auth = auth_of(*flags, *wpa, *rsn);
            else ap.auth = kAuthRsnaPsk;
            ap.ssid = entry.ssid.value_or("");
            out.push_back(std::move(entry));
            kept.push_back(std::move(ap));
        }
        remember(std::move(kept));
        return out;
    }

    std::optional<std::string> connected_ssid() override {
        auto bus = dbus::system_bus();
        if (!bus) return std::nullopt;
        auto device = wireless_device(bus->get());
        if (!device || !*device) return std::nullopt;
        auto state = dbus::get_property(bus->get(), nm::kName, **device, nm::kDevice, "State");
        if (!state || !g_variant_is_of_type(state->get(), G_VARIANT_TYPE_UINT32) ||
            g_variant_get_uint32(state->get()) != kDeviceActivated)
            return std::nullopt;
        auto ap = path_property(bus->get(), **device, nm::kWireless, "ActiveAccessPoint");
        if (!ap) {
            // Some versions name the access point only on the active connection.
            if (auto active = path_property(bus->get(), **device, nm::kDevice, "ActiveConnection"))
                ap = path_property(bus->get(), *active, nm::kActive, "SpecificObject");
        }
        if (!ap) return std::nullopt;
        auto props = dbus::get_all(bus->get(), nm::kName, *ap, nm::kAccessPoint);
        if (!props) return std::nullopt;
        auto ssid = dbus::bytes_member(props->get(), "Ssid");
        if (!ssid || ssid->empty()) return std::nullopt;
        return ssid;
    }

    Result<int, std::string> connect(std::size_t report_index, std::optional<std::string_view> password) override {
        auto ap = remembered(report_index);
        if (!ap) return fail(std::string("no such network in the last report"));
        BRIMVALE_TRY(auto bus, dbus::system_bus());
        BRIMVALE_TRY(auto device, wireless_device(bus.get()));
        if (!device) return fail(std::string("no wireless device"));
        const bool secured = ap->auth != kAuthNone && ap->auth != kAuthOpen;

        // Without a password a saved profile of that network may still connect; a secured network
        // with neither is refused here, so no desktop password prompt pops up.
        if (!password) {
            if (auto saved = saved_connection(bus.get(), *device, ap->ssid)) {
                auto active = dbus::call(bus.get(), nm::kName, nm::kPath, nm::kManager, "ActivateConnection",
                                         g_variant_new("(ooo)", saved->c_str(), device->c_str(), ap->path.c_str()),
                                         G_VARIANT_TYPE("(o)"));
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
        g_variant_builder_add(&wireless, "{sv}", "ssid", ssid_bytes(ap->ssid));
        g_variant_builder_add(&settings, "{sa{sv}}", "802-11-wireless", &wireless);
        // An open network takes no password; one typed anyway is not sent.
        if (password && secured) {
            GVariantBuilder security;
            g_variant_builder_init(&security, G_VARIANT_TYPE("a{sv}"));
            if (ap->auth == kAuthWep) {
                g_variant_builder_add(&security, "{sv}", "key-mgmt", g_variant_new_string("none"));
                g_variant_builder_add(&security, "{sv}", "wep-key-type", g_variant_new_uint32(2));
                g_variant_builder_add(&security, "{sv}", "wep-key0", secret_string(*password));
            } else {
                g_variant_builder_add(&security, "{sv}", "key-mgmt",
                                      g_variant_new_string(ap->auth == kAuthSae ? "sae" : "wpa-psk"));
                g_variant_builder_add(&security, "{sv}", "psk", secret_string(*password));
            }
            g_variant_builder_add(&settings, "{sa{sv}}", "802-11-wireless-security", &security);
        }
        auto added = dbus::call(bus.get(), nm::kName, nm::kPath, nm::kManager, "AddAndActivateConnection",
                                g_variant_new("(@a{sa{sv}}oo)", g_variant_builder_end(&settings), device->c_str(),
                                              ap->path.c_str()),
                                G_VARIANT_TYPE("(oo)"));
        if (!added) return failure_of(added.error(), password && secured);
        gchar* connection = nullptr;
        gchar* active = nullptr;
        g_variant_get(added->get(), "(oo)", &connection, &active);
        const std::string connection_path = connection;
        const std::string active_path = active;
        g_free(connection);
        g_free(active);
        auto status = await_activation(bus.get(), *device, active_path);
        // A profile that never connected (a wrong password, out of range) is not kept.
        if (status && *status != kSuccess)
            (void)dbus::call(bus.get(), nm::kName, connection_path, "org.freedesktop.NetworkManager.Settings.Connection",
                             "Delete", nullptr);
        return status;
    }

    Result<void, std::string> disconnect() override {
        BRIMVALE_TRY(auto bus, dbus::system_bus());
        BRIMVALE_TRY(auto device, wireless_device(bus.get()));
        if (!device) return fail(std::string("no wireless device"));
        auto done = dbus::call(bus.get(), nm::kName, *device, nm::kDevice, "Disconnect", nullptr);
        if (!done) return fail(dbus::describe(done.error()));
        return {};
    }

private:
        // The first wireless device; none when there is none or NetworkManager is not running.
    static Result<std::optional<std::string>, std::string> wireless_device(GDBusConnection* bus) {
        auto devices = nm::devices(bus);
        if (!devices) return fail(dbus::describe(devices.error()));
        if (!*devices) return std::optional<std::string>();
        return nm::first_of_type(**devices, nm::kTypeWifi);
    }

    static std::optional<std::string> path_property(GDBusConnection* bus, const std::string& path, const char* iface,
                                                    const char* name) {
        auto v = dbus::get_property(bus, nm::kName, path, iface, name);
        if (!v || !g_variant_is_of_type(v->get(), G_VARIANT_TYPE_OBJECT_PATH)) return std::nullopt;
        std::string out = g_variant_get_string(v->get(), nullptr);
        if (out == "/") return std::nullopt;
        return out;
    }

    // A saved profile for that network among those NetworkManager offers for the device.
    static std::optional<std::string> saved_connection(GDBusConnection* bus, const std::string& device,
                                                       const std::string& ssid) {
        auto available = dbus::get_property(bus, nm::kName, device, nm::kDevice, "AvailableConnections");
        if (!available) return std::nullopt;
        for (auto& path : dbus::paths_of(available->get())) {
            auto settings = dbus::call(bus, nm::kName, path, "org.freedesktop.NetworkManager.Settings.Connection",
                                       "GetSettings", nullptr, G_VARIANT_TYPE("(a{sa{sv}})"));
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

    // Waits until the connection is up or has failed; why it failed is the device's last reason.
    Result<int, std::string> await_activation(GDBusConnection* bus, const std::string& device,
                                              const std::string& active) const {
        const auto deadline = std::chrono::steady_clock::now() + m_activation_limit;
        while (true) {
            auto state = dbus::get_property(bus, nm::kName, active, nm::kActive, "State");
            if (!state && !gone(state.error())) return fail(dbus::describe(state.error()));
            const std::uint32_t now =
                state && g_variant_is_of_type(state->get(), G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(state->get()) : 0;
            if (now == kActivated) return kSuccess;
            if (state && now <= kActivating) {
                if (std::chrono::steady_clock::now() >= deadline) return kTimeout;
                std::this_thread::sleep_for(kPoll);
                continue;
            }
            return reason_status(bus, device);
        }
    }

    static int reason_status(GDBusConnection* bus, const std::string& device) {
        auto reason = dbus::get_property(bus, nm::kName, device, nm::kDevice, "StateReason");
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

    // The last scan's access points belong to the adapter, whichever pool thread asked: a connect
    // finds the report of the latest scan on any thread. NetworkManager keeps its access points in
    // the order it found them, so a scan between another's scan and connect lists them in the same
    // places unless the air itself changed.
    void remember(std::vector<AccessPoint> report) {
        std::lock_guard lock(m_mutex);
        m_report = std::move(report);
    }

    std::optional<AccessPoint> remembered(std::size_t index) {
        std::lock_guard lock(m_mutex);
        if (index >= m_report.size()) return std::nullopt;
        return m_report[index];
    }

    std::chrono::milliseconds m_activation_limit;
    std::mutex m_mutex;
    std::vector<AccessPoint> m_report;
};

}  // namespace

std::shared_ptr<WifiSystem> make_network_manager_wifi() {
    return std::make_shared<NetworkManagerWifi>(std::chrono::seconds(45));
}

}  // namespace brimvale::platform
