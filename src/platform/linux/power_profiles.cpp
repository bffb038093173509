#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/linux/dbus_call.h"
#include "platform/linux/system_power.h"

namespace brimvale::platform {

namespace {

// The daemon's current name first, then the one older releases (Debian 12's) use.
struct ProfilesService {
    const char* name;
    const char* path;
};
constexpr std::array kProfilesServices{
    ProfilesService{"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
    ProfilesService{"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"},
};
constexpr const char* kPowerSaver = "power-saver";
constexpr const char* kBalanced = "balanced";

constexpr const char* kUPower = "org.freedesktop.UPower";
constexpr const char* kUPowerDevice = "org.freedesktop.UPower.Device";
constexpr std::uint32_t kDeviceTypeBattery = 2;
constexpr std::uint32_t kStateCharging = 1;

// Battery flag bits as the controls read them.
constexpr std::uint8_t kBatteryHigh = 0x01, kBatteryLow = 0x02, kBatteryCritical = 0x04, kBatteryCharging = 0x08,
                       kNoBattery = 0x80;

// An arbitrary namespace of this program's own for the profile ids.
constexpr std::array<std::uint8_t, 16> kProfileNamespace{0x6b, 0x1e, 0x2f, 0x90, 0x4d, 0x3a, 0x4c, 0x57,
                                                         0x9e, 0x0b, 0x51, 0xd8, 0x2a, 0x63, 0xf4, 0x1c};

std::string friendly_profile_name(const std::string& profile) {
    if (profile == kPowerSaver) return "Power saver";
    if (profile == kBalanced) return "Balanced";
    if (profile == "performance") return "Performance";
    return profile;
}

std::optional<std::string> string_of(const dbus::VariantPtr& v) {
    if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
    return std::string(g_variant_get_string(v.get(), nullptr));
}

// One connection to the daemon, whichever of its names answers; every call of the operation that
// opened it ends by that operation's deadline.
class Profiles {
public:
    static std::optional<Profiles> open(const Deadline& deadline) {
        auto connected = dbus::connect(dbus::Bus::system, deadline);
        if (!connected) return std::nullopt;
        dbus::ConnectionPtr bus = std::move(*connected);
        for (const auto& service : kProfilesServices) {
            Profiles p{std::move(bus), service, deadline};
            if (p.active()) return p;
            bus = std::move(p.m_bus);
        }
        return std::nullopt;
    }

    std::optional<std::string> active() const {
        auto v = dbus::get_property(m_bus.get(), m_service.name, m_service.path, m_service.name, "ActiveProfile",
                                    m_deadline);
        return v ? string_of(*v) : std::nullopt;
    }

    // The profile names in the daemon's order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        auto v = dbus::get_property(m_bus.get(), m_service.name, m_service.path, m_service.name, "Profiles", m_deadline);
        if (!v || !g_variant_is_of_type(v->get(), G_VARIANT_TYPE("aa{sv}"))) return out;
        const gsize n = g_variant_n_children(v->get());
        for (gsize i = 0; i < n; ++i) {
            dbus::VariantPtr entry(g_variant_get_child_value(v->get(), i));
            if (auto name = string_of(dbus::lookup(entry.get(), "Profile"))) out.push_back(std::move(*name));
        }
        return out;
    }

    std::optional<std::string> name_of(const SchemeGuid& scheme) const {
        for (auto& name : names())
            if (profile_scheme_id(name) == scheme) return name;
        return std::nullopt;
    }

    bool set_active(const std::string& profile) const {
        return dbus::set_property(m_bus.get(), m_service.name, m_service.path, m_service.name, "ActiveProfile",
                                  g_variant_new_string(profile.c_str()), m_deadline)
            .has_value();
    }

private:
    Profiles(dbus::ConnectionPtr bus, ProfilesService service, const Deadline& deadline)
        : m_bus(std::move(bus)), m_service(service), m_deadline(deadline) {}

    dbus::ConnectionPtr m_bus;
    ProfilesService m_service;
    Deadline m_deadline;
};

// The battery flags of UPower's display device: the no-battery flag without one or without UPower;
// none when UPower did not answer in time.
std::optional<std::uint8_t> battery_flag(GDBusConnection* bus, const Deadline& deadline) {
    const auto unanswered = [](const dbus::CallError& e) -> std::optional<std::uint8_t> {
        if (e.timed_out()) return std::nullopt;
        return kNoBattery;
    };
    auto path = dbus::call(bus, kUPower, "/org/freedesktop/UPower", kUPower, "GetDisplayDevice", nullptr,
                           G_VARIANT_TYPE("(o)"), deadline);
    if (!path) return unanswered(path.error());
    const char* device = nullptr;
    g_variant_get(path->get(), "(&o)", &device);
    auto props = dbus::get_all(bus, kUPower, device, kUPowerDevice, deadline);
    if (!props) return unanswered(props.error());
    auto number = [&](const char* key, const GVariantType* type) {
        auto v = dbus::lookup(props->get(), key);
        return v && g_variant_is_of_type(v.get(), type) ? std::move(v) : dbus::VariantPtr{};
    };
    auto type = number("Type", G_VARIANT_TYPE_UINT32);
    auto present = number("IsPresent", G_VARIANT_TYPE_BOOLEAN);
    if (!type || g_variant_get_uint32(type.get()) != kDeviceTypeBattery || !present ||
        !g_variant_get_boolean(present.get()))
        return kNoBattery;
    std::uint8_t flag = 0;
    if (auto state = number("State", G_VARIANT_TYPE_UINT32); state && g_variant_get_uint32(state.get()) == kStateCharging)
        flag |= kBatteryCharging;
    if (auto percent = number("Percentage", G_VARIANT_TYPE_DOUBLE)) {
        const double p = g_variant_get_double(percent.get());
        if (p > 66) flag |= kBatteryHigh;
        if (p < 33) flag |= kBatteryLow;
        if (p < 5) flag |= kBatteryCritical;
    }
    return flag;
}

// The daemon's active profile and its profile names, in its order.
struct ProfilesState {
    const ProfilesService* service = nullptr;  // the name that answered
    std::optional<std::string> active;
    std::vector<std::string> names;
};

// The daemon's properties in one call, by whichever of its names answers: none where it is not
// on this machine, a failure where it did not answer in time.
Result<std::optional<ProfilesState>, dbus::CallError> read_profiles(GDBusConnection* bus, const Deadline& deadline) {
    for (const auto& service : kProfilesServices) {
        auto all = dbus::get_all(bus, service.name, service.path, service.name, deadline);
        if (!all) {
            if (all.error().timed_out()) return fail(all.error());
            continue;
        }
        ProfilesState state;
        state.service = &service;
        state.active = string_of(dbus::lookup(all->get(), "ActiveProfile"));
        auto list = dbus::lookup(all->get(), "Profiles");
        if (list && g_variant_is_of_type(list.get(), G_VARIANT_TYPE("aa{sv}"))) {
            const gsize n = g_variant_n_children(list.get());
            for (gsize i = 0; i < n; ++i) {
                dbus::VariantPtr entry(g_variant_get_child_value(list.get(), i));
                if (auto name = string_of(dbus::lookup(entry.get(), "Profile"))) state.names.push_back(std::move(*name));
            }
        }
        return std::optional(std::move(state));
    }
    return std::optional<ProfilesState>();
}

// Both services as one operation sees them: one connection and one deadline, each service asked
// once, when first needed; what was not read in time is unknown.
class ProfilesSession final : public PowerChange {
public:
    explicit ProfilesSession(std::chrono::milliseconds limit)
        : m_deadline(limit), m_bus(dbus::connect(dbus::Bus::system, m_deadline)) {}

    // The daemon's state: none where it is not on this machine, a failure where it (or the bus)
    // did not answer in time.
    const Result<std::optional<ProfilesState>, dbus::CallError>& profiles() {
        if (!m_profiles) {
            if (!m_bus) {
                // No system bus at all: the daemon is not there.
                if (m_bus.error().timed_out()) m_profiles.emplace(fail(m_bus.error()));
                else m_profiles.emplace(std::optional<ProfilesState>());
            } else {
                m_profiles.emplace(read_profiles(m_bus->get(), m_deadline));
            }
        }
        return *m_profiles;
    }

    // Without the daemon energy saver is off.
    std::optional<bool> energy_saver() {
        const auto& p = profiles();
        if (!p) return std::nullopt;
        return *p && (*p)->active == kPowerSaver;
    }

    std::optional<std::vector<SchemeGuid>> schemes() override {
        const auto& p = profiles();
        if (!p) return std::nullopt;
        std::vector<SchemeGuid> out;
        if (*p)
            for (const auto& name : (*p)->names) {
                if (out.size() == kMaxPowerSchemes) break;
                out.push_back(profile_scheme_id(name));
            }
        return out;
    }

    std::optional<bool> has_battery() override {
        if (!m_bus) {
            if (m_bus.error().timed_out()) return std::nullopt;
            return false;
        }
        if (auto flag = battery_flag(m_bus->get(), m_deadline)) return (*flag & kNoBattery) == 0;
        return std::nullopt;
    }

    std::optional<SchemeGuid> active_scheme() override {
        const auto& p = profiles();
        if (!p || !*p || !(*p)->active) return std::nullopt;
        return profile_scheme_id(*(*p)->active);
    }

    bool set_active(const SchemeGuid& scheme) override {
        const auto& p = profiles();
        if (!p || !*p) return false;
        for (const auto& name : (*p)->names)
            if (profile_scheme_id(name) == scheme) return set_profile(name);
        return false;
    }

    // Off leaves any other profile as it is; from power saver it returns to balanced.
    bool switch_energy_saver(const SchemeGuid&, bool on) override {
        const auto& p = profiles();
        if (!p || !*p || !(*p)->active) return false;
        const auto& active = *(*p)->active;
        if (on) return active == kPowerSaver || set_profile(kPowerSaver);
        return active != kPowerSaver || set_profile(kBalanced);
    }

private:
    bool set_profile(const std::string& profile) {
        const auto& p = profiles();
        if (!m_bus || !p || !*p) return false;
        const auto& service = *(*p)->service;
        return dbus::set_property(m_bus->get(), service.name, service.path, service.name, "ActiveProfile",
                                  g_variant_new_string(profile.c_str()), m_deadline)
            .has_value();
    }

    Deadline m_deadline;
    Result<dbus::ConnectionPtr, dbus::CallError> m_bus;
    std::optional<Result<std::optional<ProfilesState>, dbus::CallError>> m_profiles;
};

class PowerProfilesSchemes final : public PowerSchemes {
public:
    explicit PowerProfilesSchemes(std::chrono::milliseconds limit) : m_limit(limit) {}

    // The profiles first: a stalled UPower then costs the battery alone.
    PowerReading read() override {
        ProfilesSession session(m_limit);
        PowerReading r;
        r.energy_saver = session.energy_saver();
        r.active = session.active_scheme();
        if (const auto& p = session.profiles(); p && *p)
            for (const auto& name : (*p)->names) {
                if (r.schemes.size() == kMaxPowerSchemes) break;
                r.schemes.push_back({profile_scheme_id(name), utf8_to_utf16(friendly_profile_name(name))});
            }
        r.has_battery = session.has_battery();
        return r;
    }

    // A plan or energy saver switched by the one deadline of its reading.
    std::unique_ptr<PowerChange> begin_change() override { return std::make_unique<ProfilesSession>(m_limit); }

    std::optional<PowerStatus> power_status() override {
        const Deadline deadline(m_limit);
        PowerStatus status;
        auto bus = dbus::connect(dbus::Bus::system, deadline);
        status.battery_flag = bus ? battery_flag(bus->get(), deadline).value_or(kNoBattery) : kNoBattery;
        auto profiles = Profiles::open(deadline);
        if (profiles && profiles->active() == kPowerSaver) status.system_status_flag |= 1;
        return status;
    }

    std::optional<SchemeGuid> active_scheme() override {
        auto profiles = Profiles::open(Deadline(m_limit));
        if (!profiles) return std::nullopt;
        auto active = profiles->active();
        if (!active) return std::nullopt;
        return profile_scheme_id(*active);
    }

    std::optional<SchemeGuid> enumerate(std::uint32_t index) override {
        auto profiles = Profiles::open(Deadline(m_limit));
        if (!profiles) return std::nullopt;
        auto names = profiles->names();
        if (index >= names.size()) return std::nullopt;
        return profile_scheme_id(names[index]);
    }

    std::optional<std::u16string> friendly_name(const SchemeGuid& scheme) override {
        auto profiles = Profiles::open(Deadline(m_limit));
        if (!profiles) return std::nullopt;
        auto name = profiles->name_of(scheme);
        if (!name) return std::nullopt;
        return utf8_to_utf16(friendly_profile_name(*name));
    }

    bool set_active(const SchemeGuid& scheme) override {
        auto profiles = Profiles::open(Deadline(m_limit));
        if (!profiles) return false;
        auto name = profiles->name_of(scheme);
        return name && profiles->set_active(*name);
    }

    // The profiles have no threshold of their own: energy saver is the power-saver profile.
    bool write_saver_threshold(const SchemeGuid&, std::uint32_t) override { return false; }

    bool switch_energy_saver(const SchemeGuid&, bool on) override {
        auto profiles = Profiles::open(Deadline(m_limit));
        if (!profiles) return false;
        const auto active = profiles->active();
        if (!active) return false;
        if (on) return *active == kPowerSaver || profiles->set_active(kPowerSaver);
        // Off leaves any other profile as it is; from power saver it returns to balanced.
        return *active != kPowerSaver || profiles->set_active(kBalanced);
    }

private:
    std::chrono::milliseconds m_limit;
};

}  // namespace

SchemeGuid profile_scheme_id(const std::string& profile) {
    GChecksum* sha1 = g_checksum_new(G_CHECKSUM_SHA1);
    g_checksum_update(sha1, kProfileNamespace.data(), kProfileNamespace.size());
    g_checksum_update(sha1, reinterpret_cast<const guchar*>(profile.data()), static_cast<gssize>(profile.size()));
    std::array<guint8, 20> digest{};
    gsize length = digest.size();
    g_checksum_get_digest(sha1, digest.data(), &length);
    g_checksum_free(sha1);
    digest[6] = static_cast<guint8>((digest[6] & 0x0f) | 0x50);  // version 5
    digest[8] = static_cast<guint8>((digest[8] & 0x3f) | 0x80);  // RFC 4122 variant
    SchemeGuid g;
    g.data1 = std::uint32_t(digest[0]) << 24 | std::uint32_t(digest[1]) << 16 | std::uint32_t(digest[2]) << 8 | digest[3];
    g.data2 = static_cast<std::uint16_t>(digest[4] << 8 | digest[5]);
    g.data3 = static_cast<std::uint16_t>(digest[6] << 8 | digest[7]);
    std::copy(digest.begin() + 8, digest.begin() + 16, g.data4.begin());
    return g;
}

std::shared_ptr<PowerSchemes> make_power_profiles_schemes(std::chrono::milliseconds limit) {
    return std::make_shared<PowerProfilesSchemes>(limit);
}

}  // namespace brimvale::platform
