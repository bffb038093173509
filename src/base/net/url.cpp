#include "base/net/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace brimvale::net {

namespace {

NetError bad_url(std::string message) { return NetError{NetErrorKind::BadRequest, std::move(message)}; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::uint16_t default_port(std::string_view scheme) {
    return (scheme == "https" || scheme == "wss") ? 443 : 80;
}

bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}

// Everything after the authority, percent-encoding bytes that may not travel raw.
std::string encode_target(std::string_view rest) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    if (rest.empty() || rest.front() != '/') out += '/';
    for (unsigned char c : rest) {
        if (c == '#') break;
        if (c >= 0x80) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

bool Url::is_ip_literal() const {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool Url::is_loopback() const {
    if (host == "localhost" || host == "::1") return true;
    unsigned char buf[4];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 && buf[0] == 127;
}

std::string Url::authority() const {
    std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != default_port(scheme)) out += ":" + std::to_string(port);
    return out;
}

std::string Url::origin() const { return scheme + "://" + authority(); }

Result<Url, NetError> parse_url(std::string_view text) {
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return fail(bad_url("the URL holds a space or a control character"));
    auto sep = text.find("://");
    if (sep == std::string_view::npos) return fail(bad_url("the URL has no scheme"));
    Url url;
    for (char c : text.substr(0, sep)) url.scheme += lower(c);
    if (url.scheme != "http" && url.scheme != "https" && url.scheme != "ws" && url.scheme != "wss")
        return fail(bad_url("unsupported URL scheme \"" + url.scheme + "\""));
    auto rest = text.substr(sep + 3);
    auto end = std::min({rest.find('/'), rest.find('?'), rest.find('#'), rest.size()});
    auto authority = rest.substr(0, end);
    if (authority.find('@') != std::string_view::npos) return fail(bad_url("the URL carries user information"));
    std::string_view port_text;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return fail(bad_url("unclosed IPv6 address in the URL"));
        url.host = std::string(authority.substr(1, close - 1));
        unsigned char buf[16];
        if (inet_pton(AF_INET6, url.host.c_str(), buf) != 1) return fail(bad_url("bad IPv6 address in the URL"));
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return fail(bad_url("bad authority in the URL"));
            port_text = after.substr(1);
        }
    } else {
        auto colon = authority.find(':');
        for (char c : authority.substr(0, colon)) url.host += lower(c);
        if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
        if (!std::all_of(url.host.begin(), url.host.end(), host_char)) return fail(bad_url("bad host name in the URL"));
    }
    if (url.host.empty()) return fail(bad_url("the URL has no host"));
    url.port = default_port(url.scheme);
    if (!port_text.empty() || authority.ends_with(':')) {
        unsigned value = 0;
        auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        if (ec != std::errc{} || p != port_text.data() + port_text.size() || value == 0 || value > 65535)
            return fail(bad_url("bad port in the URL"));
        url.port = static_cast<std::uint16_t>(value);
    }
    url.target = encode_target(rest.substr(end));
    return url;
}

Result<Url, NetError> resolve_location(const Url& base, std::string_view location) {
    if (location.find("://") != std::string_view::npos) return parse_url(location);
    if (location.starts_with("//")) return parse_url(base.scheme + ":" + std::string(location));
    std::string target;
    if (location.starts_with("/")) {
        target = location;
    } else {
        auto path = base.target.substr(0, base.target.find('?'));
        target = path.substr(0, path.rfind('/') + 1) + std::string(location);
    }
    return parse_url(base.origin() + target);
}

}  // namespace brimvale::net
