#include "base/net/http_client.h"

#include <sys/socket.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <mutex>

#include "base/net/transport.h"

namespace brimvale::net {

namespace http = boost::beast::http;
using detail::after;
using detail::earliest;
using detail::error_code;
using detail::OpResult;
using detail::run_op;

namespace {

constexpr std::size_t chunk_size = 64 * 1024;
// A kept connection unused for this long is not trusted any more.
constexpr auto idle_limit = std::chrono::seconds(30);

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

bool token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

NetError bad(std::string message) { return NetError{NetErrorKind::BadRequest, std::move(message)}; }

// Header names and values come from callers (an API key among them): nothing that could end the
// header line or smuggle another header goes out.
Result<void, NetError> check_headers(const Headers& headers) {
    for (const auto& [name, value] : headers) {
        if (name.empty() || !std::all_of(name.begin(), name.end(), token_char))
            return fail(bad("bad header name \"" + name + "\""));
        for (unsigned char c : value)
            if ((c < 0x20 && c != '\t') || c == 0x7f) return fail(bad("the value of header " + name + " holds a control character"));
        for (auto reserved : {"host", "content-length", "transfer-encoding", "connection"})
            if (ascii_iequal(name, reserved)) return fail(bad("header " + name + " is set by the client"));
    }
    return {};
}

bool idempotent(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS";
}

bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

NetError read_error(const error_code& ec, std::string_view what) {
    if (ec == http::error::body_limit) return NetError{NetErrorKind::TooLarge, "the response body is over its limit"};
    if (ec == http::error::header_limit) return NetError{NetErrorKind::TooLarge, "the response head is over its limit"};
    if (ec == http::error::end_of_stream || ec == http::error::partial_message)
        return NetError{NetErrorKind::Reset, std::string(what) + ": the connection closed early"};
    if (ec.category() == http::make_error_code(http::error::bad_version).category())
        return NetError{NetErrorKind::Protocol, std::string(what) + ": " + ec.message()};
    return detail::from_io_error(ec, what);
}

struct Connection {
    detail::Transport t;
    std::string origin;
    boost::beast::flat_buffer buffer;
};

}  // namespace

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (ascii_iequal(n, name)) return std::string_view(v);
    return std::nullopt;
}

struct HttpClient::Impl {
    HttpClientOptions options;
    std::shared_ptr<const TlsContext> tls;
    mutable std::mutex mutex;
    struct Idle {
        std::unique_ptr<Connection> connection;
        MonoTime since;
    };
    std::vector<Idle> idle;

    std::unique_ptr<Connection> take(const std::string& origin) {
        std::lock_guard lock(mutex);
        auto now = options.clock.now();
        for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
            if (it->connection->origin != origin) continue;
            auto c = std::move(it->connection);
            bool fresh = now - it->since < idle_limit;
            idle.erase(std::next(it).base());
            if (fresh && alive(*c)) return c;
            return nullptr;
        }
        return nullptr;
    }

    void give_back(std::unique_ptr<Connection> c) {
        std::lock_guard lock(mutex);
        if (options.max_idle_connections == 0) return;
        while (idle.size() >= options.max_idle_connections) idle.erase(idle.begin());
        idle.push_back({std::move(c), options.clock.now()});
    }

    // A kept connection the peer has closed (or written to unasked) is not used again.
    static bool alive(Connection& c) {
        if (c.buffer.size() != 0) return false;
        char byte;
        auto n = ::recv(c.t.lowest().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
};

struct HttpStream::Impl {
    std::shared_ptr<HttpClient::Impl> client;
    std::unique_ptr<Connection> connection;
    http::response_parser<http::buffer_body> parser;
    int status = 0;
    std::string reason;
    Headers headers;
    std::optional<MonoTime> total_deadline;
    std::optional<std::chrono::milliseconds> read_timeout;
    std::size_t max_line = 0;
    std::string pending;
    std::vector<char> chunk = std::vector<char>(chunk_size);
    bool ended = false;

    void finish(bool keep) {
        ended = true;
        if (keep && client->options.reuse_connections && parser.keep_alive() && connection)
            client->give_back(std::move(connection));
        connection.reset();
    }

    Result<std::optional<std::string>, NetError> next_chunk() {
        if (ended) return std::optional<std::string>();
        const auto& clock = client->options.clock;
        while (true) {
            if (parser.is_done()) {
                finish(true);
                return std::optional<std::string>();
            }
            auto& body = parser.get().body();
            body.data = chunk.data();
            body.size = chunk.size();
            auto& c = *connection;
            auto r = run_op(
                c.t.io, clock, earliest(total_deadline, after(clock, read_timeout)),
                [&](auto done) {
                    c.t.with_stream([&](auto& s) {
                        http::async_read_some(s, c.buffer, parser, [done](const error_code& e, std::size_t n) { done(e, n); });
                    });
                },
                [&] { c.t.close(); });
            std::size_t produced = chunk.size() - parser.get().body().size;
            auto ec = r.ec;
            if (ec == http::error::need_buffer) ec = {};
            if (ec == detail::ssl::error::stream_truncated && parser.need_eof()) {
                ec = {};
                parser.put_eof(ec);
            }
            if (r.timed_out) {
                finish(false);
                return fail(detail::timed_out("reading the response body"));
            }
            if (ec) {
                finish(false);
                return fail(read_error(ec, "reading the response body"));
            }
            if (produced > 0) return std::optional<std::string>(std::string(chunk.data(), produced));
        }
    }
};

HttpStream::HttpStream(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
HttpStream::HttpStream(HttpStream&&) noexcept = default;
HttpStream& HttpStream::operator=(HttpStream&&) noexcept = default;
HttpStream::~HttpStream() = default;
int HttpStream::status() const { return m_impl->status; }
const std::string& HttpStream::reason() const { return m_impl->reason; }
const Headers& HttpStream::headers() const { return m_impl->headers; }
Result<std::optional<std::string>, NetError> HttpStream::next_chunk() { return m_impl->next_chunk(); }

Result<std::optional<std::string>, NetError> HttpStream::next_line() {
    auto& pending = m_impl->pending;
    auto take_line = [&](std::size_t end, std::size_t skip) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + skip);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return std::optional<std::string>(std::move(line));
    };
    while (true) {
        auto nl = pending.find('\n');
        if (nl != std::string::npos) return take_line(nl, 1);
        if (pending.size() > m_impl->max_line)
            return fail(NetError{NetErrorKind::TooLarge, "a line of the response body is over its limit"});
        BRIMVALE_TRY(auto chunk, m_impl->next_chunk());
        if (!chunk) {
            if (pending.empty()) return std::optional<std::string>();
            return take_line(pending.size(), 0);
        }
        pending += *chunk;
    }
}

Result<std::shared_ptr<HttpClient>, NetError> HttpClient::create(HttpClientOptions options) {
    auto impl = std::make_shared<Impl>();
    impl->tls = options.tls;
    if (!impl->tls) {
        BRIMVALE_TRY(impl->tls, make_tls_context());
    }
    impl->options = std::move(options);
    return std::make_shared<HttpClient>(std::move(impl));
}

HttpClient::HttpClient(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
HttpClient::~HttpClient() = default;

std::size_t HttpClient::idle_connections() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->idle.size();
}

namespace {

struct Exchange {
    std::shared_ptr<HttpClient::Impl> client;
    const Url& url;
    const std::string& method;
    const Headers& headers;
    const std::string& body;
    Timeouts timeouts;
    std::optional<MonoTime> total_deadline;
    std::size_t max_body;

    Result<HttpStream, NetError> run() {
        const auto& options = client->options;
        const auto& clock = options.clock;
        for (int attempt = 0;; ++attempt) {
            std::unique_ptr<Connection> c;
            if (options.reuse_connections) c = client->take(url.origin());
            bool reused = c != nullptr;
            if (!c) {
                c = std::make_unique<Connection>();
                c->origin = url.origin();
                BRIMVALE_TRY_VOID(detail::connect_transport(c->t, url, *client->tls, clock,
                                                            earliest(total_deadline, after(clock, timeouts.connect))));
            }
            bool retry_ok = reused && attempt == 0;

            http::request<http::string_body> req;
            auto verb = http::string_to_verb(method);
            if (verb == http::verb::unknown)
                req.method_string(method);
            else
                req.method(verb);
            req.target(url.target);
            req.version(11);
            req.set(http::field::host, url.authority());
            if (!options.user_agent.empty()) req.set(http::field::user_agent, options.user_agent);
            for (const auto& [name, value] : headers) req.insert(name, value);
            req.body() = body;
            req.prepare_payload();
            req.keep_alive(options.reuse_connections);

            auto r = run_op(
                c->t.io, clock, earliest(total_deadline, after(clock, timeouts.read)),
                [&](auto done) {
                    c->t.with_stream([&](auto& s) {
                        http::async_write(s, req, [done](const error_code& e, std::size_t n) { done(e, n); });
                    });
                },
                [&] { c->t.close(); });
            if (r.timed_out) return fail(detail::timed_out("sending the request"));
            if (r.ec) {
                if (retry_ok) continue;
                return fail(detail::from_io_error(r.ec, "sending the request"));
            }

            auto impl = std::make_unique<HttpStream::Impl>();
            auto& parser = impl->parser;
            parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(options.max_header_bytes, UINT32_MAX)));
            parser.body_limit(max_body);
            parser.skip(method == "HEAD");
            r = run_op(
                c->t.io, clock, earliest(total_deadline, after(clock, timeouts.read)),
                [&](auto done) {
                    c->t.with_stream([&](auto& s) {
                        http::async_read_header(s, c->buffer, parser,
                                                [done](const error_code& e, std::size_t n) { done(e, n); });
                    });
                },
                [&] { c->t.close(); });
            if (r.timed_out) return fail(detail::timed_out("waiting for the response"));
            if (r.ec) {
                bool closed = r.ec == http::error::end_of_stream || r.ec == detail::asio::error::eof ||
                              r.ec == detail::asio::error::connection_reset;
                if (retry_ok && closed && idempotent(method)) continue;
                return fail(read_error(r.ec, "waiting for the response"));
            }
            const auto& head = parser.get();
            impl->status = static_cast<int>(head.result_int());
            impl->reason = std::string(head.reason());
            for (const auto& field : head) impl->headers.emplace_back(field.name_string(), field.value());
            impl->client = client;
            impl->connection = std::move(c);
            impl->total_deadline = total_deadline;
            impl->read_timeout = timeouts.read;
            impl->max_line = max_body;
            return HttpStream(std::move(impl));
        }
    }
};

}  // namespace

Result<HttpStream, NetError> HttpClient::open(const HttpRequest& request) {
    const auto& options = m_impl->options;
    if (request.method.empty() || !std::all_of(request.method.begin(), request.method.end(),
                                               [](char c) { return c >= 'A' && c <= 'Z'; }))
        return fail(bad("bad request method \"" + request.method + "\""));
    BRIMVALE_TRY_VOID(check_headers(request.headers));
    BRIMVALE_TRY(auto url, parse_url(request.url));
    if (url.scheme != "http" && url.scheme != "https") return fail(bad("not an http or https URL"));
    Timeouts timeouts = request.timeouts.value_or(options.timeouts);
    auto total_deadline = after(options.clock, timeouts.total);
    std::string method = request.method;
    std::string body = request.body;
    Headers headers = request.headers;
    for (unsigned hop = 0;; ++hop) {
        Exchange exchange{m_impl, url, method, headers, body, timeouts, total_deadline,
                          request.max_body_bytes.value_or(options.max_body_bytes)};
        BRIMVALE_TRY(auto stream, exchange.run());
        auto location = stream.header("location");
        if (!is_redirect(stream.status()) || !location) return stream;
        if (hop >= options.max_redirects)
            return fail(NetError{NetErrorKind::Status, "redirect to " + std::string(*location) + " refused",
                                 stream.status()});
        BRIMVALE_TRY(auto next, resolve_location(url, *location));
        if (next.scheme != "http" && next.scheme != "https") return fail(bad("redirect to a non-http URL"));
        if (url.secure() && !next.secure())
            return fail(NetError{NetErrorKind::Status, "redirect from https to http refused", stream.status()});
        if (stream.status() == 303 || ((stream.status() == 301 || stream.status() == 302) && method == "POST")) {
            method = "GET";
            body.clear();
        }
        // The caller's headers (keys among them) stay with the origin they were meant for.
        if (next.origin() != url.origin()) headers.clear();
        url = std::move(next);
    }
}

Result<HttpResponse, NetError> HttpClient::request(const HttpRequest& request) {
    BRIMVALE_TRY(auto stream, open(request));
    HttpResponse response;
    response.status = stream.status();
    response.reason = stream.reason();
    response.headers = stream.headers();
    while (true) {
        BRIMVALE_TRY(auto chunk, stream.next_chunk());
        if (!chunk) break;
        response.body += *chunk;
    }
    return response;
}

}  // namespace brimvale::net
