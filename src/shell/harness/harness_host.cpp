#include "shell/harness/harness_host.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/thread.h"
#include "platform/sim/recording_opener.h"
#include "shell/harness/control_request.h"
#include "shell/harness/desktop_ops.h"
#include "shell/harness/outbox.h"
#include "platform/sim/sim_display.h"
#include "shell/assets.h"
#include "shell/event_hold.h"
#include "shell/sim/sim_window.h"

namespace brimvale::shell::harness {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// The largest message each channel reads. The control channel carries whole pictures in base64.
constexpr std::size_t kMaxPageMessage = 16 * 1024 * 1024;
constexpr std::size_t kMaxControlMessage = 64 * 1024 * 1024;
// What may wait to go out to one connection behind the message being written; a reader that falls
// further behind is cut off rather than held in memory.
constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;
// How long a connection may take to send its request (and upgrade) before it is closed.
constexpr auto kRequestTimeout = std::chrono::seconds(10);
// How long to wait before accepting again when the process is out of descriptors.
constexpr auto kAcceptBackOff = std::chrono::milliseconds(50);
// A connection that has sent nothing for half this long is pinged; one silent for all of it is
// cut off. Checked by one sweep for all connections, so that a message costs no timer of its own.
constexpr auto kIdleLimit = std::chrono::seconds(300);
constexpr auto kIdleSweep = std::chrono::seconds(15);
// How long the opening and the closing handshakes may take.
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);

// What `window_state` answers: everything a test may want to check of one window.
nlohmann::json window_state_json(const sim::SimWindow& window) {
    const auto state = window.state();
    const auto& config = window.config();
    nlohmann::json region = nullptr;
    if (state.input_region) {
        region = nlohmann::json::array();
        for (const auto& r : *state.input_region)
            region.push_back({{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}});
    }
    return {
        {"label", config.label},
        {"title", config.title},
        {"visible", state.visible},
        {"focused", state.focused},
        {"ignore_cursor_events", state.ignore_cursor_events.value_or(false)},
        {"input_region", region},
        {"composited", state.composited},
        {"show_count", state.show_count},
        {"position", {{"x", state.position.x}, {"y", state.position.y}}},
        {"size", {{"width", state.size.width}, {"height", state.size.height}}},
        {"scale", state.scale},
        {"transparent", config.transparent},
        {"decorations", config.decorations},
        {"shadow", config.shadow},
        {"always_on_top", config.always_on_top},
        {"skip_taskbar", config.skip_taskbar},
        {"resizable", config.resizable},
    };
}

std::string random_token() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

bool same_token(std::string_view given, const std::string& token) {
    return !token.empty() && given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::string url_encode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The value of `name` in the query of `target`, undecoded (tokens are plain hex).
std::optional<std::string_view> query_value(std::string_view target, std::string_view name) {
    auto q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        auto amp = rest.find('&');
        auto pair = rest.substr(0, amp);
        auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

enum class Channel { ipc, control };

// The main thread's exit request. Shared with the stdin watcher, which may outlive the host: the
// host lets go of the loop (`wake`) before the loop goes away.
struct ExitRequest {
    std::mutex mutex;
    bool requested = false;
    int code = 0;
    std::function<void()> wake;  // makes the loop look at the request; empty once the loop is gone

    void request(int exit_code) {
        std::lock_guard lock(mutex);
        if (requested) return;
        requested = true;
        code = exit_code;
        if (wake) wake();
    }

    bool made() {
        std::lock_guard lock(mutex);
        return requested;
    }

    void set_wake(std::function<void()> fn) {
        std::lock_guard lock(mutex);
        wake = std::move(fn);
    }
};

}  // namespace

class WsSession;

struct HarnessHost::Impl {
    HarnessOptions options;
    std::string token;          // the page's bridge
    std::string control_token;  // the control channel; never in the page's address
    std::uint16_t port = 0;
    std::string origin;  // http://127.0.0.1:PORT, the page's own origin

    std::shared_ptr<ExitRequest> exit_request = std::make_shared<ExitRequest>();
    std::thread::id main_thread = std::this_thread::get_id();

    // One loop on the main thread runs the network and everything posted to the main thread: a
    // message is read, its command runs and its reply is written without a hand-over between threads.
    net::io_context io{1};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work{io.get_executor()};
    tcp::acceptor acceptor{io};
    net::steady_timer accept_retry{io};
    net::steady_timer idle_sweep{io};
    net::signal_set signals{io, SIGTERM, SIGINT};
    std::mutex sessions_mutex;
    std::set<std::shared_ptr<WsSession>> sessions;
    // Events wait here while no page has said it is ready.
    EventHold held;

    // App side.
    HostEvents* events = nullptr;
    std::map<std::string, std::shared_ptr<sim::SimWindow>, std::less<>> windows;
    std::optional<TrayConfig> tray;
    std::map<std::string, ControlOp> ops;
    // Every facility simulated; the harness's time starts at the real time and moves only when a
    // test says so.
    platform::sim::SimDesktop desktop;

    // Once an exit is requested, what waits to run on the main thread is dropped.
    void post(std::function<void()> fn) {
        if (exit_request->made()) return;
        net::post(io, [this, fn = std::move(fn)] {
            if (!exit_request->made()) fn();
        });
    }
    void request_exit(int code) { exit_request->request(code); }

    void do_accept();
    void sweep_idle();
    void handle_ws_message(const std::shared_ptr<WsSession>& session, std::string text);
    void handle_control(const std::shared_ptr<WsSession>& session, const std::string& text);
    void add_session(std::shared_ptr<WsSession> s) {
        std::lock_guard lock(sessions_mutex);
        sessions.insert(std::move(s));
    }
    void remove_session(const std::shared_ptr<WsSession>& s) {
        std::lock_guard lock(sessions_mutex);
        sessions.erase(s);
    }
    // Under the hold's lock: to every page that said it is ready; false when there is none.
    bool send_to_ready_pages(const std::string& message);
    void stop_network();
    bool network_stopped = false;
};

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

namespace {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket socket, HarnessHost::Impl& host) : m_stream(std::move(socket)), m_host(host) {}

    void start() { read(); }

private:
    void read() {
        m_request = {};
        m_stream.expires_after(kRequestTimeout);
        http::async_read(m_stream, m_buffer, m_request, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;
            self->route();
        });
    }

    void route() {
        std::string_view target(m_request.target().data(), m_request.target().size());
        if (websocket::is_upgrade(m_request)) {
            auto path = path_of(target);
            std::optional<Channel> channel;
            if (path == "/ipc") channel = Channel::ipc;
            if (path == "/control") channel = Channel::control;
            auto token = query_value(target, "token");
            if (!channel) return respond(http::status::not_found, "no such channel\n", "text/plain", std::nullopt);
            const auto& expected = *channel == Channel::ipc ? m_host.token : m_host.control_token;
            if (!token || !same_token(*token, expected))
                return respond(http::status::forbidden, "wrong or missing token\n", "text/plain", std::nullopt);
            // A browser always names its page's origin; a client without one is a test, not a page.
            // No page, not even our own, may drive the simulated desktop.
            if (*channel == Channel::control && m_request.count(http::field::origin) != 0)
                return respond(http::status::forbidden, "the control channel is not open to web pages\n", "text/plain",
                               std::nullopt);
            std::string origin(m_request[http::field::origin]);
            if (origin.empty()) origin = m_host.origin;
            m_stream.expires_never();
            auto ws = std::make_shared<WsSession>(m_stream.release_socket(), *channel, std::move(origin), m_host);
            ws->start(std::move(m_request));
            return;
        }
        if (m_request.method() != http::verb::get && m_request.method() != http::verb::head)
            return respond(http::status::method_not_allowed, "method not allowed\n", "text/plain", std::nullopt);
        auto file = serve_page_file(path_of(target), m_host.origin);
        if (!file) return respond(http::status::not_found, "not found\n", "text/plain", std::nullopt);
        respond(http::status::ok, std::string(file->bytes), file->content_type, file->content_security_policy);
    }

    void respond(http::status status, std::string body, const std::string& type, const std::optional<std::string>& csp) {
        auto res = std::make_shared<http::response<http::string_body>>(status, m_request.version());
        res->set(http::field::server, "brimvale-harness");
        res->set(http::field::content_type, type);
        res->set(http::field::cache_control, "no-store");
        res->set("X-Content-Type-Options", "nosniff");
        if (csp) res->set("Content-Security-Policy", *csp);
        bool head = m_request.method() == http::verb::head;
        res->body() = head ? std::string() : std::move(body);
        res->prepare_payload();
        if (head) res->content_length(body.size());
        res->keep_alive(m_request.keep_alive());
        http::async_write(m_stream, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
            if (ec) return;
            if (!res->keep_alive()) {
                beast::error_code ignored;
                self->m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            self->read();
        });
    }

    beast::tcp_stream m_stream;
    HarnessHost::Impl& m_host;
    beast::flat_buffer m_buffer;
    http::request<http::string_body> m_request;
};

}  // namespace

void HarnessHost::Impl::do_accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (!acceptor.is_open()) return;  // closed at shutdown
        if (ec) {
            // Never stop serving: out of descriptors, wait a moment for some to free (the connection
            // waits in the backlog meanwhile); any other failure concerned that one connection.
            const bool exhausted = ec == boost::system::errc::too_many_files_open ||
                                   ec == boost::system::errc::too_many_files_open_in_system ||
                                   ec == boost::system::errc::no_buffer_space ||
                                   ec == boost::system::errc::not_enough_memory;
            accept_retry.expires_after(exhausted ? kAcceptBackOff : std::chrono::milliseconds(0));
            accept_retry.async_wait([this](beast::error_code wait_ec) {
                if (!wait_ec && acceptor.is_open()) do_accept();
            });
            return;
        }
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<HttpSession>(std::move(socket), *this)->start();
        do_accept();
    });
}

void HarnessHost::Impl::sweep_idle() {
    idle_sweep.expires_after(kIdleSweep);
    idle_sweep.async_wait([this](beast::error_code ec) {
        if (ec) return;
        std::vector<std::shared_ptr<WsSession>> open;
        {
            std::lock_guard lock(sessions_mutex);
            open.assign(sessions.begin(), sessions.end());
        }
        const auto now = std::chrono::steady_clock::now();
        for (const auto& s : open) s->check_idle(now);
        sweep_idle();
    });
}

// Runs on the main thread as the message is read: a synchronous command is answered in the same
// turn of the loop. Its reply still goes through `send`, behind what the command emitted.
void HarnessHost::Impl::handle_ws_message(const std::shared_ptr<WsSession>& session, std::string text) {
    if (exit_request->made()) return;
    if (session->channel() == Channel::control) return handle_control(session, text);
    if (!events) return;
    std::weak_ptr<WsSession> weak = session;
    auto reply = [weak](std::string reply) {
        if (auto s = weak.lock()) s->send(std::move(reply));
    };
    // What waited for a page goes to this one, ahead of what comes later.
    auto ready = [this, weak] {
        auto s = weak.lock();
        if (!s || s->page_ready()) return;
        s->mark_page_ready();
        held.ready([this](const std::string& message) { return send_to_ready_pages(message); });
    };
    events->page_message("island", session->origin(), text, std::move(reply), std::move(ready));
}

bool HarnessHost::Impl::send_to_ready_pages(const std::string& message) {
    // Sent outside the sessions' lock: a send on the main thread may cut its session off, which takes it.
    std::vector<std::shared_ptr<WsSession>> pages;
    {
        std::lock_guard lock(sessions_mutex);
        for (const auto& s : sessions)
            if (s->channel() == Channel::ipc && s->page_ready()) pages.push_back(s);
    }
    for (const auto& s : pages) s->send(message);
    return !pages.empty();
}

void HarnessHost::Impl::handle_control(const std::shared_ptr<WsSession>& session, const std::string& text) {
    auto send = [&](const nlohmann::json& reply) {
        session->send(dump_compact(reply));
    };
    auto request = read_control_request(text);
    if (!request) return send(control_reply(request.error().id, false, request.error().error));
    const auto& id = request->id;
    const auto& name = request->op;
    auto op = ops.find(name);
    if (op == ops.end()) return send(control_reply(id, false, "unknown op " + name));
    if (!events) return send(control_reply(id, false, "the app is not running"));
    auto app = events->handle();
    // Each op checks its own fields; a JSON type error that slips past one still only fails the op.
    try {
        auto result = op->second(app, request->fields);
        send(result ? control_reply(id, true, std::move(*result)) : control_reply(id, false, result.error()));
    } catch (const std::exception& e) {
        send(control_reply(id, false, name + " failed: " + e.what()));
    }
}

void HarnessHost::Impl::stop_network() {
    if (std::exchange(network_stopped, true)) return;
    exit_request->set_wake(nullptr);
    // Queued behind the replies already sent (the answer to "quit"), so those leave before the close.
    net::post(io, [this] {
        beast::error_code ignored;
        acceptor.close(ignored);
        accept_retry.cancel();
        idle_sweep.cancel();
        signals.cancel(ignored);
        std::lock_guard lock(sessions_mutex);
        for (const auto& s : sessions) s->close();
    });
    work.reset();
    // Give them a moment to leave, then cut the rest.
    io.run_for(std::chrono::seconds(2));
    io.stop();
    held.close();
    std::lock_guard lock(sessions_mutex);
    // Nor does a task that finishes later send anything on them.
    for (const auto& s : sessions) s->shut();
    sessions.clear();
}

Result<std::unique_ptr<HarnessHost>, std::string> HarnessHost::create(HarnessOptions options) {
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->token = random_token();
    impl->control_token = random_token();
    if (impl->token.empty() || impl->control_token.empty()) return fail(std::string("cannot make a random token"));
    beast::error_code ec;
    tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), impl->options.port);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return fail("cannot listen on 127.0.0.1:" + std::to_string(impl->options.port) + ": " + ec.message());
    impl->port = impl->acceptor.local_endpoint().port();
    impl->origin = "http://127.0.0.1:" + std::to_string(impl->port);

    impl->desktop = platform::sim::make_sim_desktop(impl->options.sim);
    if (!impl->desktop.fault.empty()) return fail(impl->desktop.fault);
    // The displays of a --sim file, if it has any.
    const auto& sim = impl->options.sim.seed;
    if (sim.is_object() && sim.contains("monitors")) {
        auto layout = display_layout_from_json(sim);
        if (!layout) return fail("--sim: " + layout.error());
        impl->desktop.display->set_monitors(std::move(layout->displays), layout->primary);
    }
    return std::unique_ptr<HarnessHost>(new HarnessHost(std::move(impl)));
}

HarnessHost::HarnessHost(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {
    auto& d = *m_impl;
    register_control_op("quit", [&d](AppHandle& app, const nlohmann::json&) -> Result<nlohmann::json, std::string> {
        app.exit(0);
        return nullptr;
    });
    register_control_op("window_state", [&d](AppHandle&, const nlohmann::json& req) -> Result<nlohmann::json, std::string> {
        std::string label = "island";
        if (auto it = req.find("label"); it != req.end()) {
            if (!it->is_string()) return fail(std::string("label must be a text"));
            label = it->get<std::string>();
        }
        auto it = d.windows.find(label);
        if (it == d.windows.end()) return fail("window not found: " + label);
        return window_state_json(*it->second);
    });
    register_control_op("window_hit", [&d](AppHandle&, const nlohmann::json& req) -> Result<nlohmann::json, std::string> {
        std::string label = "island";
        if (auto it = req.find("label"); it != req.end()) {
            if (!it->is_string()) return fail(std::string("label must be a text"));
            label = it->get<std::string>();
        }
        std::int32_t at[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            const char* key = i == 0 ? "x" : "y";
            auto v = req.find(key);
            if (v == req.end() || !v->is_number_integer() || v->get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
                v->get<std::int64_t>() > std::numeric_limits<std::int32_t>::max())
                return fail(std::string("x and y must be whole numbers of pixels"));
            at[i] = static_cast<std::int32_t>(v->get<std::int64_t>());
        }
        auto it = d.windows.find(label);
        if (it == d.windows.end()) return fail("window not found: " + label);
        return nlohmann::json(it->second->takes_click_at(at[0], at[1]));
    });
    register_control_op("compositor_set", [&d](AppHandle&, const nlohmann::json& req) -> Result<nlohmann::json, std::string> {
        auto running = req.find("running");
        if (running == req.end() || !running->is_boolean()) return fail(std::string("running must be true or false"));
        for (auto& [label, window] : d.windows) window->set_composited(running->get<bool>());
        return nullptr;
    });
    register_control_op("tray", [&d](AppHandle&, const nlohmann::json&) -> Result<nlohmann::json, std::string> {
        if (!d.tray) return nullptr;
        nlohmann::json items = nlohmann::json::array();
        for (const auto& i : d.tray->items) items.push_back({{"id", i.id}, {"label", i.label}});
        return nlohmann::json{{"tooltip", d.tray->tooltip}, {"items", items}};
    });
    register_control_op("tray_click", [&d](AppHandle&, const nlohmann::json& req) -> Result<nlohmann::json, std::string> {
        if (!d.tray) return fail(std::string("no tray icon"));
        // The item goes in `item`: `id` is also the request's own id, which a client matching
        // replies by number cannot use for the item too. A text `id` still names the item.
        const auto item = req.contains("item") ? req.find("item") : req.find("id");
        if (item == req.end() || !item->is_string()) return fail(std::string("tray_click needs an item"));
        d.events->tray_item_chosen(item->get<std::string>());
        return nullptr;
    });
    register_control_op("opener_log", [&d](AppHandle&, const nlohmann::json&) -> Result<nlohmann::json, std::string> {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& e : d.desktop.opener_log->entries()) out.push_back({{"target", e.target}, {"accepted", e.accepted}});
        return out;
    });
    register_control_op("opener_fail", [&d](AppHandle&, const nlohmann::json& req) -> Result<nlohmann::json, std::string> {
        bool failing = true;
        if (auto it = req.find("failing"); it != req.end()) {
            if (!it->is_boolean()) return fail(std::string("failing must be true or false"));
            failing = it->get<bool>();
        }
        d.desktop.opener_log->set_failing(failing);
        return nullptr;
    });
    register_control_op("opener_pages_missing", [&d](AppHandle&, const nlohmann::json& req) -> Result<nlohmann::json, std::string> {
        std::vector<platform::SettingsPage> pages;
        const auto list = req.find("pages");
        if (list == req.end() || !list->is_array()) return fail(std::string("pages must be a list of settings pages"));
        for (const auto& p : *list) {
            auto page = p.is_string() ? platform::settings_page_from_text(p.get<std::string>()) : std::nullopt;
            if (!page) return fail(std::string("pages must be a list of settings pages"));
            pages.push_back(*page);
        }
        d.desktop.opener_log->set_missing_pages(std::move(pages));
        return nullptr;
    });
}

HarnessHost::~HarnessHost() { m_impl->exit_request->set_wake(nullptr); }

void HarnessHost::register_control_op(std::string name, ControlOp op) { m_impl->ops[std::move(name)] = std::move(op); }
const platform::sim::SimDesktop& HarnessHost::sim() const { return m_impl->desktop; }
std::shared_ptr<platform::sim::SimDisplay> HarnessHost::sim_display() const { return m_impl->desktop.display; }
std::shared_ptr<AdvancingWallClock> HarnessHost::test_clock() const { return m_impl->desktop.clock; }
std::shared_ptr<platform::sim::OpenerLog> HarnessHost::opener_log() const { return m_impl->desktop.opener_log; }
const HarnessOptions& HarnessHost::options() const { return m_impl->options; }

Result<void, std::string> HarnessHost::create_windows(const AppContext& context, HostEvents& events) {
    m_impl->events = &events;
    for (const auto& config : context.windows)
        m_impl->windows[config.label] = std::make_shared<sim::SimWindow>(config, m_impl->desktop.display);
    return {};
}

std::shared_ptr<Window> HarnessHost::window(std::string_view label) const {
    auto it = m_impl->windows.find(label);
    return it == m_impl->windows.end() ? nullptr : it->second;
}

std::vector<std::string> HarnessHost::local_origins() const { return {m_impl->origin}; }
void HarnessHost::post(std::function<void()> fn) { m_impl->post(std::move(fn)); }
bool HarnessHost::on_main_thread() const { return std::this_thread::get_id() == m_impl->main_thread; }

void HarnessHost::broadcast(std::string message) { broadcast_reported(std::move(message), nullptr); }

void HarnessHost::broadcast_reported(std::string message, DeliveryReportPtr report) {
    auto& d = *m_impl;
    d.held.offer(std::move(message), std::move(report),
                 [&d](const std::string& text) { return d.send_to_ready_pages(text); });
}

Result<void, std::string> HarnessHost::create_tray(const TrayConfig& tray) {
    m_impl->tray = tray;
    return {};
}

int HarnessHost::run_loop() {
    auto& d = *m_impl;
    d.main_thread = std::this_thread::get_id();
    // A request from another thread (stdin, a worker) wakes the loop with an empty handler.
    d.exit_request->set_wake([&io = d.io] { net::post(io, [] {}); });
    d.signals.async_wait([&d](beast::error_code ec, int) {
        if (!ec) d.request_exit(0);
    });
    d.do_accept();
    d.sweep_idle();

    // Set-up first, then the ready line: a test that reads it can call commands at once.
    if (d.events) d.events->loop_ready();
    if (!d.exit_request->made()) {
        auto ready = ready_line(d.port, d.token, d.control_token);
        std::string line = ready.dump() + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        // For a person who started it by hand.
        std::fprintf(stderr, "Open %s in a browser\n", ready["page"].get_ref<const std::string&>().c_str());
        std::fflush(stderr);
        // Stdin closing ends the harness (whoever started it went away).
        NamedThread("harness-stdin", [request = d.exit_request](std::stop_token) {
            char buffer[256];
            while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
            }
            request->request(0);
        }).detach();
    }
    while (!d.exit_request->made() && !d.io.stopped()) d.io.run_one();
    // The pages' channels stay open through the exit steps (see after_exit): the work that
    // finishes there still answers its caller. Nothing new is read meanwhile.
    // As on the desktop: window requests made after the loop (by the exit steps' threads) fail.
    for (auto& [label, window] : d.windows) window->close_event_loop();
    std::lock_guard lock(d.exit_request->mutex);
    return d.exit_request->code;
}

void HarnessHost::request_exit(int code) { m_impl->request_exit(code); }

void HarnessHost::after_exit() { m_impl->stop_network(); }

Result<std::filesystem::path, std::string> HarnessHost::data_dir(std::string_view) const {
    return m_impl->options.data_dir;
}

// Each harness has its own data folder; tests run many side by side.
std::optional<std::string> HarnessHost::single_instance_key(std::string_view) const { return std::nullopt; }

const platform::Facilities& HarnessHost::facilities() const { return m_impl->desktop.facilities; }

nlohmann::ordered_json ready_line(std::uint16_t port, const std::string& ipc_token, const std::string& control_token) {
    std::string base = "127.0.0.1:" + std::to_string(port);
    std::string ipc = "ws://" + base + "/ipc?token=" + ipc_token;
    nlohmann::ordered_json j;
    j["page"] = "http://" + base + "/?ipc=" + url_encode(ipc);
    j["ipc"] = ipc;
    j["control"] = "ws://" + base + "/control?token=" + control_token;
    return j;
}

Result<HarnessOptions, std::string> parse_harness_args(const std::vector<std::string>& args) {
    const std::string usage =
        "usage: brimvale-harness --data-dir DIR [--port N] [--endpoints FILE] [--ca-file FILE] [--sim FILE]";
    HarnessOptions out;
    bool have_dir = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        if (i + 1 >= args.size()) return fail(usage);
        const auto& v = args[++i];
        if (a == "--data-dir") {
            out.data_dir = v;
            have_dir = true;
        } else if (a == "--port") {
            char* end = nullptr;
            long p = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || p < 0 || p > 65535) return fail(usage);
            out.port = static_cast<std::uint16_t>(p);
        } else if (a == "--endpoints") {
            out.sim.endpoints_file = v;
        } else if (a == "--ca-file") {
            out.sim.ca_file = v;
        } else if (a == "--sim") {
            std::ifstream in(v);
            if (!in) return fail("cannot read " + v);
            auto j = nlohmann::json::parse(in, nullptr, false);
            if (j.is_discarded() || !j.is_object()) return fail(v + " is not a JSON object");
            out.sim.seed = std::move(j);
        } else {
            return fail(usage);
        }
    }
    if (!have_dir) return fail(usage);
    return out;
}

}  // namespace brimvale::shell::harness
