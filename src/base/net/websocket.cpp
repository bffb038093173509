#include "base/net/websocket.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <array>
#include <cctype>
#include <random>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>

#include "base/net/transport.h"
#include "base/thread.h"

namespace brimvale::net {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using detail::error_code;
using detail::tcp;

namespace {

using Done = std::function<void(const error_code&, std::size_t)>;

// A close frame as a client sends it: FIN and opcode 8, the masked code and reason (at most 123
// bytes of reason, as a control frame holds 125).
std::string client_close_frame(const websocket::close_reason& reason) {
    std::string payload;
    if (reason.code != websocket::close_code::none) {
        const auto code = static_cast<std::uint16_t>(reason.code);
        payload += static_cast<char>(code >> 8);
        payload += static_cast<char>(code & 0xff);
        payload.append(reason.reason.data(), std::min<std::size_t>(reason.reason.size(), 123));
    }
    std::array<unsigned char, 4> mask{};
    std::random_device random;
    for (auto& byte : mask) byte = static_cast<unsigned char>(random());
    std::string frame;
    frame += static_cast<char>(0x88);
    frame += static_cast<char>(0x80 | payload.size());
    frame.append(reinterpret_cast<const char*>(mask.data()), mask.size());
    for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

// The two stream types (plain and TLS) behind one face, so the session logic is written once.
class WsStream {
public:
    virtual ~WsStream() = default;
    virtual void configure(const WebSocketOptions& options, std::shared_ptr<const std::vector<SecretHeader>> secrets) = 0;
    virtual void async_handshake(websocket::response_type& res, const std::string& host, const std::string& target,
                                 Done done) = 0;
    virtual void async_read(beast::flat_buffer& buffer, Done done) = 0;
    virtual bool got_binary() const = 0;
    virtual void async_write(bool binary, std::string_view data, Done done) = 0;
    // Writes our close frame and completes once it is written; the peer's answer is not read.
    virtual void async_write_close(const websocket::close_reason& reason, Done done) = 0;
    virtual websocket::close_reason reason() const = 0;
    virtual tcp::socket& lowest() = 0;
    void close_socket() {
        error_code ignored;
        lowest().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close(ignored);
    }
};

template <class Next>
class WsStreamOf final : public WsStream {
public:
    explicit WsStreamOf(Next&& next) : m_ws(std::move(next)) {}
    void configure(const WebSocketOptions& options, std::shared_ptr<const std::vector<SecretHeader>> secrets) override {
        m_ws.read_message_max(options.max_message_bytes);
        m_ws.set_option(websocket::stream_base::decorator(
            [headers = options.headers, agent = options.user_agent, secrets](websocket::request_type& req) {
                if (!agent.empty()) req.set(http::field::user_agent, agent);
                for (const auto& [name, value] : headers) req.insert(name, value);
                for (const auto& secret : *secrets) req.insert(secret.name, secret.value.view());
            }));
    }
    void async_handshake(websocket::response_type& res, const std::string& host, const std::string& target,
                         Done done) override {
        m_ws.async_handshake(res, host, target, [done](const error_code& ec) { done(ec, 0); });
    }
    void async_read(beast::flat_buffer& buffer, Done done) override { m_ws.async_read(buffer, done); }
    bool got_binary() const override { return m_ws.got_binary(); }
    void async_write(bool binary, std::string_view data, Done done) override {
        m_ws.binary(binary);
        m_ws.async_write(asio::buffer(data.data(), data.size()), done);
    }
    void async_write_close(const websocket::close_reason& reason, Done done) override {
        // The stream's own close would wait for the peer's close frame; this writes ours, masked
        // as a client's frame must be, straight on the layer below.
        auto frame = std::make_shared<std::string>(client_close_frame(reason));
        asio::async_write(m_ws.next_layer(), asio::buffer(*frame),
                          [frame, done](const error_code& ec, std::size_t n) { done(ec, n); });
    }
    websocket::close_reason reason() const override { return m_ws.reason(); }
    tcp::socket& lowest() override { return beast::get_lowest_layer(m_ws); }

private:
    websocket::stream<Next> m_ws;
};

bool header_ok(std::string_view name, std::string_view value) {
    if (name.empty()) return false;
    std::string lower;
    for (unsigned char c : name) lower += static_cast<char>(std::tolower(c));
    // The opening handshake's own headers are the stream's to write.
    if (lower == "host" || lower == "upgrade" || lower == "connection" || lower.starts_with("sec-websocket-"))
        return false;
    for (unsigned char c : name)
        if (c <= 0x20 || c >= 0x7f || c == ':') return false;
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

bool headers_ok(const WebSocketOptions& options) {
    for (const auto& [name, value] : options.headers)
        if (!header_ok(name, value)) return false;
    for (const auto& secret : options.secret_headers)
        if (!header_ok(secret.name, secret.value.view())) return false;
    return true;
}

}  // namespace

struct WebSocketSession::Impl {
    WebSocketOptions options;
    std::unique_ptr<detail::Transport> transport;  // owns the io_context the stream is bound to
    std::unique_ptr<WsStream> ws;
    std::shared_ptr<std::function<void()>> drain_step;  // the read loop after our close, on the io thread
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    NamedThread thread;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<WsMessage> inbox;
    std::optional<NetError> end;
    bool reading = false;
    bool interrupted = false;
    beast::flat_buffer buffer;

    std::mutex send_mutex;

    // On the session's thread: keeps one read outstanding while the inbox has room.
    void start_read() {
        {
            std::lock_guard lock(mutex);
            if (end || reading || inbox.size() >= options.max_queued_messages) return;
            reading = true;
        }
        ws->async_read(buffer, [this](const error_code& ec, std::size_t) {
            std::lock_guard lock(mutex);
            reading = false;
            if (ec) {
                if (!end) end = read_end(ec);
            } else {
                inbox.push_back(WsMessage{ws->got_binary(), beast::buffers_to_string(buffer.data())});
                buffer.consume(buffer.size());
            }
            changed.notify_all();
            if (!end) asio::post(transport->io, [this] { start_read(); });
        });
    }

    NetError read_end(const error_code& ec) {
        if (ec == websocket::error::closed) {
            auto r = ws->reason();
            return NetError{NetErrorKind::Closed, "the WebSocket peer closed the session", static_cast<int>(r.code),
                            std::string(r.reason.c_str(), r.reason.size())};
        }
        if (ec == websocket::error::message_too_big)
            return NetError{NetErrorKind::TooLarge, "a WebSocket message is over its limit"};
        if (ec == asio::error::operation_aborted) return NetError{NetErrorKind::Closed, "the WebSocket session was closed"};
        return detail::from_io_error(ec, "reading from the WebSocket");
    }

    void set_end(NetError error) {
        std::lock_guard lock(mutex);
        if (!end) end = std::move(error);
        changed.notify_all();
    }

    // Runs `op` on the session's thread and waits for it, tearing the connection down at the deadline.
    error_code run(const std::function<void(Done)>& op, Deadline until, bool& timed_out) {
        auto promise = std::make_shared<std::promise<error_code>>();
        auto future = promise->get_future();
        asio::post(transport->io, [this, op, promise] {
            op([promise](const error_code& ec, std::size_t) { promise->set_value(ec); });
        });
        const auto& clock = options.clock;
        while (true) {
            if (!until) {
                future.wait();
                break;
            }
            auto remaining = *until - clock.now();
            if (remaining <= MonoTime::zero()) {
                if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
                timed_out = true;
                asio::post(transport->io, [this] { ws->close_socket(); });
                future.wait();
                break;
            }
            if (clock.recheck.count() > 0) remaining = std::min<MonoTime>(remaining, clock.recheck);
            if (future.wait_for(remaining) == std::future_status::ready) break;
        }
        return future.get();
    }

    Result<void, NetError> send(bool binary, std::string_view data, Deadline until) {
        std::lock_guard send_lock(send_mutex);
        {
            std::lock_guard lock(mutex);
            if (end) return fail(*end);
        }
        bool timed_out = false;
        auto ec = run([this, binary, data](Done done) { ws->async_write(binary, data, std::move(done)); }, until,
                      timed_out);
        if (timed_out) {
            set_end(detail::timed_out("sending on the WebSocket"));
            return fail(detail::timed_out("sending on the WebSocket"));
        }
        if (ec) {
            std::lock_guard lock(mutex);
            if (end) return fail(*end);
            return fail(detail::from_io_error(ec, "sending on the WebSocket"));
        }
        return {};
    }

    void stop_thread() {
        if (!guard) return;
        asio::post(transport->io, [this] { ws->close_socket(); });
        guard.reset();
        thread.join();
    }
};

Result<std::unique_ptr<WebSocketSession>, NetError> WebSocketSession::connect(const std::string& url_text,
                                                                              WebSocketOptions options) {
    BRIMVALE_TRY(auto url, parse_url(url_text));
    if (url.scheme != "ws" && url.scheme != "wss")
        return fail(NetError{NetErrorKind::BadRequest, "not a ws or wss URL"});
    if (!headers_ok(options))
        return fail(NetError{NetErrorKind::BadRequest, "a handshake header cannot be sent as it stands"});
    if (!options.tls) {
        BRIMVALE_TRY(options.tls, make_tls_context());
    }
    auto impl = std::make_unique<Impl>();
    // The secret values move into one shared list the handshake reads; it is wiped as soon as the
    // handshake is over, whatever its outcome.
    auto secrets = std::make_shared<std::vector<SecretHeader>>(std::move(options.secret_headers));
    struct WipeSecrets {
        std::shared_ptr<std::vector<SecretHeader>> secrets;
        ~WipeSecrets() { secrets->clear(); }
    } wipe_secrets{secrets};
    impl->options = std::move(options);
    impl->transport = std::make_unique<detail::Transport>();
    auto& t = *impl->transport;
    const auto& clock = impl->options.clock;
    auto deadline = detail::after(clock, impl->options.connect_timeout);
    BRIMVALE_TRY_VOID(detail::connect_transport(t, url, *impl->options.tls, clock, deadline));
    if (t.tls)
        impl->ws = std::make_unique<WsStreamOf<ssl::stream<tcp::socket>>>(std::move(*t.tls));
    else
        impl->ws = std::make_unique<WsStreamOf<tcp::socket>>(std::move(t.socket));
    t.tls.reset();
    impl->ws->configure(impl->options, secrets);

    websocket::response_type response;
    auto r = detail::run_op(
        t.io, clock, deadline,
        [&](auto done) { impl->ws->async_handshake(response, url.authority(), url.target, done); },
        [&] { impl->ws->close_socket(); });
    if (r.timed_out) return fail(detail::timed_out("the WebSocket handshake"));
    if (r.ec == websocket::error::upgrade_declined)
        return fail(NetError{NetErrorKind::Status,
                             "the WebSocket upgrade was refused with status " + std::to_string(response.result_int()),
                             static_cast<int>(response.result_int())});
    if (r.ec) {
        if (r.ec.category() == websocket::make_error_code(websocket::error::no_upgrade).category() ||
            r.ec.category() == http::make_error_code(http::error::bad_version).category())
            return fail(NetError{NetErrorKind::Protocol, "the WebSocket handshake failed: " + r.ec.message()});
        return fail(detail::from_io_error(r.ec, "the WebSocket handshake"));
    }

    auto* raw = impl.get();
    raw->guard.emplace(asio::make_work_guard(t.io));
    raw->thread = NamedThread("net-ws", [raw](std::stop_token) {
        raw->transport->io.restart();
        raw->transport->io.run();
    });
    asio::post(t.io, [raw] { raw->start_read(); });
    return std::make_unique<WebSocketSession>(std::move(impl));
}

WebSocketSession::WebSocketSession(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
WebSocketSession::~WebSocketSession() { m_impl->stop_thread(); }

MonoTime WebSocketSession::now() const { return m_impl->options.clock.now(); }

Result<void, NetError> WebSocketSession::send_text(std::string_view text, Deadline until) {
    return m_impl->send(false, text, until);
}

Result<void, NetError> WebSocketSession::send_binary(std::string_view data, Deadline until) {
    return m_impl->send(true, data, until);
}

Result<WsMessage, NetError> WebSocketSession::receive(Deadline until) {
    auto& s = *m_impl;
    const auto& clock = s.options.clock;
    std::unique_lock lock(s.mutex);
    while (true) {
        if (!s.inbox.empty()) {
            bool was_full = s.inbox.size() >= s.options.max_queued_messages;
            auto message = std::move(s.inbox.front());
            s.inbox.pop_front();
            if (was_full) asio::post(s.transport->io, [raw = &s] { raw->start_read(); });
            return message;
        }
        if (s.end) return fail(*s.end);
        if (s.interrupted) {
            s.interrupted = false;
            return fail(NetError{NetErrorKind::Interrupted, "the wait was interrupted"});
        }
        if (!until) {
            s.changed.wait(lock);
            continue;
        }
        auto remaining = *until - clock.now();
        if (remaining <= MonoTime::zero()) return fail(detail::timed_out("waiting for a WebSocket message"));
        if (clock.recheck.count() > 0) remaining = std::min<MonoTime>(remaining, clock.recheck);
        s.changed.wait_for(lock, remaining);
    }
}

void WebSocketSession::interrupt() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->interrupted = true;
    m_impl->changed.notify_all();
}

namespace {

// How long, in real time, what the peer still sends after our close is read and dropped.
constexpr std::chrono::milliseconds k_close_drain{250};

// After our close frame: what the peer still sends is read and dropped until its own end, for a
// moment at most. A socket closed with unread data resets the connection, and the reset can cost
// the peer the last frames we sent before the close.
void drain_after_close(WebSocketSession::Impl& s) {
    bool ignored = false;
    (void)s.run(
        [&s](Done done) {
            auto buffer = std::make_shared<std::array<char, 4096>>();
            auto timer = std::make_shared<asio::steady_timer>(s.transport->io, k_close_drain);
            auto finished = std::make_shared<bool>(false);
            auto finish = [timer, finished, done](const error_code& ec) {
                if (std::exchange(*finished, true)) return;
                timer->cancel();
                done(ec, 0);
            };
            // At the deadline the socket closes, whatever read completed meanwhile: a read that
            // had already ended when the moment came would otherwise start one more, and a peer
            // that keeps sending would keep the drain going.
            timer->async_wait([&s, finished, finish](const error_code& ec) {
                if (ec || *finished) return;
                s.ws->close_socket();
                finish(asio::error::timed_out);
            });
            auto step = std::make_shared<std::function<void()>>();
            *step = [&s, buffer, finished, step_ref = std::weak_ptr<std::function<void()>>(step), finish] {
                s.ws->lowest().async_read_some(
                    asio::buffer(*buffer), [finished, step_ref, finish](const error_code& ec, std::size_t) {
                        auto next = step_ref.lock();
                        if (ec || !next || *finished) return finish(ec);
                        (*next)();
                    });
            };
            // The step keeps itself alive through the read it has outstanding.
            (*step)();
            s.drain_step = std::move(step);
        },
        std::nullopt, ignored);
    asio::post(s.transport->io, [raw = &s] { raw->drain_step.reset(); });
}

}  // namespace

Result<void, NetError> WebSocketSession::close(int code, std::string_view reason, Deadline until) {
    auto& s = *m_impl;
    std::lock_guard send_lock(s.send_mutex);
    {
        std::lock_guard lock(s.mutex);
        if (s.end) return {};
    }
    websocket::close_reason why(static_cast<websocket::close_code>(code), reason);
    bool timed_out = false;
    auto ec = s.run([&s, why](Done done) { s.ws->async_write_close(why, std::move(done)); }, until, timed_out);
    s.set_end(NetError{NetErrorKind::Closed, "the WebSocket session was closed", code, std::string(reason)});
    // Our side is over once the frame is out: nothing more is sent, and the peer's answer is read
    // only for a moment (below), so a peer that answers meets no reset and one that does not costs
    // that moment.
    asio::post(s.transport->io, [raw = &s] {
        error_code ignored;
        raw->ws->lowest().shutdown(tcp::socket::shutdown_send, ignored);
    });
    if (!timed_out && !ec) drain_after_close(s);
    if (timed_out) return fail(detail::timed_out("closing the WebSocket"));
    if (ec) return fail(detail::from_io_error(ec, "closing the WebSocket"));
    return {};
}

}  // namespace brimvale::net
