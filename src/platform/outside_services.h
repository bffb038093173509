#pragma once
// Where the outside services are and which certificates their TLS peers may show: the program's
// defaults and the system roots on the desktop; in the harness whatever its endpoints and CA files
// say, so the clients reach the loopback fakes. No client ever sees a file path.
#include <memory>

#include "base/net/endpoints.h"
#include "base/net/tls.h"

namespace brimvale::platform {

struct OutsideServices {
    net::Endpoints endpoints;
    // Null: the system roots alone.
    std::shared_ptr<const net::TlsContext> tls;
};

}  // namespace brimvale::platform
