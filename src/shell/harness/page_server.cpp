// The loopback server: it serves the page's files over HTTP and upgrades the two channels' requests
// to WebSockets once their token checks out; it keeps accepting whatever one connection does.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/harness/host_state.h"
#include "shell/harness/ws_session.h"

namespace brimvale::shell::harness {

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

}  // namespace brimvale::shell::harness
