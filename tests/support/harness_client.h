#pragma once
// Talking to a running harness from a test: a small synchronous WebSocket client and HTTP GET.
#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace brimvale::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;

struct Url {
    std::string host, port, target;
};

inline Url split(const std::string& url) {
    auto rest = url.substr(url.find("://") + 3);
    auto slash = rest.find('/');
    auto hostport = rest.substr(0, slash);
    auto colon = hostport.find(':');
    return {hostport.substr(0, colon), hostport.substr(colon + 1), rest.substr(slash)};
}

// A small synchronous WebSocket client.
class WsClient {
public:
    // Throws on a refused handshake (the test turns that into a failure or an expectation).
    explicit WsClient(const std::string& url, const std::string& origin = "") {
        auto u = split(url);
        tcp::resolver resolver(m_io);
        net::connect(m_ws.next_layer(), resolver.resolve(u.host, u.port));
        if (!origin.empty())
            m_ws.set_option(websocket::stream_base::decorator(
                [origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
        m_ws.handshake(u.host + ":" + u.port, u.target);
    }

    void send(const json& message) { send_text(message.dump()); }
    void send_text(std::string_view text) { m_ws.write(net::buffer(text.data(), text.size())); }

    // The next frame as sent, for checks of member order.
    std::string receive_text() {
        beast::flat_buffer buffer;
        m_ws.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }

    json receive() { return json::parse(receive_text()); }

    // The next message that is not an event.
    json reply() {
        while (true) {
            auto m = receive();
            if (!m.contains("event")) return m;
        }
    }

    json call(const json& message) {
        send(message);
        return reply();
    }

private:
    net::io_context m_io;
    websocket::stream<tcp::socket> m_ws{m_io};
};

// A WebSocket client for hostile tests that gives up after a time-out instead of waiting forever.
// A receive buffer size, when given, is set before connecting, so the kernel holds no more than
// that for a client that stops reading.
class HostileClient {
public:
    explicit HostileClient(const std::string& url, const std::string& origin = "", int receive_buffer = 0) {
        auto u = split(url);
        auto& socket = m_ws.next_layer().socket();
        const tcp::endpoint endpoint(net::ip::make_address(u.host), static_cast<unsigned short>(std::stoi(u.port)));
        socket.open(endpoint.protocol());
        if (receive_buffer > 0) socket.set_option(net::socket_base::receive_buffer_size(receive_buffer));
        m_ws.next_layer().expires_after(std::chrono::seconds(10));
        m_ws.next_layer().connect(endpoint);
        if (!origin.empty())
            m_ws.set_option(websocket::stream_base::decorator(
                [origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
        m_ws.handshake(u.host + ":" + u.port, u.target);
        m_ws.read_message_max(0);
    }

    // False when the other end closed the connection before it was all written.
    bool try_send_text(const std::string& text) {
        beast::error_code ec;
        m_ws.text(true);
        m_ws.next_layer().expires_after(std::chrono::seconds(30));
        m_ws.write(net::buffer(text), ec);
        return !ec;
    }

    // The next message, or nothing when the connection ended or nothing came in time.
    std::optional<std::string> receive(std::chrono::seconds timeout = std::chrono::seconds(30)) {
        beast::flat_buffer buffer;
        beast::error_code ec;
        m_ws.next_layer().expires_after(timeout);
        m_ws.read(buffer, ec);
        if (ec) return std::nullopt;
        return beast::buffers_to_string(buffer.data());
    }

    // The next message that is not an event, as sent; nothing when none came.
    std::optional<std::string> reply_text() {
        auto text = receive();
        while (text && text->starts_with(R"({"event")")) text = receive();
        return text;
    }

    // Whether the other end has reset or closed the connection, seen without reading what is
    // still buffered; waits up to `timeout` for it.
    bool cut_off(std::chrono::milliseconds timeout) {
        pollfd p{m_ws.next_layer().socket().native_handle(), POLLRDHUP, 0};
        const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
        return n > 0 && (p.revents & (POLLERR | POLLHUP)) != 0;
    }

    websocket::stream<beast::tcp_stream>& ws() { return m_ws; }

private:
    net::io_context m_io;
    websocket::stream<beast::tcp_stream> m_ws{m_io};
};

// Arrays nested `depth` deep.
inline std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

inline http::response<http::string_body> http_get(const std::string& url) {
    auto u = split(url);
    net::io_context io;
    tcp::resolver resolver(io);
    beast::tcp_stream stream(io);
    stream.connect(resolver.resolve(u.host, u.port));
    http::request<http::empty_body> req{http::verb::get, u.target, 11};
    req.set(http::field::host, u.host);
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return res;
}

}  // namespace brimvale::testing
