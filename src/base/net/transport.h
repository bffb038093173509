#pragma once
// Inside the network client only: one connection (TCP, optionally TLS) with its own io_context,
// run on whichever thread uses the connection, and the deadline that bounds each operation.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <optional>

#include "base/net/net_clock.h"
#include "base/net/net_error.h"
#include "base/net/tls.h"
#include "base/net/url.h"
#include "base/result.h"

namespace brimvale::net {

struct TlsContext::Impl {
    boost::asio::ssl::context context{boost::asio::ssl::context::tls_client};
};

namespace detail {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct OpResult {
    error_code ec;
    std::size_t bytes = 0;
    bool timed_out = false;
};

inline std::optional<MonoTime> earliest(std::optional<MonoTime> a, std::optional<MonoTime> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

inline std::optional<MonoTime> after(const NetClock& clock, std::optional<std::chrono::milliseconds> span) {
    if (!span) return std::nullopt;
    return clock.now() + *span;
}

// Starts one asynchronous operation, runs `io` on this thread until it ends, and calls `abort`
// (which closes the socket) if the deadline passes first. `start` gets the completion to call.
template <class Start, class Abort>
OpResult run_op(asio::io_context& io, const NetClock& clock, std::optional<MonoTime> deadline, Start&& start,
                Abort&& abort) {
    OpResult r;
    bool finished = false;
    asio::steady_timer timer(io);
    std::function<void()> arm = [&] {
        auto remaining = *deadline - clock.now();
        if (remaining <= MonoTime::zero()) {
            r.timed_out = true;
            abort();
            return;
        }
        if (clock.recheck.count() > 0) remaining = std::min<MonoTime>(remaining, clock.recheck);
        timer.expires_after(remaining);
        timer.async_wait([&](const error_code& ec) {
            if (!ec && !finished) arm();
        });
    };
    start([&](const error_code& ec, std::size_t n) {
        finished = true;
        r.ec = ec;
        r.bytes = n;
        timer.cancel();
    });
    if (deadline) arm();
    io.restart();
    io.run();
    return r;
}

// One connection. The io_context is its own, so the connection can move between threads with it.
class Transport {
public:
    Transport() = default;
    Transport(const Transport&) = delete;

    asio::io_context io;
    tcp::socket socket{io};
    std::optional<ssl::stream<tcp::socket>> tls;

    tcp::socket& lowest() { return tls ? tls->next_layer() : socket; }
    void close() {
        error_code ignored;
        lowest().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close(ignored);
    }
    template <class F>
    decltype(auto) with_stream(F&& f) {
        if (tls) return f(*tls);
        return f(socket);
    }
};

// Resolves, connects and (for https and wss) runs the TLS handshake with certificate and host-name
// checks, all before `deadline`.
Result<void, NetError> connect_transport(Transport& t, const Url& url, const TlsContext& tls, const NetClock& clock,
                                         std::optional<MonoTime> deadline);

NetError timed_out(std::string what);
NetError from_io_error(const error_code& ec, std::string_view what);

}  // namespace detail
}  // namespace brimvale::net
