#pragma once
// What went wrong on the network, as one value the callers can sort into their own outcomes.
#include <string>
#include <string_view>

namespace brimvale::net {

enum class NetErrorKind {
    BadRequest,   // the URL, method or a header cannot form a request
    Resolve,      // the host name did not resolve
    Refused,      // the peer refused the connection
    Unreachable,  // any other failure to connect
    TimedOut,     // a connect, read or overall deadline passed
    Tls,          // the TLS handshake failed; `reason` says why
    TooLarge,     // the response or a message is over its cap
    Status,       // an HTTP status the call does not accept (a refused redirect or upgrade)
    Reset,        // the connection ended or broke in the middle of an exchange
    Protocol,     // the peer sent something that is not HTTP or WebSocket
    Closed,       // the WebSocket peer closed; `status` holds the close code, `reason` its text
    Interrupted,  // another thread interrupted a wait
};

struct NetError {
    NetErrorKind kind = NetErrorKind::Unreachable;
    std::string message;
    int status = 0;
    std::string reason;
};

std::string_view net_error_kind_name(NetErrorKind kind);

}  // namespace brimvale::net
