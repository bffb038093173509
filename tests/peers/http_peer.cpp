#include "peers/http_peer.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "peers/listener.h"

namespace brimvale::peers {

namespace http = boost::beast::http;
namespace asio = boost::asio;
using detail::Listener;
using detail::tcp;

namespace {

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

bool has_header(const PeerHeaders& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (iequal(n, name)) return true;
    return false;
}

std::string head_text(const PeerReply& reply, bool chunked, bool keep_alive) {
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                      std::string(http::obsolete_reason(static_cast<http::status>(reply.status))) + "\r\n";
    for (const auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
    if (chunked)
        out += "Transfer-Encoding: chunked\r\n";
    else if (!has_header(reply.headers, "content-length"))
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (!keep_alive) out += "Connection: close\r\n";
    return out + "\r\n";
}

}  // namespace

std::optional<std::string> PeerRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (iequal(n, name)) return v;
    return std::nullopt;
}

PeerReply PeerReply::text(int status, std::string body, std::string content_type) {
    PeerReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers = {{"Content-Type", std::move(content_type)}};
    return r;
}

PeerReply PeerReply::json(std::string body, int status) { return text(status, std::move(body), "application/json"); }

PeerReply PeerReply::chunked(std::vector<std::string> pieces, std::string content_type) {
    PeerReply r;
    r.headers = {{"Content-Type", std::move(content_type)}};
    auto shared = std::make_shared<std::vector<std::string>>(std::move(pieces));
    auto next = std::make_shared<std::size_t>(0);
    r.chunks = [shared, next](std::string& chunk) {
        if (*next >= shared->size()) return false;
        chunk = (*shared)[(*next)++];
        return true;
    };
    return r;
}

PeerReply PeerReply::sse(std::vector<std::string> events) {
    for (auto& e : events) e += "\n\n";
    auto r = chunked(std::move(events), "text/event-stream");
    r.headers.emplace_back("Cache-Control", "no-cache");
    return r;
}

PeerReply PeerReply::stall() {
    PeerReply r;
    r.action = Action::Stall;
    return r;
}

PeerReply PeerReply::reset() {
    PeerReply r;
    r.action = Action::Reset;
    return r;
}

PeerReply PeerReply::raw_bytes(std::string bytes) {
    PeerReply r;
    r.action = Action::Raw;
    r.raw = std::move(bytes);
    return r;
}

struct HttpPeer::Impl {
    PeerHandler handler;
    PeerOptions options;
    Listener listener;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<PeerRequest> requests;

    Impl(PeerHandler h, PeerOptions o) : handler(std::move(h)), options(std::move(o)), listener(options.tls) {}

    void record(PeerRequest request) {
        std::lock_guard lock(mutex);
        requests.push_back(std::move(request));
        changed.notify_all();
    }

    // Answers requests on one connection until the client leaves or a reply ends it.
    template <class Stream>
    void serve(Stream& stream, tcp::socket& socket) {
        boost::beast::flat_buffer buffer;
        while (!listener.stopping()) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(options.max_request_body);
            boost::system::error_code ec;
            http::read(stream, buffer, parser, ec);
            if (ec) return;
            auto& msg = parser.get();
            PeerRequest request{std::string(msg.method_string()), std::string(msg.target()), {}, msg.body()};
            for (const auto& field : msg) request.headers.emplace_back(field.name_string(), field.value());
            bool client_keep_alive = msg.keep_alive();
            auto reply = handler(request);
            record(std::move(request));
            switch (reply.action) {
            case PeerReply::Action::Stall: listener.hold(); return;
            case PeerReply::Action::Reset: Listener::reset(socket); return;
            case PeerReply::Action::Raw: asio::write(stream, asio::buffer(reply.raw), ec); return;
            case PeerReply::Action::Respond: break;
            }
            bool keep_alive = reply.keep_alive && client_keep_alive;
            bool chunked = static_cast<bool>(reply.chunks);
            asio::write(stream, asio::buffer(head_text(reply, chunked, keep_alive)), ec);
            if (ec) return;
            if (chunked) {
                std::string chunk;
                while (reply.chunks(chunk)) {
                    if (chunk.empty()) continue;
                    char size[32];
                    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
                    asio::write(stream, asio::buffer(std::string(size) + chunk + "\r\n"), ec);
                    if (ec) return;
                }
                if (!reply.then_stall && !reply.then_reset) asio::write(stream, asio::buffer(std::string("0\r\n\r\n")), ec);
            } else {
                asio::write(stream, asio::buffer(reply.body), ec);
            }
            if (ec) return;
            if (reply.then_stall) {
                listener.hold();
                return;
            }
            if (reply.then_reset) {
                Listener::reset(socket);
                return;
            }
            if (!keep_alive || reply.then_close) return;
        }
    }

    void serve_connection(tcp::socket socket) {
        if (options.silent) {
            listener.hold();
            return;
        }
        if (!listener.secure()) {
            serve(socket, socket);
            return;
        }
        detail::ssl::stream<tcp::socket&> tls(socket, listener.tls());
        boost::system::error_code ec;
        tls.handshake(detail::ssl::stream_base::server, ec);
        if (ec) return;
        serve(tls, socket);
    }
};

HttpPeer::HttpPeer(PeerHandler handler, PeerOptions options)
    : m_impl(std::make_unique<Impl>(std::move(handler), std::move(options))) {
    m_impl->listener.start("peer-http", [impl = m_impl.get()](tcp::socket s) { impl->serve_connection(std::move(s)); });
}

HttpPeer::~HttpPeer() { stop(); }
void HttpPeer::stop() { m_impl->listener.stop(); }
std::uint16_t HttpPeer::port() const { return m_impl->listener.port(); }

std::string HttpPeer::url(std::string_view path) const {
    return std::string(m_impl->listener.secure() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) +
           std::string(path);
}

std::size_t HttpPeer::connections() const { return m_impl->listener.connections(); }

std::vector<PeerRequest> HttpPeer::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

bool HttpPeer::wait_for_connections(std::size_t n, std::chrono::milliseconds limit) const {
    return m_impl->listener.wait_for_connections(n, limit);
}

bool HttpPeer::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, limit, [&] { return m_impl->requests.size() >= n; });
}

}  // namespace brimvale::peers
