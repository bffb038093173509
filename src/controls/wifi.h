#pragma once
// Wi-Fi networks in range: scanning, connecting with or without a password, disconnecting.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/secure.h"
#include "platform/wifi_adapter.h"

namespace brimvale::controls {

struct WifiNetwork {
    std::string ssid;
    std::uint8_t bars = 0;
    bool secured = true;
    bool connected = false;
};
void to_json(nlohmann::ordered_json& j, const WifiNetwork& n);

struct WifiScan {
    bool adapter = false;
    std::vector<WifiNetwork> networks;
};
void to_json(nlohmann::ordered_json& j, const WifiScan& s);

enum class WifiError { no_adapter, access_denied, out_of_range, password_rejected, password_needed, timed_out, failed };
std::string to_string(WifiError error);

inline constexpr const char* kBadSsidText = "that network name is not valid";
inline constexpr const char* kBadPasswordText = "Wi-Fi passwords are 8 to 63 characters";

// The checks of a connection request, password first: an empty password counts as none.
Result<std::optional<SecretString>, std::string> check_wifi_password(std::optional<std::string> password);
Result<void, std::string> check_wifi_ssid(const std::string& ssid);

class WifiControl {
public:
    // `limit` bounds each operation's waits on the service, all its calls together.
    explicit WifiControl(std::shared_ptr<platform::WifiSystem> wifi,
                         std::chrono::milliseconds limit = platform::kWifiServiceLimit)
        : m_wifi(std::move(wifi)), m_limit(limit) {}
    // Connected first, then more bars, then by name in byte order; each name once.
    Result<WifiScan, WifiError> scan() const;
    // Joins the access point that a scan shows for that name, in this call's own scan; with a
    // password, the one of the secured access points of that name ("no longer in range" when
    // there is none).
    Result<void, WifiError> connect(const std::string& ssid, const SecretString* password) const;
    Result<void, WifiError> disconnect() const;

private:
    Result<void, WifiError> find_adapter(const Deadline& deadline) const;
    std::shared_ptr<platform::WifiSystem> m_wifi;
    std::chrono::milliseconds m_limit;
};

}  // namespace brimvale::controls
