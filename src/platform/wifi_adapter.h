#pragma once
// The first Wi-Fi adapter: access, its network report, its connected network, connecting and
// disconnecting. Numbers are the system Wi-Fi API's own. Every call of one operation (a connect's
// adapter check, scan and join) is given that operation's one deadline.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/deadline.h"
#include "base/result.h"

namespace brimvale::platform {

// How long one Wi-Fi operation may wait on the system's Wi-Fi service, all its calls together.
inline constexpr std::chrono::milliseconds kWifiServiceLimit{5000};

struct WifiReportEntry {
    // Which access point this is, in the backend's own terms: what a join names.
    std::string access_point;
    std::optional<std::string> ssid;  // none when unreadable
    std::optional<std::uint32_t> bars;
    // Authentication type: 0 none, 1 unknown, 2 open 802.11, others secured; none when unreadable.
    std::optional<int> auth;
};

class WifiSystem {
public:
    virtual ~WifiSystem() = default;
    // Access answer: 1 allowed, anything else denied.
    virtual Result<int, std::string> request_access() = 0;
    virtual Result<bool, std::string> has_adapter(const Deadline& deadline) = 0;
    virtual Result<std::vector<WifiReportEntry>, std::string> scan(const Deadline& deadline) = 0;
    // The connected network's name; none when not connected or unreadable.
    virtual std::optional<std::string> connected_ssid(const Deadline& deadline) = 0;
    // Connects to that access point of the caller's own report, if it still is the network named
    // `ssid` (else "not available"). Gives the connection status: 0 unspecified, 1 success, 2 access
    // revoked, 3 invalid credential, 4 not available, 5 timeout, 6 unsupported protocol. A password
    // is meant for a secured network: an access point that is open by now is not joined with one
    // (not available). The password is only borrowed. Waiting for the network itself to come up, once the join is asked,
    // is the backend's own, longer wait.
    virtual Result<int, std::string> connect(const std::string& access_point, const std::string& ssid,
                                             std::optional<std::string_view> password, const Deadline& deadline) = 0;
    virtual Result<void, std::string> disconnect(const Deadline& deadline) = 0;
};

}  // namespace brimvale::platform
