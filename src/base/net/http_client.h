#pragma once
// One HTTP/1.1 client over TCP or TLS. Calls are synchronous with deadlines and run on the
// calling thread (a blocking-pool thread or a thread of its own), never on a runtime worker.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/net/net_clock.h"
#include "base/net/net_error.h"
#include "base/net/tls.h"
#include "base/result.h"

namespace brimvale::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first header of that name, ASCII case ignored.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

struct HttpClientOptions {
    std::shared_ptr<const TlsContext> tls;  // null: the system roots alone
    NetClock clock;
    Timeouts timeouts;                      // per request unless the request brings its own
    std::size_t max_body_bytes = 16 * 1024 * 1024;
    std::size_t max_header_bytes = 64 * 1024;
    std::string user_agent;                 // empty: no User-Agent header
    bool reuse_connections = true;          // keep-alive connections kept per origin
    std::size_t max_idle_connections = 4;
    unsigned max_redirects = 0;             // 0: a redirect answers a Status error
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    std::optional<Timeouts> timeouts;
    std::optional<std::size_t> max_body_bytes;
};

struct HttpResponse {
    int status = 0;
    std::string reason;
    Headers headers;
    std::string body;

    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

// A response whose body is pulled piece by piece (downloads that stop early, server-sent events).
// Dropping it before the end closes its connection.
class HttpStream {
public:
    struct Impl;
    explicit HttpStream(std::unique_ptr<Impl> impl);
    HttpStream(HttpStream&&) noexcept;
    HttpStream& operator=(HttpStream&&) noexcept;
    ~HttpStream();

    int status() const;
    const std::string& reason() const;
    const Headers& headers() const;
    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers(), name); }

    // The next piece of the body as it arrives (chunked framing removed); nothing at the end.
    Result<std::optional<std::string>, NetError> next_chunk();
    // The next line, split at line feeds with one carriage return dropped; at the end of the
    // body an unterminated last line, then nothing. A line longer than the body cap is TooLarge.
    Result<std::optional<std::string>, NetError> next_line();

private:
    std::unique_ptr<Impl> m_impl;
};

class HttpClient {
public:
    struct Impl;
    static Result<std::shared_ptr<HttpClient>, NetError> create(HttpClientOptions options = {});
    explicit HttpClient(std::shared_ptr<Impl> impl);
    ~HttpClient();

    // The whole response, whatever its status; the body is capped at max_body_bytes.
    Result<HttpResponse, NetError> request(const HttpRequest& request);
    // The response head; the body is left to read from the stream.
    Result<HttpStream, NetError> open(const HttpRequest& request);

    std::size_t idle_connections() const;

private:
    std::shared_ptr<Impl> m_impl;
};

}  // namespace brimvale::net
