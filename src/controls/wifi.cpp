#include "controls/wifi.h"

#include <algorithm>

#include "base/text.h"
#include "controls/text_rules.h"

namespace brimvale::controls {

void to_json(nlohmann::ordered_json& j, const WifiNetwork& n) {
    j = nlohmann::ordered_json{{"ssid", n.ssid}, {"bars", n.bars}, {"secured", n.secured}, {"connected", n.connected}};
}

void to_json(nlohmann::ordered_json& j, const WifiScan& s) {
    j = nlohmann::ordered_json{{"adapter", s.adapter}, {"networks", s.networks}};
}

std::string to_string(WifiError error) {
    switch (error) {
        case WifiError::no_adapter: return "this PC has no Wi-Fi adapter";
        case WifiError::access_denied:
            return "Windows denied Wi-Fi access. Allow location access for desktop apps in Windows privacy settings.";
        case WifiError::out_of_range: return "that network is no longer in range";
        case WifiError::password_rejected: return "the password was not accepted";
        case WifiError::password_needed: return "this network needs a password";
        case WifiError::timed_out: return "the connection timed out";
        case WifiError::failed: return "could not connect to that network";
    }
    return "could not connect to that network";
}

Result<std::optional<SecretString>, std::string> check_wifi_password(std::optional<std::string> password) {
    if (!password) return std::optional<SecretString>{};
    // The text is taken over at once, so that every way out wipes it.
    SecretString secret(std::move(*password));
    if (secret.empty()) return std::optional<SecretString>{};
    const auto count = scalar_count(secret.view());
    if (count < 8 || count > 63 || has_control_char(secret.view())) return fail(std::string(kBadPasswordText));
    return std::optional<SecretString>(std::move(secret));
}

Result<void, std::string> check_wifi_ssid(const std::string& ssid) {
    if (ssid.empty() || ssid.size() > 32 || is_blank(ssid) || has_control_char(ssid)) return fail(std::string(kBadSsidText));
    return {};
}

namespace {

// False only for the open kinds (none, open 802.11); unreadable counts as secured.
bool secured_auth(const std::optional<int>& auth) { return !(auth && (*auth == 0 || *auth == 2)); }

std::uint8_t shown_bars(const platform::WifiReportEntry& e) {
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(e.bars.value_or(0), 5));
}

// The access point a scan shows for that name, and so the one a join goes to: the most bars as
// shown, and of equal bars the first in the report (the scan's stable sort keeps it). With
// `secured_only` the open ones are passed over: a password typed for a secured network never
// goes to an open twin of its name.
std::optional<std::size_t> access_point_for(const std::vector<platform::WifiReportEntry>& report,
                                            const std::string& ssid, bool secured_only) {
    std::optional<std::size_t> chosen;
    std::uint8_t best = 0;
    for (std::size_t i = 0; i < report.size(); ++i) {
        const auto& e = report[i];
        if (!e.ssid || *e.ssid != ssid || (secured_only && !secured_auth(e.auth))) continue;
        if (!chosen || shown_bars(e) > best) {
            chosen = i;
            best = shown_bars(e);
        }
    }
    return chosen;
}

}  // namespace

Result<void, WifiError> WifiControl::find_adapter(const Deadline& deadline) const {
    auto access = m_wifi->request_access();
    if (!access) return fail(WifiError::failed);
    if (*access != 1) return fail(WifiError::access_denied);
    auto adapter = m_wifi->has_adapter(deadline);
    if (!adapter) return fail(WifiError::failed);
    if (!*adapter) return fail(WifiError::no_adapter);
    return {};
}

Result<WifiScan, WifiError> WifiControl::scan() const {
    const Deadline deadline(m_limit);
    if (auto found = find_adapter(deadline); !found) {
        if (found.error() == WifiError::no_adapter) return WifiScan{};
        return fail(found.error());
    }
    const auto connected = m_wifi->connected_ssid(deadline);
    auto report = m_wifi->scan(deadline);
    if (!report) return fail(WifiError::failed);
    std::vector<WifiNetwork> all;
    for (const auto& e : *report) {
        WifiNetwork n;
        n.ssid = e.ssid ? to_valid_utf8(*e.ssid) : std::string();
        if (n.ssid.empty() || is_blank(n.ssid)) continue;  // hidden networks
        n.connected = connected && !connected->empty() && *connected == n.ssid;
        n.bars = shown_bars(e);
        n.secured = secured_auth(e.auth);
        all.push_back(std::move(n));
    }
    std::stable_sort(all.begin(), all.end(), [](const WifiNetwork& a, const WifiNetwork& b) {
        if (a.connected != b.connected) return a.connected;
        if (a.bars != b.bars) return a.bars > b.bars;
        return a.ssid < b.ssid;
    });
    WifiScan out{true, {}};
    for (auto& n : all) {
        const bool seen = std::any_of(out.networks.begin(), out.networks.end(),
                                      [&](const WifiNetwork& kept) { return kept.ssid == n.ssid; });
        if (!seen) out.networks.push_back(std::move(n));
    }
    return out;
}

Result<void, WifiError> WifiControl::connect(const std::string& ssid, const SecretString* password) const {
    const Deadline deadline(m_limit);
    BRIMVALE_TRY_VOID(find_adapter(deadline));
    // The access point joined is one of this scan's, named by itself: another caller's scan in
    // between changes nothing of where the password goes.
    auto report = m_wifi->scan(deadline);
    if (!report) return fail(WifiError::failed);
    const auto chosen = access_point_for(*report, ssid, password != nullptr);
    if (!chosen) return fail(WifiError::out_of_range);
    auto status = m_wifi->connect((*report)[*chosen].access_point, ssid,
                                  password ? std::optional<std::string_view>(password->view()) : std::nullopt, deadline);
    if (!status) return fail(WifiError::failed);
    switch (*status) {
        case 1: return {};
        case 2: return fail(WifiError::access_denied);
        case 3: return fail(password ? WifiError::password_rejected : WifiError::password_needed);
        case 4: return fail(WifiError::out_of_range);
        case 5: return fail(WifiError::timed_out);
        default: return fail(WifiError::failed);
    }
}

Result<void, WifiError> WifiControl::disconnect() const {
    const Deadline deadline(m_limit);
    BRIMVALE_TRY_VOID(find_adapter(deadline));
    if (!m_wifi->disconnect(deadline)) return fail(WifiError::failed);
    return {};
}

}  // namespace brimvale::controls
