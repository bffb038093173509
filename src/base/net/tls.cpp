#include "base/net/tls.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/net/transport.h"

namespace brimvale::net {

TlsContext::TlsContext(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
TlsContext::~TlsContext() = default;

Result<std::shared_ptr<const TlsContext>, NetError> make_tls_context(
    const std::optional<std::filesystem::path>& extra_ca_file) {
    namespace ssl = boost::asio::ssl;
    auto impl = std::make_unique<TlsContext::Impl>();
    auto& ctx = impl->context;
    boost::system::error_code ec;
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                        ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                    ec);
    if (!ec) ctx.set_default_verify_paths(ec);
    if (ec) return fail(NetError{NetErrorKind::Tls, "cannot set up TLS", 0, ec.message()});
    if (extra_ca_file) {
        ctx.load_verify_file(extra_ca_file->string(), ec);
        if (ec)
            return fail(NetError{NetErrorKind::Tls, "cannot read the CA file " + extra_ca_file->string(), 0,
                                 ec.message()});
    }
    ctx.set_verify_mode(ssl::verify_peer, ec);
    if (ec) return fail(NetError{NetErrorKind::Tls, "cannot set up TLS", 0, ec.message()});
    return std::make_shared<const TlsContext>(std::move(impl));
}

namespace detail {

NetError timed_out(std::string what) { return NetError{NetErrorKind::TimedOut, std::move(what) + " timed out"}; }

NetError from_io_error(const error_code& ec, std::string_view what) {
    namespace error = asio::error;
    std::string message = std::string(what) + ": " + ec.message();
    if (ec == error::connection_refused) return NetError{NetErrorKind::Refused, message};
    if (ec == error::eof || ec == error::connection_reset || ec == error::broken_pipe ||
        ec == ssl::error::stream_truncated || ec == error::connection_aborted)
        return NetError{NetErrorKind::Reset, message};
    if (ec == error::host_not_found || ec == error::host_not_found_try_again || ec == error::no_data)
        return NetError{NetErrorKind::Resolve, message};
    return NetError{NetErrorKind::Unreachable, message};
}

Result<void, NetError> connect_transport(Transport& t, const Url& url, const TlsContext& tls, const NetClock& clock,
                                         std::optional<MonoTime> deadline) {
    std::vector<tcp::endpoint> endpoints;
    error_code ec;
    auto address = asio::ip::make_address(url.host, ec);
    if (!ec) {
        endpoints.emplace_back(address, url.port);
    } else {
        tcp::resolver resolver(t.io);
        tcp::resolver::results_type results;
        auto r = run_op(
            t.io, clock, deadline,
            [&](auto done) {
                resolver.async_resolve(url.host, std::to_string(url.port),
                                       [&, done](const error_code& e, tcp::resolver::results_type res) {
                                           results = std::move(res);
                                           done(e, 0);
                                       });
            },
            [&] { resolver.cancel(); });
        if (r.timed_out) return fail(timed_out("resolving " + url.host));
        if (r.ec) return fail(NetError{NetErrorKind::Resolve, "cannot resolve " + url.host + ": " + r.ec.message()});
        for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    }
    auto r = run_op(
        t.io, clock, deadline,
        [&](auto done) {
            asio::async_connect(t.socket, endpoints,
                                [done](const error_code& e, const tcp::endpoint&) { done(e, 0); });
        },
        [&] { t.close(); });
    if (r.timed_out) return fail(timed_out("connecting to " + url.authority()));
    if (r.ec) return fail(from_io_error(r.ec, "connecting to " + url.authority()));
    t.socket.set_option(tcp::no_delay(true), ec);
    if (!url.secure()) return {};

    t.tls.emplace(std::move(t.socket), tls.impl().context);
    SSL* ssl = t.tls->native_handle();
    if (url.is_ip_literal()) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, url.host.c_str());
        SSL_set1_host(ssl, url.host.c_str());
    }
    t.tls->set_verify_mode(ssl::verify_peer);
    r = run_op(
        t.io, clock, deadline,
        [&](auto done) { t.tls->async_handshake(ssl::stream_base::client, [done](const error_code& e) { done(e, 0); }); },
        [&] { t.close(); });
    if (r.timed_out) return fail(timed_out("TLS handshake with " + url.authority()));
    if (r.ec) {
        long verify = SSL_get_verify_result(ssl);
        std::string reason = verify != X509_V_OK ? X509_verify_cert_error_string(verify) : r.ec.message();
        return fail(NetError{NetErrorKind::Tls, "TLS handshake with " + url.authority() + " failed: " + reason, 0,
                             reason});
    }
    return {};
}

}  // namespace detail
}  // namespace brimvale::net
