#pragma once
// Where the outside services live and how they are reached: their addresses, the trusted roots
// and the clock network deadlines run on. The desktop uses the defaults and the system's roots;
// the harness points the services at loopback fakes with an extra test CA and its test clock.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/net/endpoints.h"
#include "base/net/net_clock.h"
#include "base/net/tls.h"
#include "base/result.h"

namespace brimvale::platform {

struct OutsideServices {
    net::Endpoints endpoints;
    std::shared_ptr<const net::TlsContext> tls;  // null: the system roots alone
    net::NetClock clock;
};

// An endpoints file or CA file that cannot be read is an error naming the problem.
Result<std::shared_ptr<const OutsideServices>, std::string> load_outside_services(
    const std::optional<std::filesystem::path>& endpoints_file, const std::optional<std::filesystem::path>& ca_file,
    net::NetClock clock);

}  // namespace brimvale::platform
