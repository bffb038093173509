#pragma once
// The first Wi-Fi adapter: access, its network report, its connected network, connecting and
// disconnecting. Numbers are the system Wi-Fi API's own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brimvale::platform {

struct WifiReportEntry {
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
    virtual Result<bool, std::string> has_adapter() = 0;
    virtual Result<std::vector<WifiReportEntry>, std::string> scan() = 0;
    // The connected network's name; none when not connected or unreadable.
    virtual std::optional<std::string> connected_ssid() = 0;
    // Connects to the entry at that place of the last report. Gives the connection status:
    // 0 unspecified, 1 success, 2 access revoked, 3 invalid credential, 4 not available, 5 timeout,
    // 6 unsupported protocol. The password is only borrowed.
    virtual Result<int, std::string> connect(std::size_t report_index, std::optional<std::string_view> password) = 0;
    virtual Result<void, std::string> disconnect() = 0;
};

}  // namespace brimvale::platform
