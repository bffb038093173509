#pragma once
// One WebSocket connection, the page's bridge or the control channel: every frame leaves whole
// and in order through the connection's outbox, whichever thread sends it.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "shell/harness/host_state.h"
#include "shell/harness/outbox.h"

namespace brimvale::shell::harness {

// The websocket's socket. Reads go straight to it; what the websocket writes itself (the
// handshake's answer, pongs, pings, the closing frame) joins the connection's outbox, behind the
// messages sent before it, so every frame leaves whole and in order whichever thread sent it.
// Closing or tearing the connection down shuts the outbox first: once the descriptor may close, no
// other thread writes to it.
class Wire {
public:
    using executor_type = tcp::socket::executor_type;

    explicit Wire(tcp::socket socket)
        : m_socket(std::move(socket)), m_outbox(m_socket.native_handle(), kMaxQueuedBytes) {}

    executor_type get_executor() noexcept { return m_socket.get_executor(); }
    tcp::socket& socket() { return m_socket; }
    Outbox& outbox() { return m_outbox; }
    // Main thread: runs when one of the websocket's own frames has to wait for room.
    void on_waiting(std::function<void()> fn) { m_on_waiting = std::move(fn); }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return m_socket.async_read_some(buffers, std::forward<Token>(token));
    }

    // Main thread. Each call is one whole frame or the handshake's answer; it completes once all of
    // it went out.
    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return net::async_initiate<Token, void(beast::error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& bytes_in) {
                std::string bytes(net::buffer_size(bytes_in), '\0');
                net::buffer_copy(net::buffer(bytes), bytes_in);
                const std::size_t size = bytes.size();
                // FIN and the close opcode: no message may follow it.
                const bool closing = !bytes.empty() && static_cast<unsigned char>(bytes[0]) == 0x88;
                Outbox::Sent sent = [handler = std::move(handler), executor = get_executor(), size](bool whole) mutable {
                    const beast::error_code ec = whole ? beast::error_code{} : net::error::broken_pipe;
                    net::post(executor, beast::bind_handler(std::move(handler), ec, whole ? size : 0));
                };
                const auto added = m_outbox.add({}, std::move(bytes), closing ? Outbox::Kind::closing : Outbox::Kind::control,
                                                std::move(sent));
                if (added.start_flush && m_on_waiting) m_on_waiting();
            },
            token, buffers);
    }

    friend void beast_close_socket(Wire& wire) {
        wire.m_outbox.shut();
        beast::error_code ignored;
        wire.m_socket.close(ignored);
    }
    friend void teardown(beast::role_type role, Wire& wire, beast::error_code& ec) {
        wire.m_outbox.shut();
        websocket::teardown(role, wire.m_socket, ec);
    }
    template <class Handler>
    friend void async_teardown(beast::role_type role, Wire& wire, Handler&& handler) {
        wire.m_outbox.shut();
        websocket::async_teardown(role, wire.m_socket, std::forward<Handler>(handler));
    }

private:
    tcp::socket m_socket;
    Outbox m_outbox;
    std::function<void()> m_on_waiting;
};

class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    WsSession(tcp::socket socket, Channel channel, std::string origin, HarnessHost::Impl& host)
        : m_ws(std::move(socket)), m_channel(channel), m_origin(std::move(origin)), m_host(host) {}

    Channel channel() const { return m_channel; }
    const std::string& origin() const { return m_origin; }
    // The page has its event handlers in place; events go to it from now on.
    bool page_ready() const { return m_page_ready.load(); }
    void mark_page_ready() { m_page_ready = true; }

    void start(http::request<http::string_body> request) {
        m_ws.read_message_max(m_channel == Channel::ipc ? kMaxPageMessage : kMaxControlMessage);
        // The idle limit is kept by the host's sweep (check_idle), not by a timer re-armed per message.
        m_ws.set_option(websocket::stream_base::timeout{kHandshakeTimeout, websocket::stream_base::none(), false});
        m_ws.control_callback([this](websocket::frame_type, beast::string_view) { heard(); });
        m_ws.next_layer().on_waiting([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->flush_when_ready();
        });
        m_ws.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            self->m_host.add_session(self);
            if (self->m_channel == Channel::ipc) {
                self->m_host.post([&host = self->m_host] {
                    if (host.events) host.events->page_loaded("island");
                });
            }
            self->read();
        });
    }

    // Any thread. The message leaves behind everything sent before it, from the calling thread
    // while nothing waits for room (a reply finished on a task thread costs no turn of the loop);
    // what has to wait is sent on by the loop once the socket has room.
    void send(std::string message) {
        auto head = text_frame_head(message.size());
        const auto added = m_ws.next_layer().outbox().add(std::move(head), std::move(message), Outbox::Kind::data);
        if (added.added == Outbox::Added::behind) return on_loop(&WsSession::reset);
        if (added.start_flush) on_loop(&WsSession::flush_when_ready);
    }

    // Main thread. The closing frame leaves behind the messages sent before it.
    void close() {
        m_ws.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {});
    }

    // Nothing more leaves, from any thread.
    void shut() { m_ws.next_layer().outbox().shut(); }

    // Main thread. A peer silent for half the idle limit is pinged; one that stays silent to the
    // end of it (gone, or not reading) is cut off.
    void check_idle(std::chrono::steady_clock::time_point now) {
        const auto quiet = now - m_heard;
        if (quiet >= kIdleLimit) return reset();
        if (quiet >= kIdleLimit / 2 && !std::exchange(m_pinged, true))
            m_ws.async_ping({}, [self = shared_from_this()](beast::error_code) {});
    }

private:
    // A message as the one text frame it leaves in: unmasked, as a server's are, and never split
    // (split frames wait on delayed ACKs).
    static std::string text_frame_head(std::size_t size) {
        std::string head(1, static_cast<char>(0x81));
        if (size < 126) {
            head += static_cast<char>(size);
        } else if (size <= 0xFFFF) {
            head += static_cast<char>(126);
            for (int shift = 8; shift >= 0; shift -= 8) head += static_cast<char>((size >> shift) & 0xFF);
        } else {
            head += static_cast<char>(127);
            for (int shift = 56; shift >= 0; shift -= 8) head += static_cast<char>((size >> shift) & 0xFF);
        }
        return head;
    }

    // Runs `step` on the main thread: at once there, else handed to the loop.
    void on_loop(void (WsSession::*step)()) {
        if (m_host.io.get_executor().running_in_this_thread()) return (this->*step)();
        net::post(m_host.io, [self = shared_from_this(), step] { (self.get()->*step)(); });
    }

    // Main thread: sends on what waits each time the socket has room, until nothing waits.
    void flush_when_ready() {
        m_ws.next_layer().socket().async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
            if (!ec && self->m_ws.next_layer().outbox().flush()) self->flush_when_ready();
        });
    }

    // Main thread. A reader this far behind is cut off: what waits is freed and the connection reset,
    // so the kernel drops what it still holds for that reader too instead of keeping it until read.
    void reset() {
        auto& wire = m_ws.next_layer();
        wire.outbox().shut();
        beast::error_code ignored;
        wire.socket().set_option(net::socket_base::linger(true, 0), ignored);
        wire.socket().close(ignored);
        m_host.remove_session(shared_from_this());
    }

    void heard() {
        m_heard = std::chrono::steady_clock::now();
        m_pinged = false;
    }

    void read() {
        m_ws.async_read(m_in, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->m_host.remove_session(self);
                return;
            }
            self->heard();
            std::string text = beast::buffers_to_string(self->m_in.data());
            self->m_in.consume(self->m_in.size());
            // Both channels speak text frames only; a binary message is nobody's call.
            if (self->m_ws.got_text()) self->m_host.handle_ws_message(self, std::move(text));
            self->read();
        });
    }

    websocket::stream<Wire> m_ws;
    Channel m_channel;
    std::string m_origin;
    HarnessHost::Impl& m_host;
    beast::flat_buffer m_in;
    std::chrono::steady_clock::time_point m_heard = std::chrono::steady_clock::now();
    bool m_pinged = false;
    std::atomic<bool> m_page_ready{false};
};

}  // namespace brimvale::shell::harness
