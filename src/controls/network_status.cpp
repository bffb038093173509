#include "controls/network_status.h"

#include "base/text.h"

namespace brimvale::controls {

void to_json(nlohmann::ordered_json& j, const NetworkStatus& s) {
    static constexpr const char* kinds[] = {"ethernet", "wifi", "cellular", "other", "none"};
    static constexpr const char* reaches[] = {"internet", "local", "none"};
    j = nlohmann::ordered_json::object();
    j["kind"] = kinds[static_cast<int>(s.kind)];
    j["name"] = s.name;
    j["reach"] = reaches[static_cast<int>(s.reach)];
    j["speed_bps"] = s.speed_bps ? nlohmann::ordered_json(*s.speed_bps) : nlohmann::ordered_json(nullptr);
}

NetworkStatus NetworkStatusSource::status() const {
    auto profile = m_info->internet_profile();
    if (!profile) return {};
    NetworkStatus s;
    std::optional<std::uint32_t> type;
    if (profile->adapter_readable) {
        type = profile->iana_type;
        if (profile->inbound_bps && *profile->inbound_bps != 0) s.speed_bps = profile->inbound_bps;
    }
    bool named = false;
    if (profile->wlan) {
        s.kind = NetworkKind::wifi;
        if (profile->ssid && !profile->ssid->empty()) {
            s.name = to_valid_utf8(*profile->ssid);
            named = true;
        }
    } else if (type == 71u) {
        s.kind = NetworkKind::wifi;
    } else if (profile->wwan) {
        s.kind = NetworkKind::cellular;
    } else if (type == 6u) {
        s.kind = NetworkKind::ethernet;
    } else {
        s.kind = NetworkKind::other;
    }
    if (!named) s.name = profile->profile_name ? to_valid_utf8(*profile->profile_name) : std::string();
    switch (profile->connectivity.value_or(-1)) {
        case 1:
        case 2: s.reach = NetworkReach::local; break;
        case 3: s.reach = NetworkReach::internet; break;
        default: s.reach = NetworkReach::none; break;
    }
    return s;
}

}  // namespace brimvale::controls
