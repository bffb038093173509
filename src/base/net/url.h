#pragma once
// Absolute http, https, ws and wss URLs, split into what a connection and a request need.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/net/net_error.h"
#include "base/result.h"

namespace brimvale::net {

struct Url {
    std::string scheme;  // lower case: http, https, ws or wss
    std::string host;    // lower case; an IPv6 address without its brackets
    std::uint16_t port = 0;
    std::string target;  // path and query, at least "/"; no fragment

    bool secure() const { return scheme == "https" || scheme == "wss"; }
    bool is_ip_literal() const;
    bool is_loopback() const;
    // The Host header: the host (bracketed when IPv6) and the port when it is not the scheme's own.
    std::string authority() const;
    // scheme://authority, the key under which connections are reused.
    std::string origin() const;
};

// Refuses user information, an empty host, a bad port, spaces and control characters. Bytes of
// 0x80 and above in the path and query are percent-encoded.
Result<Url, NetError> parse_url(std::string_view text);

// A Location header read against the URL it answered (absolute, scheme-relative or path).
Result<Url, NetError> resolve_location(const Url& base, std::string_view location);

}  // namespace brimvale::net
