#include "base/net/net_error.h"

namespace brimvale::net {

std::string_view net_error_kind_name(NetErrorKind kind) {
    switch (kind) {
    case NetErrorKind::BadRequest: return "bad request";
    case NetErrorKind::Resolve: return "name not resolved";
    case NetErrorKind::Refused: return "connection refused";
    case NetErrorKind::Unreachable: return "unreachable";
    case NetErrorKind::TimedOut: return "timed out";
    case NetErrorKind::Tls: return "TLS failure";
    case NetErrorKind::TooLarge: return "too large";
    case NetErrorKind::Status: return "HTTP status";
    case NetErrorKind::Reset: return "connection reset";
    case NetErrorKind::Protocol: return "protocol error";
    case NetErrorKind::Closed: return "closed";
    case NetErrorKind::Interrupted: return "interrupted";
    }
    return "unknown";
}

}  // namespace brimvale::net
