#pragma once
// Talking to a running harness from a test: a small synchronous WebSocket client and HTTP GET.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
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
