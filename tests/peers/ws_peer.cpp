#include "peers/ws_peer.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <mutex>

#include "peers/listener.h"

namespace brimvale::peers {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using detail::Listener;
using detail::tcp;

namespace {

template <class Stream>
class Connection final : public WsPeerConnection {
public:
    Connection(Stream& stream, tcp::socket& socket, const Listener& listener, PeerRequest handshake)
        : m_ws(stream), m_socket(socket), m_listener(listener), m_handshake(std::move(handshake)) {}

    websocket::stream<Stream&>& ws() { return m_ws; }
    const PeerRequest& handshake() const override { return m_handshake; }

    std::optional<PeerMessage> receive() override {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        m_ws.read(buffer, ec);
        if (ec) {
            if (ec == websocket::error::closed) {
                m_close_code = m_ws.reason().code;
                m_close_reason = std::string(m_ws.reason().reason.c_str());
            }
            return std::nullopt;
        }
        return PeerMessage{m_ws.got_binary(), beast::buffers_to_string(buffer.data())};
    }
    int close_code() const override { return m_close_code; }
    std::string close_reason() const override { return m_close_reason; }
    bool send_text(std::string_view text) override { return send(false, text); }
    bool send_binary(std::string_view data) override { return send(true, data); }
    void close(int code, std::string_view reason) override {
        boost::system::error_code ec;
        m_ws.close(websocket::close_reason(static_cast<websocket::close_code>(code), reason), ec);
    }
    void reset() override { Listener::reset(m_socket); }
    void stall() override { m_listener.hold(); }

private:
    bool send(bool binary, std::string_view data) {
        boost::system::error_code ec;
        m_ws.binary(binary);
        m_ws.write(asio::buffer(data.data(), data.size()), ec);
        return !ec;
    }

    websocket::stream<Stream&> m_ws;
    tcp::socket& m_socket;
    const Listener& m_listener;
    PeerRequest m_handshake;
    int m_close_code = 0;
    std::string m_close_reason;
};

}  // namespace

WsScript ws_echo() {
    return [](WsPeerConnection& c) {
        while (auto m = c.receive()) {
            bool ok = m->binary ? c.send_binary(m->data) : c.send_text(m->data);
            if (!ok) return;
        }
    };
}

struct WsPeer::Impl {
    WsScript script;
    WsPeerOptions options;
    Listener listener;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<PeerRequest> handshakes;

    Impl(WsScript s, WsPeerOptions o) : script(std::move(s)), options(std::move(o)), listener(options.tls) {}

    template <class Stream>
    void serve(Stream& stream, tcp::socket& socket) {
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        boost::system::error_code ec;
        http::read(stream, buffer, req, ec);
        if (ec) return;
        PeerRequest handshake{std::string(req.method_string()), std::string(req.target()), {}, {}};
        for (const auto& field : req) handshake.headers.emplace_back(field.name_string(), field.value());
        {
            std::lock_guard lock(mutex);
            handshakes.push_back(handshake);
            changed.notify_all();
        }
        if (options.stall == HandshakeStall::before_upgrade_answer) {
            listener.hold();
            return;
        }
        if (options.refuse_status != 0) {
            http::response<http::string_body> res{static_cast<http::status>(options.refuse_status), 11};
            res.body() = options.refuse_body;
            res.keep_alive(false);
            res.prepare_payload();
            http::write(stream, res, ec);
            return;
        }
        Connection<Stream> connection(stream, socket, listener, std::move(handshake));
        connection.ws().accept(req, ec);
        if (ec) return;
        script(connection);
    }

    void serve_connection(tcp::socket socket) {
        if (options.stall == HandshakeStall::before_tls) {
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

WsPeer::WsPeer(WsScript script, WsPeerOptions options)
    : m_impl(std::make_unique<Impl>(std::move(script), std::move(options))) {
    m_impl->listener.start("peer-ws", [impl = m_impl.get()](tcp::socket s) { impl->serve_connection(std::move(s)); });
}

WsPeer::~WsPeer() { stop(); }
void WsPeer::stop() { m_impl->listener.stop(); }
std::uint16_t WsPeer::port() const { return m_impl->listener.port(); }

std::string WsPeer::url(std::string_view path) const {
    return std::string(m_impl->listener.secure() ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) +
           std::string(path);
}

bool WsPeer::wait_for_accepts(std::size_t n, std::chrono::milliseconds limit) const {
    return m_impl->listener.wait_for_connections(n, limit);
}

std::vector<PeerRequest> WsPeer::handshakes() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->handshakes;
}

bool WsPeer::wait_for_handshakes(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, limit, [&] { return m_impl->handshakes.size() >= n; });
}

}  // namespace brimvale::peers
