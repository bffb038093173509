// The network status from the real interfaces: the interface that carries the default route (or,
// without one, the first other interface that is up with an address), its kind and link speed from
// /sys/class/net. Linux has no connection profiles: the interface's name stands for the profile's,
// and the reach is "internet" for the default route and "local" otherwise.
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
// After <net/if.h>, so the kernel header leaves the C library's interface flags alone.
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/network_info.h"

namespace brimvale::platform {

namespace {

std::optional<std::string> default_route_interface() {
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string iface, destination, gateway, flags;
        if (!(row >> iface >> destination >> gateway >> flags)) continue;
        // RTF_UP (1) on the all-zero destination.
        if (destination == "00000000" && (std::stoul(flags, nullptr, 16) & 1)) return iface;
    }
    return std::nullopt;
}

std::vector<std::string> interfaces_up_with_address() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (auto* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || !(a->ifa_flags & IFF_UP) || !(a->ifa_flags & IFF_RUNNING) || (a->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto family = a->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        if (std::find(out.begin(), out.end(), a->ifa_name) == out.end()) out.emplace_back(a->ifa_name);
    }
    freeifaddrs(list);
    return out;
}

std::optional<long long> read_number(const std::filesystem::path& path) {
    std::ifstream in(path);
    long long v = 0;
    if (!(in >> v)) return std::nullopt;
    return v;
}

// The network a wireless interface is associated with, through the kernel's wireless extensions
// (also answered by cfg80211 drivers); none when the interface is not associated or not wireless.
std::optional<std::string> associated_ssid(const std::string& iface) {
    if (iface.size() >= IFNAMSIZ) return std::nullopt;
    struct Socket {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ~Socket() {
            if (fd >= 0) close(fd);
        }
    } sock;
    if (sock.fd < 0) return std::nullopt;
    char essid[IW_ESSID_MAX_SIZE + 1] = {};
    iwreq request{};
    iface.copy(request.ifr_name, IFNAMSIZ - 1);
    request.u.essid.pointer = essid;
    request.u.essid.length = IW_ESSID_MAX_SIZE;
    if (ioctl(sock.fd, SIOCGIWESSID, &request) != 0) return std::nullopt;
    const auto length = std::min<std::size_t>(request.u.essid.length, IW_ESSID_MAX_SIZE);
    return std::string(essid, length);
}

class LinuxNetworkInfo final : public NetworkInfo {
public:
    std::optional<ConnectionProfile> internet_profile() override {
        const auto up = interfaces_up_with_address();
        auto route = default_route_interface();
        std::string iface;
        if (route && std::find(up.begin(), up.end(), *route) != up.end()) iface = *route;
        else if (!up.empty()) iface = up.front();
        else return std::nullopt;

        ConnectionProfile p;
        p.profile_name = iface;
        const std::filesystem::path sys = std::filesystem::path("/sys/class/net") / iface;
        std::error_code ec;
        p.wlan = std::filesystem::exists(sys / "wireless", ec) || std::filesystem::exists(sys / "phy80211", ec);
        p.wwan = iface.starts_with("wwan") || iface.starts_with("ww");
        if (p.wlan) p.ssid = associated_ssid(iface);
        if (auto type = read_number(sys / "type")) {
            p.adapter_readable = true;
            if (p.wlan) p.iana_type = 71;
            else if (*type == ARPHRD_ETHER) p.iana_type = 6;
            else p.iana_type = 1;  // "other"
            // Mbit/s; -1 or unreadable when the driver does not know.
            if (auto mbps = read_number(sys / "speed"); mbps && *mbps > 0)
                p.inbound_bps = static_cast<std::uint64_t>(*mbps) * 1000000ULL;
        }
        p.connectivity = (route && *route == iface) ? 3 : 1;
        return p;
    }
};

}  // namespace

std::shared_ptr<NetworkInfo> make_linux_network_info() { return std::make_shared<LinuxNetworkInfo>(); }

}  // namespace brimvale::platform
