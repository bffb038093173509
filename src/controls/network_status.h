#pragma once
// The connection through which the machine reaches the internet.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/network_info.h"

namespace brimvale::controls {

enum class NetworkKind { ethernet, wifi, cellular, other, none };
enum class NetworkReach { internet, local, none };

struct NetworkStatus {
    NetworkKind kind = NetworkKind::none;
    std::string name;
    NetworkReach reach = NetworkReach::none;
    std::optional<std::uint64_t> speed_bps;
};
void to_json(nlohmann::ordered_json& j, const NetworkStatus& s);

class NetworkStatusSource {
public:
    explicit NetworkStatusSource(std::shared_ptr<platform::NetworkInfo> info) : m_info(std::move(info)) {}
    NetworkStatus status() const;

private:
    std::shared_ptr<platform::NetworkInfo> m_info;
};

}  // namespace brimvale::controls
