#pragma once
// The connection through which the machine reaches the internet, in the system's own terms.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace brimvale::platform {

struct ConnectionProfile {
    std::optional<std::string> profile_name;  // none when unreadable
    bool adapter_readable = false;
    std::optional<std::uint32_t> iana_type;  // 6 Ethernet, 71 IEEE 802.11, …
    std::optional<std::uint64_t> inbound_bps;
    bool wlan = false;
    bool wwan = false;
    std::optional<std::string> ssid;  // for a WLAN profile; none when unreadable
    // 0 none, 1 local, 2 constrained internet, 3 internet; none when unreadable.
    std::optional<int> connectivity;
};

class NetworkInfo {
public:
    virtual ~NetworkInfo() = default;
    // None when there is no internet connection profile.
    virtual std::optional<ConnectionProfile> internet_profile() = 0;
};

// The real interfaces (getifaddrs and /sys/class/net).
std::shared_ptr<NetworkInfo> make_linux_network_info();

}  // namespace brimvale::platform
